#include "search/AdsArrayView.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "search/AdsRecordView.h"

template <class Item>
AdsArrayView<Item>::AdsArrayView(Item& array, std::span<const CAutoDescrStruItem> templ)
    : array_(&array), template_(templ) {
  array.Expect(kAdsArray);
}

template <class Item>
std::size_t AdsArrayView<Item>::Count() const {
  return array_->ElementCount(ElementItems());
}

template <class Item>
Item& AdsArrayView<Item>::At(std::size_t index) const {
  if (IsRecordArray()) {
    throw std::logic_error(std::string("ADS array ") + Name() + " holds records");
  }
  if (index >= Count()) throw std::out_of_range(std::string("ADS array ") + Name() + ": index");
  return array_->m_pAdsiDynArray[1 + index];
}

template <class Item>
AdsRecordView<Item> AdsArrayView<Item>::RecordAt(std::size_t index) const {
  if (!IsRecordArray()) {
    throw std::logic_error(std::string("ADS array ") + Name() + " holds simple elements");
  }
  if (index >= Count()) throw std::out_of_range(std::string("ADS array ") + Name() + ": index");
  const std::size_t n = ElementItems();
  return AdsRecordView<Item>(std::span<Item>(array_->m_pAdsiDynArray.data() + 1 + index * n, n));
}

template <class Item>
std::uint32_t AdsArrayView<Item>::GrownCapacity(std::size_t needed) {
  return static_cast<std::uint32_t>((needed + 65) / 64 * 64);
}

template <class Item>
void AdsArrayView<Item>::Reserve(std::size_t needed) const requires(!std::is_const_v<Item>) {
  if (needed <= array_->m_dwAdsiArrayAllocSize) return;
  array_->m_dwAdsiArrayAllocSize = GrownCapacity(needed);
  array_->m_pAdsiDynArray.reserve(array_->m_dwAdsiArrayAllocSize);
}

template <class Item>
void AdsArrayView<Item>::AppendFresh(std::size_t count) const requires(!std::is_const_v<Item>) {
  auto& block = array_->m_pAdsiDynArray;
  for (std::size_t k = 0; k < count; ++k) {
    if (template_.empty()) {
      block.push_back(CAutoDescrStruItem::Make(array_->m_btAdsiItemType, Name()));
    } else {
      block.insert(block.end(), template_.begin(), template_.end());
    }
  }
}

// Puts the end marker back and brings the header's count up to date.
template <class Item>
void AdsArrayView<Item>::Close() const requires(!std::is_const_v<Item>) {
  auto& block = array_->m_pAdsiDynArray;
  block.push_back(CAutoDescrStruItem::Make(kAdsEnd, Name()));
  block.front().m_dwAdsiItems = static_cast<std::uint32_t>(block.size());
  array_->m_btAdsiFlags |= kAdsOwnsBuffer | kAdsHasValue;
}

template <class Item>
void AdsArrayView<Item>::SetCount(std::size_t n) const requires(!std::is_const_v<Item>) {
  if (n == 0) {
    Clear();
    return;
  }
  const std::size_t per = ElementItems();
  const std::size_t current = Count();
  auto& block = array_->m_pAdsiDynArray;
  Reserve(n * per + 2);
  if (block.empty()) {
    block.push_back(CAutoDescrStruItem::Make(kAdsRecord, Name()));
  } else {
    block.pop_back();  // the end marker
  }
  if (n < current) {
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(1 + n * per), block.end());
  } else {
    AppendFresh(n - current);
  }
  Close();
}

template <class Item>
void AdsArrayView<Item>::Insert(std::size_t index) const requires(!std::is_const_v<Item>) {
  const std::size_t current = Count();
  if (index > current) throw std::out_of_range(std::string("ADS array ") + Name() + ": insert");
  SetCount(current + 1);  // a fresh element at the end ...
  if (index == current) return;
  // ... rotated into place.
  auto& block = array_->m_pAdsiDynArray;
  const std::size_t per = ElementItems();
  const auto first = block.begin() + static_cast<std::ptrdiff_t>(1 + index * per);
  const auto fresh = block.begin() + static_cast<std::ptrdiff_t>(1 + current * per);
  std::rotate(first, fresh, fresh + static_cast<std::ptrdiff_t>(per));
}

template <class Item>
void AdsArrayView<Item>::Remove(std::size_t index) const requires(!std::is_const_v<Item>) {
  const std::size_t current = Count();
  if (index >= current) throw std::out_of_range(std::string("ADS array ") + Name() + ": remove");
  if (current == 1) {
    Clear();
    return;
  }
  auto& block = array_->m_pAdsiDynArray;
  const std::size_t per = ElementItems();
  const auto first = block.begin() + static_cast<std::ptrdiff_t>(1 + index * per);
  block.erase(first, first + static_cast<std::ptrdiff_t>(per));
  block.front().m_dwAdsiItems = static_cast<std::uint32_t>(block.size());
}

template <class Item>
void AdsArrayView<Item>::Clear() const requires(!std::is_const_v<Item>) {
  array_->Clear();
}

template class AdsArrayView<CAutoDescrStruItem>;
// The reading members only: instantiating the whole class would also
// instantiate the mutating ones, whose constraints the read-only items fail.
using ConstItem = const CAutoDescrStruItem;
template AdsArrayView<ConstItem>::AdsArrayView(ConstItem&, std::span<const CAutoDescrStruItem>);
template std::size_t AdsArrayView<ConstItem>::Count() const;
template ConstItem& AdsArrayView<ConstItem>::At(std::size_t) const;
template AdsRecordView<ConstItem> AdsArrayView<ConstItem>::RecordAt(std::size_t) const;
template std::uint32_t AdsArrayView<ConstItem>::GrownCapacity(std::size_t);
