#pragma once
// The search window's form rules without a toolkit: a date entry is
// yyyy.MM.dd and a real day; entries are stripped of blanks, tabs,
// carriage returns and line feeds at both ends.
//
// Threads: any; no state.

#include <string>

class SearchForm {
 public:
  static constexpr const char* kDateFormat = "yyyy.MM.dd";

  static bool IsDate(const std::string& text);
  static std::string Strip(const std::string& text);
};
