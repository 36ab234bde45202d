/*
 * Builds an ADS record declaration as a flat vector of items. Each typed call checks the field
 * name, rejects a name already used by one of the record's top-level fields, and appends the
 * field's items. Items wraps the gathered fields in a record header and an end marker and stores
 * the total count in the header. NestedItems renames that block and flags it kAdsNested, so Record
 * and the record form of Array can splice another declaration inline. Every check throws
 * std::logic_error, so a bad declaration fails where it is built.
 */
#include "search/AdsDecl.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Accepts only ASCII letters, digits and '_'. Null or empty is rejected first, so the error
// message below never joins a null pointer.
void CheckName(const char* name) {
  if (name == nullptr || *name == '\0') throw std::logic_error("ADS declaration: empty name");
  for (const char* c = name; *c != '\0'; ++c) {
    const bool ok = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                    (*c >= '0' && *c <= '9') || *c == '_';
    if (!ok) throw std::logic_error(std::string("ADS declaration: invalid name ") + name);
  }
}

}  // namespace

AdsDecl::AdsDecl(const char* name) : name_(name) {
  CheckName(name);
}

// The field's name is that of its first item: the plain item, the nested header or the array item.
// Stepping by AdsFieldSpan moves from one existing field's first item to the next, so inner items
// of nested blocks are not compared as field names.
void AdsDecl::AddField(std::vector<CAutoDescrStruItem> items) {
  const char* name = items.front().m_tszAdsiName;
  CheckName(name);
  for (std::size_t i = 0; i < fields_.size(); i += AdsFieldSpan(fields_, i)) {
    if (std::strcmp(fields_[i].m_tszAdsiName, name) == 0) {
      throw std::logic_error(std::string("ADS declaration: field declared twice: ") + name);
    }
  }
  fields_.insert(fields_.end(), items.begin(), items.end());
}

AdsDecl& AdsDecl::Int(const char* name) {
  AddField({CAutoDescrStruItem::Make(kAdsInt, name)});
  return *this;
}

AdsDecl& AdsDecl::Int64(const char* name) {
  AddField({CAutoDescrStruItem::Make(kAdsInt64, name)});
  return *this;
}

AdsDecl& AdsDecl::Float(const char* name) {
  AddField({CAutoDescrStruItem::Make(kAdsFloat, name)});
  return *this;
}

AdsDecl& AdsDecl::Double(const char* name) {
  AddField({CAutoDescrStruItem::Make(kAdsDouble, name)});
  return *this;
}

AdsDecl& AdsDecl::Text(const char* name) {
  AddField({CAutoDescrStruItem::Make(kAdsText, name)});
  return *this;
}

AdsDecl& AdsDecl::Raw(const char* name) {
  AddField({CAutoDescrStruItem::Make(kAdsRaw, name)});
  return *this;
}

AdsDecl& AdsDecl::Binary(const char* name) {
  AddField({CAutoDescrStruItem::Make(kAdsBinary, name)});
  return *this;
}

AdsDecl& AdsDecl::Record(const char* name, const AdsDecl& fields) {
  AddField(fields.NestedItems(name));
  return *this;
}

AdsDecl& AdsDecl::Array(const char* name, std::uint8_t elementType) {
  // This runs before AddField has checked the name, hence the null guard in the message.
  if (elementType < kAdsInt || elementType > kAdsBinary) {
    throw std::logic_error(std::string("ADS declaration: invalid element type for ") +
                           (name != nullptr ? name : ""));
  }
  AddField({CAutoDescrStruItem::Make(kAdsArray, name, elementType)});
  return *this;
}

AdsDecl& AdsDecl::Array(const char* name, const AdsDecl& element) {
  // The array item marks its elements as records. The element declaration's full nested items
  // follow it as the template, under that declaration's own name.
  std::vector<CAutoDescrStruItem> items{CAutoDescrStruItem::Make(kAdsArray, name, kAdsRecord)};
  const std::vector<CAutoDescrStruItem> templ = element.NestedItems(element.name_);
  items.insert(items.end(), templ.begin(), templ.end());
  AddField(std::move(items));
  return *this;
}

std::vector<CAutoDescrStruItem> AdsDecl::Items() const {
  std::vector<CAutoDescrStruItem> items;
  // The two extra slots are for the header and the end marker.
  items.reserve(fields_.size() + 2);
  items.push_back(CAutoDescrStruItem::Make(kAdsRecord, name_));
  items.insert(items.end(), fields_.begin(), fields_.end());
  items.push_back(CAutoDescrStruItem::Make(kAdsEnd, name_));
  // This is set after both pushes, so the count includes header and end: Int("a").Text("b") gives
  // 4.
  items.front().m_dwAdsiItems = static_cast<std::uint32_t>(items.size());
  return items;
}

std::vector<CAutoDescrStruItem> AdsDecl::NestedItems(const char* name) const {
  CheckName(name);
  std::vector<CAutoDescrStruItem> items = Items();
  // Header and end marker both take the new name; the fields between them are unchanged.
  items.front().m_tszAdsiName = name;
  items.front().m_btAdsiFlags |= kAdsNested;
  items.back().m_tszAdsiName = name;
  return items;
}
