#pragma once
// User defaults held in memory only: a test double that counts flushes and
// can be told to fail the next one.
//
// Threads: one thread at a time.

#include <map>
#include <string>

#include "platform/UserDefaults.h"

class MemoryUserDefaults : public UserDefaults {
 public:
  std::optional<std::string> Get(const std::string& key) const override;
  void Set(const std::string& key, const std::string& text) override;
  bool Flush(COneErrInfo* err) override;

  // Flushes that had changes to write (and did not fail).
  int Writes() const { return writes_; }
  // The next Flush with changes fails with errno ENOSPC.
  void FailNextFlush() { failNext_ = true; }
  // What a Flush last wrote.
  const std::map<std::string, std::string>& Stored() const { return stored_; }

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> stored_;
  bool dirty_ = false;
  bool failNext_ = false;
  int writes_ = 0;
};
