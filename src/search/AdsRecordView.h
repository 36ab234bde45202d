#pragma once
// A view of one ADS record, wherever its items live: a whole record
// (CAutoDescrStru), a structure field inside one, or an element of an array
// of records. Item is CAutoDescrStruItem (AdsRecordRef: reads and changes)
// or const CAutoDescrStruItem (AdsConstRecordRef: reads only); like a span,
// the view's own constness says nothing about the items.
//
// Fields are found by exact, case-sensitive name among the record's own
// fields (not those of nested records). An unknown name is a programming
// error for Field, Struct and Array (std::out_of_range); Find and FindField
// answer npos / null instead.
//
// Text form (see AdsTextWriter and AdsTextReader for the rules):
// - ToText(omitEmpty) serialises into the header's cached text and returns
//   it; Text(omitEmpty) builds the same text without the cache.
// - FromText clears the record and reads a record text; it answers the
//   number of characters consumed, or -1 on a syntax error, in which case the
//   fields read before the error keep their values.
//
// Threads: those of the record's owner. A view is invalidated when the items
// it looks at move (an array element's view by changes of that array).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "search/AdsArrayView.h"
#include "search/CAutoDescrStruItem.h"

template <class Item>
class AdsRecordView {
 public:
  static constexpr bool kMutable = !std::is_const_v<Item>;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  AdsRecordView() = default;
  // items: header ... end marker of one record.
  explicit AdsRecordView(std::span<Item> items);
  operator AdsRecordView<const CAutoDescrStruItem>() const requires(!std::is_const_v<Item>) {
    return AdsRecordView<const CAutoDescrStruItem>(items_);
  }

  std::span<Item> Items() const { return items_; }
  const char* Name() const { return items_.front().m_tszAdsiName; }

  // Indexes of the record's own fields, in order.
  std::vector<std::size_t> Fields() const;
  // Index of the field named `name`, or npos.
  std::size_t Find(std::string_view name) const;
  Item* FindField(std::string_view name) const;
  Item& Field(std::string_view name) const;
  Item& At(std::size_t index) const { return items_[index]; }
  // A structure field, or the record of an array's element template.
  AdsRecordView Struct(std::string_view name) const;
  AdsRecordView StructAt(std::size_t index) const;
  AdsArrayView<Item> Array(std::string_view name) const;
  AdsArrayView<Item> ArrayAt(std::size_t index) const;

  // True when any field has a value.
  bool HasValue() const;
  // The field at `index` has a value: a plain item its flag, a nested record
  // any of its fields, an array any element.
  bool FieldHasValue(std::size_t index) const;
  bool HasValue(std::string_view name) const { return FieldHasValue(IndexOf(name)); }

  std::string Text(bool omitEmpty) const;
  // The text of one field's value, as it follows "name=" in Text.
  std::string FieldText(std::size_t index, bool omitEmpty) const;

  // Frees every owned buffer of the record's items and clears their values.
  void Clear() const requires(!std::is_const_v<Item>);
  // Clears one field (a nested record or array entirely).
  void ClearField(std::size_t index) const requires(!std::is_const_v<Item>);
  const std::string& ToText(bool omitEmpty) const requires(!std::is_const_v<Item>);
  std::int64_t FromText(std::string_view text) const requires(!std::is_const_v<Item>);
  // maxLength < 0, or beyond the text's NUL, reads up to the NUL.
  std::int64_t FromText(const char* text, std::int64_t maxLength) const
      requires(!std::is_const_v<Item>);

 private:
  std::size_t IndexOf(std::string_view name) const;

  std::span<Item> items_;
};

using AdsRecordRef = AdsRecordView<CAutoDescrStruItem>;
using AdsConstRecordRef = AdsRecordView<const CAutoDescrStruItem>;

// The same tests on plain items, for the writer and reader.
bool AdsFieldHasValue(std::span<const CAutoDescrStruItem> record, std::size_t index);
bool AdsRecordHasValue(std::span<const CAutoDescrStruItem> record);

// Both are instantiated once, in AdsRecordView.cpp.
extern template class AdsRecordView<CAutoDescrStruItem>;
