#pragma once
// A view of one array item of an ADS record together with its element
// template: element count and access, resizing, insertion and removal.
// Item is CAutoDescrStruItem (AdsArrayRef, may change the array) or
// const CAutoDescrStruItem (AdsConstArrayRef, reads only).
//
// Elements are either single items of the array's element type, named like
// the array (At), or copies of the template record (RecordAt). Element
// references and views are invalidated by SetCount, Insert, Remove and Clear
// of the same array (the element block may move).
//
// Threads: those of the record.

#include <cstddef>
#include <span>
#include <type_traits>

#include "search/CAutoDescrStruItem.h"

template <class Item>
class AdsRecordView;

template <class Item>
class AdsArrayView {
 public:
  static constexpr bool kMutable = !std::is_const_v<Item>;

  // array: the array item; templ: the record template that follows it in
  // its record (empty for an array of simple elements).
  AdsArrayView(Item& array, std::span<const CAutoDescrStruItem> templ);

  const char* Name() const { return array_->m_tszAdsiName; }
  bool IsRecordArray() const { return !template_.empty(); }
  std::uint8_t ElementType() const { return array_->m_btAdsiItemType; }
  std::size_t Count() const;
  // Items per element: 1, or the template's item count.
  std::size_t ElementItems() const { return template_.empty() ? 1 : template_.size(); }

  // Simple element i (std::out_of_range past the end, std::logic_error on an
  // array of records).
  Item& At(std::size_t index) const;
  // Record element i (std::out_of_range past the end, std::logic_error on an
  // array of simple elements).
  AdsRecordView<Item> RecordAt(std::size_t index) const;

  // Resizes to n elements: existing ones are kept, new ones start without a
  // value; 0 clears the array.
  void SetCount(std::size_t n) const requires(!std::is_const_v<Item>);
  // A new element without a value at position `index` (0 ... Count()).
  void Insert(std::size_t index) const requires(!std::is_const_v<Item>);
  // Removes the element at `index`; the last one's removal clears the array.
  void Remove(std::size_t index) const requires(!std::is_const_v<Item>);
  void Clear() const requires(!std::is_const_v<Item>);

  // Capacity in items of a block that must hold `needed` items.
  static std::uint32_t GrownCapacity(std::size_t needed);

 private:
  void AppendFresh(std::size_t count) const requires(!std::is_const_v<Item>);
  void Reserve(std::size_t needed) const requires(!std::is_const_v<Item>);
  void Close() const requires(!std::is_const_v<Item>);

  Item* array_;
  std::span<const CAutoDescrStruItem> template_;
};

using AdsArrayRef = AdsArrayView<CAutoDescrStruItem>;
using AdsConstArrayRef = AdsArrayView<const CAutoDescrStruItem>;

// Both are instantiated once, in AdsArrayView.cpp.
extern template class AdsArrayView<CAutoDescrStruItem>;
