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

std::string Shown(std::string_view argument, std::size_t longest) {
  if (argument.empty()) return "\"\"";
  std::string shown;
  for (const char c : argument.substr(0, longest)) {
    const auto b = static_cast<unsigned char>(c);
    shown += b < 0x20 || b == 0x7F ? '?' : c;
  }
  if (argument.size() > longest) shown += "...";
  return shown;
}

std::string MissingValue(std::string_view option, std::string_view allowed) {
  return std::string(option) + " needs a value: " + std::string(allowed);
}

std::string WrongValue(std::string_view option, std::string_view value, std::string_view allowed) {
  return std::string(option) + " " + Shown(value) + " is not allowed: " + std::string(allowed);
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
  lastValue_ = args_[next_++];
  *value = lastValue_;
  return true;
}

bool ArgumentReader::Number(double* value, double lo, double hi) {
  std::string text;
  return Value(&text) && ParseNumber(text, value) && *value >= lo && *value <= hi;
}

bool ArgumentReader::Number(double* value, double lo, double hi, std::string_view allowed,
                            std::string* why) {
  const std::string option = Current();
  std::string text;
  if (!Value(&text)) {
    *why = MissingValue(option, allowed);
    return false;
  }
  if (!ParseNumber(text, value) || *value < lo || *value > hi) {
    *why = WrongValue(option, text, allowed);
    return false;
  }
  return true;
}
