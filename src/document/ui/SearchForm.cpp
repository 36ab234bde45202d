/*
 * Checks that a search date is written yyyy.MM.dd and names a real day, and strips blanks from
 * entries; both are stateless string checks.
 */
#include "document/ui/SearchForm.h"

#include <cctype>

bool SearchForm::IsDate(const std::string& s) {
  if (s.size() != 10 || s[4] != '.' || s[7] != '.') return false;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (std::isdigit(static_cast<unsigned char>(s[i])) == 0) return false;
  }
  // All eight digit positions were checked above, so each stoi gets digits only.
  const int year = std::stoi(s.substr(0, 4));
  const int month = std::stoi(s.substr(5, 2));
  const int day = std::stoi(s.substr(8, 2));
  // February allows 29 here; the leap test below then refuses it in other years, including a year
  // divisible by 100 but not by 400.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

std::string SearchForm::Strip(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  // An entry made only of blanks comes back empty.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
