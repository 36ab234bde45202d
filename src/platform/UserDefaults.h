#pragma once
// The user defaults: texts stored under keys that outlive the process (the
// settings record lives under "QAVSett"). Set changes the store in memory;
// Flush writes the changes made since the last Flush, and does nothing when
// there are none, so a store is only written after something was set.
//
// Keys are letters, digits, '_', '.' and '-' (std::invalid_argument
// otherwise); texts may hold any bytes.
//
// Threads: one thread at a time (the main thread in the application).

#include <optional>
#include <string>

class COneErrInfo;

class UserDefaults {
 public:
  UserDefaults() = default;
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;
  virtual ~UserDefaults() = default;

  // The text stored under key, or nothing.
  virtual std::optional<std::string> Get(const std::string& key) const = 0;
  virtual void Set(const std::string& key, const std::string& text) = 0;
  // Writes the changes; on failure fills err and returns false, or throws a
  // COneErrInfo when err is null. Nothing changed: true at once.
  virtual bool Flush(COneErrInfo* err) = 0;

  // Throws std::invalid_argument for a key outside the allowed characters.
  static void CheckKey(const std::string& key);
};
