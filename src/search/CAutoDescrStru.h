#pragma once
// An ADS record that owns its items: made from a declaration (AdsDecl), it
// holds the header, the fields (nested records and array templates inline)
// and the end marker in one vector, and gives views of them. Copies are deep
// (texts and element blocks are copied; names stay static).
//
//   CAutoDescrStru rec(SrvAnswStru::Decl());
//   if (rec.FromText(text) < 0) ...;
//   for (size_t i = 0; i < rec.Record().Array("FoundFiles").Count(); ++i) ...
//
// Threads: one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/AdsDecl.h"
#include "search/AdsRecordView.h"

class CAutoDescrStru {
 public:
  explicit CAutoDescrStru(const AdsDecl& decl);
  virtual ~CAutoDescrStru() = default;
  CAutoDescrStru(const CAutoDescrStru&) = default;
  CAutoDescrStru& operator=(const CAutoDescrStru&) = default;
  CAutoDescrStru(CAutoDescrStru&&) noexcept = default;
  CAutoDescrStru& operator=(CAutoDescrStru&&) noexcept = default;

  AdsRecordRef Record() { return AdsRecordRef(items_); }
  AdsConstRecordRef Record() const { return AdsConstRecordRef(items_); }

  // Shorthands of the record view.
  CAutoDescrStruItem& Field(std::string_view name) { return Record().Field(name); }
  const CAutoDescrStruItem& Field(std::string_view name) const { return Record().Field(name); }
  bool HasValue() const { return Record().HasValue(); }
  void Clear() { Record().Clear(); }
  const std::string& ToText(bool omitEmpty) { return Record().ToText(omitEmpty); }
  std::string Text(bool omitEmpty) const { return Record().Text(omitEmpty); }
  std::int64_t FromText(std::string_view text) { return Record().FromText(text); }
  std::int64_t FromText(const char* text, std::int64_t maxLength) {
    return Record().FromText(text, maxLength);
  }

 private:
  std::vector<CAutoDescrStruItem> items_;
};
