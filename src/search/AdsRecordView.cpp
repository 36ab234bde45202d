/*
 * Implements field lookup, value tests and text conversion over a span of items that runs from a
 * record header to its end marker. Fields are found by walking from index 1 up to the end marker
 * with AdsFieldSpan as the step. Nested records and array templates are reached through subspans
 * sized by their header's m_dwAdsiItems. Text work is handed to AdsTextWriter and AdsTextReader.
 * The mutable view is instantiated as a whole, the read-only one member by member.
 */
#include "search/AdsRecordView.h"

#include <cstring>
#include <stdexcept>

#include "search/AdsTextReader.h"
#include "search/AdsTextWriter.h"

bool AdsRecordHasValue(std::span<const CAutoDescrStruItem> record) {
  // The last item is the end marker, so fields run from index 1 to size-1. The caller must pass at
  // least a header and an end marker.
  const std::size_t end = record.size() - 1;
  for (std::size_t i = 1; i < end; i += AdsFieldSpan(record, i)) {
    if (AdsFieldHasValue(record, i)) return true;
  }
  return false;
}

bool AdsFieldHasValue(std::span<const CAutoDescrStruItem> record, std::size_t index) {
  const CAutoDescrStruItem& item = record[index];
  // A nested record is judged by its own fields, recursively, through the subspan its header's
  // count covers.
  if (item.m_btAdsiType == kAdsRecord) {
    return AdsRecordHasValue(record.subspan(index, item.m_dwAdsiItems));
  }
  return item.HasValue();
}

template <class Item>
AdsRecordView<Item>::AdsRecordView(std::span<Item> items) : items_(items) {
  // Together the checks make the span exactly one record: a header whose count equals the span's
  // length, and an end marker last. Spans shorter than two fail first, before front() or back() is
  // read.
  if (items.size() < 2 || items.front().m_btAdsiType != kAdsRecord ||
      items.front().m_dwAdsiItems != items.size() || items.back().m_btAdsiType != kAdsEnd) {
    throw std::logic_error("ADS record view: the items are not one record");
  }
}

template <class Item>
std::vector<std::size_t> AdsRecordView<Item>::Fields() const {
  std::vector<std::size_t> fields;
  const std::size_t end = items_.size() - 1;
  for (std::size_t i = 1; i < end; i += AdsFieldSpan(items_, i)) fields.push_back(i);
  return fields;
}

template <class Item>
std::size_t AdsRecordView<Item>::Find(std::string_view name) const {
  const std::size_t end = items_.size() - 1;
  for (std::size_t i = 1; i < end; i += AdsFieldSpan(items_, i)) {
    if (name == items_[i].m_tszAdsiName) return i;
  }
  return npos;
}

template <class Item>
std::size_t AdsRecordView<Item>::IndexOf(std::string_view name) const {
  const std::size_t index = Find(name);
  if (index == npos) {
    throw std::out_of_range(std::string("ADS record ") + Name() + " has no field " +
                            std::string(name));
  }
  return index;
}

template <class Item>
Item* AdsRecordView<Item>::FindField(std::string_view name) const {
  const std::size_t index = Find(name);
  return index == npos ? nullptr : &items_[index];
}

template <class Item>
Item& AdsRecordView<Item>::Field(std::string_view name) const {
  return items_[IndexOf(name)];
}

template <class Item>
AdsRecordView<Item> AdsRecordView<Item>::Struct(std::string_view name) const {
  return StructAt(IndexOf(name));
}

template <class Item>
AdsRecordView<Item> AdsRecordView<Item>::StructAt(std::size_t index) const {
  const Item& item = items_[index];
  // A structure field's view is the subspan its header counts, from header to end marker.
  if (item.m_btAdsiType == kAdsRecord)
    return AdsRecordView(items_.subspan(index, item.m_dwAdsiItems));
  // For an array of records, the view covers the template that follows the array item, not any
  // element. Through a mutable view, changes therefore alter the template.
  if (item.m_btAdsiType == kAdsArray && item.m_btAdsiItemType == kAdsRecord) {
    return AdsRecordView(items_.subspan(index + 1, items_[index + 1].m_dwAdsiItems));
  }
  throw std::logic_error(std::string("ADS field ") + item.m_tszAdsiName + " is not a record");
}

template <class Item>
AdsArrayView<Item> AdsRecordView<Item>::Array(std::string_view name) const {
  return ArrayAt(IndexOf(name));
}

template <class Item>
AdsArrayView<Item> AdsRecordView<Item>::ArrayAt(std::size_t index) const {
  Item& item = items_[index];
  item.Expect(kAdsArray);
  // This stays empty for an array of simple elements, which AdsArrayView then treats as a
  // non-record array. The template is passed as a read-only span because AdsArrayView takes it
  // that way.
  std::span<const CAutoDescrStruItem> templ;
  if (item.m_btAdsiItemType == kAdsRecord) {
    templ = std::span<const CAutoDescrStruItem>(items_).subspan(index + 1,
                                                                items_[index + 1].m_dwAdsiItems);
  }
  return AdsArrayView<Item>(item, templ);
}

template <class Item>
bool AdsRecordView<Item>::HasValue() const {
  return AdsRecordHasValue(items_);
}

template <class Item>
bool AdsRecordView<Item>::FieldHasValue(std::size_t index) const {
  return AdsFieldHasValue(items_, index);
}

template <class Item>
std::string AdsRecordView<Item>::Text(bool omitEmpty) const {
  std::string text;
  AdsTextWriter(omitEmpty).Record(items_, text);
  return text;
}

template <class Item>
std::string AdsRecordView<Item>::FieldText(std::size_t index, bool omitEmpty) const {
  std::string text;
  AdsTextWriter(omitEmpty).Field(items_, index, text);
  return text;
}

template <class Item>
void AdsRecordView<Item>::Clear() const requires(!std::is_const_v<Item>) {
  for (Item& item : items_) item.Clear();
}

template <class Item>
void AdsRecordView<Item>::ClearField(std::size_t index) const requires(!std::is_const_v<Item>) {
  // Clears every item the field's AdsFieldSpan covers, starting at its first item.
  const std::size_t span = AdsFieldSpan(items_, index);
  for (std::size_t i = index; i < index + span; ++i) items_[i].Clear();
}

template <class Item>
const std::string& AdsRecordView<Item>::ToText(bool omitEmpty) const
    requires(!std::is_const_v<Item>) {
  // The header's m_tszAdsiAll serves as the cache. It is emptied so it holds only this call's
  // text, and the returned reference lasts until the next ToText or until the items move.
  std::string& cache = items_.front().m_tszAdsiAll;
  cache.clear();
  AdsTextWriter(omitEmpty).Record(items_, cache);
  return cache;
}

template <class Item>
std::int64_t AdsRecordView<Item>::FromText(std::string_view text) const
    requires(!std::is_const_v<Item>) {
  return AdsTextReader(text).Read(items_);
}

template <class Item>
std::int64_t AdsRecordView<Item>::FromText(const char* text, std::int64_t maxLength) const
    requires(!std::is_const_v<Item>) {
  // A null text reads as an empty one: Read still clears the record and answers -1, since no "("
  // is found.
  if (text == nullptr) return AdsTextReader(std::string_view()).Read(items_);
  // A negative maxLength means no limit. Otherwise strnlen stops at a NUL within the first
  // maxLength characters, so "ab" with maxLength 5 reads 2 characters.
  const std::size_t length =
      maxLength < 0 ? std::strlen(text) : strnlen(text, static_cast<std::size_t>(maxLength));
  return AdsTextReader(std::string_view(text, length)).Read(items_);
}

// The mutable view satisfies every member's constraint, so the whole class is instantiated.
template class AdsRecordView<CAutoDescrStruItem>;
// The reading members only: instantiating the whole class would also
// instantiate the mutating ones, whose constraints the read-only items fail.
using ConstItem = const CAutoDescrStruItem;
using ConstView = AdsRecordView<ConstItem>;
template ConstView::AdsRecordView(std::span<ConstItem>);
template std::vector<std::size_t> ConstView::Fields() const;
template std::size_t ConstView::Find(std::string_view) const;
template std::size_t ConstView::IndexOf(std::string_view) const;
template ConstItem* ConstView::FindField(std::string_view) const;
template ConstItem& ConstView::Field(std::string_view) const;
template ConstView ConstView::Struct(std::string_view) const;
template ConstView ConstView::StructAt(std::size_t) const;
template AdsArrayView<ConstItem> ConstView::Array(std::string_view) const;
template AdsArrayView<ConstItem> ConstView::ArrayAt(std::size_t) const;
template bool ConstView::HasValue() const;
template bool ConstView::FieldHasValue(std::size_t) const;
template std::string ConstView::Text(bool) const;
template std::string ConstView::FieldText(std::size_t, bool) const;
