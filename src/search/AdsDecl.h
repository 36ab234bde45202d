#pragma once
// The declaration of an ADS record: its name and fields in order, built in a
// few chained calls, and the item layout that follows from it (header,
// fields, nested records and array templates inline, end marker):
//
//   const AdsDecl& FileStru() {
//     static const AdsDecl decl = AdsDecl("FileStru").Text("N").Text("T").Int("D")
//                                     .Array("Fs", kAdsText);
//     return decl;
//   }
//
// Names must be static text (string literals): items keep the pointers.
// Declaring a field twice, an array of arrays or of end markers, or a name
// that is not letters, digits and '_' is a programming error
// (std::logic_error).
//
// Threads: a finished declaration is immutable and may be shared.

#include <cstdint>
#include <vector>

#include "search/CAutoDescrStruItem.h"

class AdsDecl {
 public:
  explicit AdsDecl(const char* name);

  AdsDecl& Int(const char* name);     // D
  AdsDecl& Int64(const char* name);   // E
  AdsDecl& Float(const char* name);   // F
  AdsDecl& Double(const char* name);  // G
  AdsDecl& Text(const char* name);    // H
  AdsDecl& Raw(const char* name);     // I
  AdsDecl& Binary(const char* name);  // J
  // A structure field: an inline nested record named `name`.
  AdsDecl& Record(const char* name, const AdsDecl& fields);
  // An array of simple elements of the given type letter (D to J).
  AdsDecl& Array(const char* name, std::uint8_t elementType);
  // An array of records with the given element template.
  AdsDecl& Array(const char* name, const AdsDecl& element);

  const char* Name() const { return name_; }
  // The record's items: header (m_dwAdsiItems = their count), fields, end.
  std::vector<CAutoDescrStruItem> Items() const;
  // The same items as a nested record (header flagged kAdsNested) named
  // `name`.
  std::vector<CAutoDescrStruItem> NestedItems(const char* name) const;

 private:
  void AddField(std::vector<CAutoDescrStruItem> items);

  const char* name_;
  std::vector<CAutoDescrStruItem> fields_;  // the items between header and end
};
