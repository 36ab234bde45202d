#pragma once
// The search criteria the search window fills and the search text is built
// from (VEXProtocol::SearchText). Dates are texts in the form yyyy.MM.dd.
// A plain record, not an ADS record.
//
// Threads: those of its owner.

#include <array>
#include <cstddef>
#include <string>

struct VEXSearchParams {
  static constexpr std::size_t kCaseFields = 10;

  std::string sRec1;                                // recording date, or the start of its range
  std::string sRec2;                                // end of the recording-date range
  bool bRecRange = false;                           // the recording date is a range
  std::string sTxt;                                 // free text
  std::array<bool, kCaseFields> abRange{};          // case field i is a date range
  std::array<std::string, kCaseFields> asField1{};  // value of case field i, or its range start
  std::array<std::string, kCaseFields> asField2{};  // end of case field i's range

  // No recording date, no range end, no free text, and no value and no
  // range end in any of the first `caseFields` case fields.
  bool IsEmpty(std::size_t caseFields) const;
};
