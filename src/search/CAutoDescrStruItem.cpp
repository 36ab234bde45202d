/*
 * Implements typed access to one ADS item. Each setter checks the type with Expect, stores the
 * value and sets kAdsHasValue; the text, raw and binary setters also set kAdsOwnsBuffer. Getters
 * check the type too and report 0 or an empty text while the flag is clear, whatever the value
 * fields still hold. Clear drops the owned buffers and both of those flags. AdsFieldSpan tells
 * record walkers how many items a field occupies.
 */
#include "search/CAutoDescrStruItem.h"

#include <stdexcept>

namespace {

// A lasting empty string, so Text can return a reference when no value is held.
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

}  // namespace

CAutoDescrStruItem CAutoDescrStruItem::Make(std::uint8_t type, const char* name,
                                            std::uint8_t itemType) {
  CAutoDescrStruItem item;
  item.m_btAdsiType = type;
  item.m_btAdsiItemType = itemType;
  // A null name is stored as the empty name, so m_tszAdsiName is not null after Make.
  item.m_tszAdsiName = name != nullptr ? name : "";
  return item;
}

void CAutoDescrStruItem::Expect(std::uint8_t type) const {
  if (m_btAdsiType != type) {
    // The type letters go into the message as characters, e.g. "is of type D, not H".
    throw std::logic_error(std::string("ADS item ") + m_tszAdsiName + " is of type " +
                           static_cast<char>(m_btAdsiType) + ", not " + static_cast<char>(type));
  }
}

bool CAutoDescrStruItem::HasValue() const {
  // An element block holds a header and an end marker around its elements, so only more than 2
  // items means an element exists.
  if (m_btAdsiType == kAdsArray) return m_pAdsiDynArray.size() > 2;
  return (m_btAdsiFlags & kAdsHasValue) != 0;
}

void CAutoDescrStruItem::Clear() {
  // Swapping with empty objects gives the memory back, as a free would.
  std::string().swap(m_tszAdsiVal);
  std::string().swap(m_tszAdsiAll);
  std::vector<CAutoDescrStruItem>().swap(m_pAdsiDynArray);
  m_dwAdsiArrayAllocSize = 0;
  m_iAdsiVal = 0;
  m_i64AdsiVal = 0;
  m_fAdsiVal = 0.0f;
  m_dAdsiVal = 0.0;
  // Only the ownership and value flags are cleared. kAdsNested and m_dwAdsiItems stay, so a
  // cleared header still describes its record.
  m_btAdsiFlags &= static_cast<std::uint8_t>(~(kAdsOwnsBuffer | kAdsHasValue));
}

void CAutoDescrStruItem::SetInt(std::int32_t value) {
  Expect(kAdsInt);
  m_iAdsiVal = value;
  m_btAdsiFlags |= kAdsHasValue;
}

void CAutoDescrStruItem::SetInt64(std::int64_t value) {
  Expect(kAdsInt64);
  m_i64AdsiVal = value;
  m_btAdsiFlags |= kAdsHasValue;
}

void CAutoDescrStruItem::SetFloat(float value) {
  Expect(kAdsFloat);
  m_fAdsiVal = value;
  m_btAdsiFlags |= kAdsHasValue;
}

void CAutoDescrStruItem::SetDouble(double value) {
  Expect(kAdsDouble);
  m_dAdsiVal = value;
  m_btAdsiFlags |= kAdsHasValue;
}

void CAutoDescrStruItem::SetText(const char* text) {
  Expect(kAdsText);
  // A null or empty text on an item holding no buffer makes it absent. Once a buffer is held, the
  // same call keeps a present empty text.
  if ((text == nullptr || *text == '\0') && (m_btAdsiFlags & kAdsOwnsBuffer) == 0) {
    Clear();
    return;
  }
  SetTextValue(text != nullptr ? text : "");
}

void CAutoDescrStruItem::SetTextValue(std::string_view text) {
  Expect(kAdsText);
  m_tszAdsiVal.assign(text);
  m_tszAdsiVal.shrink_to_fit();  // a buffer sized to the text
  m_btAdsiFlags |= kAdsOwnsBuffer | kAdsHasValue;
}

void CAutoDescrStruItem::SetRaw(std::string_view text) {
  Expect(kAdsRaw);
  if (text.empty()) {
    Clear();
    return;
  }
  m_tszAdsiVal.assign(text);
  m_tszAdsiVal.shrink_to_fit();
  m_btAdsiFlags |= kAdsOwnsBuffer | kAdsHasValue;
}

void CAutoDescrStruItem::SetBinary(std::span<const std::uint8_t> bytes) {
  Expect(kAdsBinary);
  if (bytes.empty()) {
    Clear();
    return;
  }
  m_tszAdsiVal.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  m_tszAdsiVal.shrink_to_fit();
  m_btAdsiFlags |= kAdsOwnsBuffer | kAdsHasValue;
}

std::int32_t CAutoDescrStruItem::Int() const {
  Expect(kAdsInt);
  // HasValue decides, not the stored number, so a cleared item reads 0.
  return HasValue() ? m_iAdsiVal : 0;
}

std::int64_t CAutoDescrStruItem::Int64() const {
  Expect(kAdsInt64);
  return HasValue() ? m_i64AdsiVal : 0;
}

float CAutoDescrStruItem::Float() const {
  Expect(kAdsFloat);
  return HasValue() ? m_fAdsiVal : 0.0f;
}

double CAutoDescrStruItem::Double() const {
  Expect(kAdsDouble);
  return HasValue() ? m_dAdsiVal : 0.0;
}

const std::string& CAutoDescrStruItem::Text() const {
  // Raw items read through the same accessor; any other type fails in Expect.
  if (m_btAdsiType != kAdsRaw) Expect(kAdsText);
  return HasValue() ? m_tszAdsiVal : EmptyText();
}

std::span<const std::uint8_t> CAutoDescrStruItem::Binary() const {
  Expect(kAdsBinary);
  if (!HasValue()) return {};
  return {reinterpret_cast<const std::uint8_t*>(m_tszAdsiVal.data()), m_tszAdsiVal.size()};
}

double CAutoDescrStruItem::Number() const {
  switch (m_btAdsiType) {
    case kAdsInt:
      return Int();
    case kAdsInt64:
      return static_cast<double>(Int64());
    case kAdsFloat:
      return Float();
    case kAdsDouble:
      return Double();
    default:
      throw std::logic_error(std::string("ADS item ") + m_tszAdsiName + " is not a number");
  }
}

std::size_t CAutoDescrStruItem::ElementCount(std::size_t elementItems) const {
  Expect(kAdsArray);
  if (m_pAdsiDynArray.size() <= 2 || elementItems == 0) return 0;
  // Elements lie between the block's header and end marker: 8 items with a 3-item element give (8
  // - 2) / 3 = 2. An elementItems of 0 gives 0 instead of dividing.
  return (m_pAdsiDynArray.size() - 2) / elementItems;
}

std::size_t AdsFieldSpan(std::span<const CAutoDescrStruItem> items, std::size_t index) {
  const CAutoDescrStruItem& item = items[index];
  // A nested record's header counts its own items, header and end marker included.
  if (item.m_btAdsiType == kAdsRecord) return item.m_dwAdsiItems;
  if (item.m_btAdsiType == kAdsArray && item.m_btAdsiItemType == kAdsRecord) {
    // This is the array item plus its inline template, whose header at index + 1 holds the
    // template's size. A template of 5 items makes a span of 6.
    return 1 + items[index + 1].m_dwAdsiItems;
  }
  return 1;
}
