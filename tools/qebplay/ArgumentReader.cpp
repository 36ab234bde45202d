#include "ArgumentReader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

ArgumentReader::ArgumentReader(const std::vector<std::string>& args, std::size_t first)
    : args_(args), next_(first) {}

bool ArgumentReader::Next() {
  while (next_ < args_.size()) {
    current_ = next_++;
    const std::string& a = args_[current_];
    if (!optionsEnded_ && a == "--") {
      optionsEnded_ = true;
      continue;
    }
    isWord_ = optionsEnded_ || a.size() < 2 || a[0] != '-';
    return true;
  }
  return false;
}

bool ArgumentReader::Value(std::string* value) {
  if (next_ >= args_.size()) return false;
  *value = args_[next_++];
  return true;
}

bool ArgumentReader::Number(double* value, double lo, double hi) {
  std::string text;
  return Value(&text) && ParseNumber(text, value) && *value >= lo && *value <= hi;
}
