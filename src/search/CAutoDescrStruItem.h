#pragma once
// One item of an auto-described structure (ADS): a typed, named value that
// carries its own layout, so that one generic reader and writer can turn any
// record into its compact text form and back (AdsTextWriter, AdsTextReader).
//
// A record is a contiguous run of items: a header (type A, m_dwAdsiItems =
// the record's item count including header and end marker), the fields in
// declaration order, an end marker (type B). A structure field is an inline
// nested record (header flagged kAdsNested); an array of records is the array
// item (type C, element type A) followed inline by its element template, a
// nested record. Records are declared with AdsDecl and viewed with
// AdsRecordView; this struct only knows about one item.
//
// Array element block (m_pAdsiDynArray): item 0 is a header whose
// m_dwAdsiItems is the number of element items + 2, then the elements (one
// item each, named like the array, or a full copy of the record template
// each), then an end marker. Its capacity (m_dwAdsiArrayAllocSize, in items)
// grows to (items needed + 65) rounded down to a multiple of 64.
//
// Ownership: texts, binary blocks and element blocks belong to their item and
// are freed when the value is cleared (flag kAdsOwnsBuffer says one is held);
// names are static text (string literals) and never owned.
//
// Values: an absent value reads as 0 or the empty text. Using a setter or
// getter of another type than the item's is a programming error
// (std::logic_error).
//
// Threads: an item belongs to the thread that owns its record.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Type letters (m_btAdsiType, m_btAdsiItemType).
inline constexpr std::uint8_t kAdsRecord = 'A';  // record header
inline constexpr std::uint8_t kAdsEnd = 'B';     // end marker (CAutoDescrStruItemEnd)
inline constexpr std::uint8_t kAdsArray = 'C';   // dynamic array
inline constexpr std::uint8_t kAdsInt = 'D';     // signed 32-bit
inline constexpr std::uint8_t kAdsInt64 = 'E';   // signed 64-bit
inline constexpr std::uint8_t kAdsFloat = 'F';   // 32-bit floating point
inline constexpr std::uint8_t kAdsDouble = 'G';  // 64-bit floating point
inline constexpr std::uint8_t kAdsText = 'H';    // escaped text
inline constexpr std::uint8_t kAdsRaw = 'I';     // raw text (an embedded ADS text)
inline constexpr std::uint8_t kAdsBinary = 'J';  // binary block

// Flag bits (m_btAdsiFlags).
inline constexpr std::uint8_t kAdsOwnsBuffer = 1;  // a text, block or element block is held
inline constexpr std::uint8_t kAdsHasValue = 2;
inline constexpr std::uint8_t kAdsNested = 4;  // header of a nested record or template

struct CAutoDescrStruItem {
  std::uint8_t m_btAdsiType = 0;
  std::uint8_t m_btAdsiFlags = 0;
  std::uint8_t m_btAdsiItemType = 0;  // arrays: the element type letter
  std::uint8_t m_btAdsiReserved = 0;
  std::uint32_t dwForAlignment = 0;
  const char* m_tszAdsiName = "";  // static text

  // Value area; which member is used follows from the type.
  std::uint32_t m_dwAdsiItems = 0;                  // A: items of the record
  std::int32_t m_iAdsiVal = 0;                      // D
  std::int64_t m_i64AdsiVal = 0;                    // E
  float m_fAdsiVal = 0.0f;                          // F
  double m_dAdsiVal = 0.0;                          // G
  std::string m_tszAdsiAll;                         // A: the text of the last ToText
  std::string m_tszAdsiVal;                         // H, I: the text; J: the bytes
  std::vector<CAutoDescrStruItem> m_pAdsiDynArray;  // C: the element block
  std::uint32_t m_dwAdsiArrayAllocSize = 0;         // C: block capacity in items

  // An item of the given type and static name.
  static CAutoDescrStruItem Make(std::uint8_t type, const char* name, std::uint8_t itemType = 0);

  bool IsType(std::uint8_t type) const { return m_btAdsiType == type; }
  // Plain items: the has-value flag. Arrays: whether there are elements.
  // (A record's own test needs its fields: AdsRecordView::HasValue.)
  bool HasValue() const;

  // Frees every owned buffer and clears the has-value flag.
  void Clear();

  void SetInt(std::int32_t value);
  void SetInt64(std::int64_t value);
  void SetFloat(float value);
  void SetDouble(double value);
  // H: copies the text. An empty or missing text on an item that owns no
  // buffer clears the item instead; on one that does, the value becomes a
  // present empty text.
  void SetText(const char* text);
  // H: a present value, also when empty.
  void SetTextValue(std::string_view text);
  // I: the characters as they are; an empty text clears the item.
  void SetRaw(std::string_view text);
  // J: a copy of the bytes; no bytes clears the item.
  void SetBinary(std::span<const std::uint8_t> bytes);

  std::int32_t Int() const;
  std::int64_t Int64() const;
  float Float() const;
  double Double() const;
  // H and I.
  const std::string& Text() const;
  std::span<const std::uint8_t> Binary() const;
  // D, E, F or G as a double (0 when absent).
  double Number() const;

  // Arrays: number of elements (the template, which follows the array item
  // in its record, gives each element's size; 1 for simple elements).
  std::size_t ElementCount(std::size_t elementItems) const;

  // Throws std::logic_error unless the item has that type.
  void Expect(std::uint8_t type) const;
};

// How many items the field at `index` of a record spans: a nested record its
// item count, an array of records 1 + its template's, anything else 1.
std::size_t AdsFieldSpan(std::span<const CAutoDescrStruItem> items, std::size_t index);
