#include "platform/UserDefaults.h"

#include <stdexcept>

void UserDefaults::CheckKey(const std::string& key) {
  if (key.empty()) throw std::invalid_argument("user defaults: empty key");
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-';
    if (!ok) throw std::invalid_argument("user defaults: invalid key " + key);
  }
}
