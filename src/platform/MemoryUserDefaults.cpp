#include "platform/MemoryUserDefaults.h"

#include <cerrno>

#include "WinCommon/COneErrInfo.h"

namespace {

constexpr const char* kTagFlush = "MUDFFLUSHFAIL01";

}  // namespace

std::optional<std::string> MemoryUserDefaults::Get(const std::string& key) const {
  CheckKey(key);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void MemoryUserDefaults::Set(const std::string& key, const std::string& text) {
  CheckKey(key);
  const auto found = values_.find(key);
  if (found != values_.end() && found->second == text) return;
  values_[key] = text;
  dirty_ = true;
}

bool MemoryUserDefaults::Flush(COneErrInfo* err) {
  if (!dirty_) return true;
  if (failNext_) {
    failNext_ = false;
    COneErrInfo local;
    local.SetErr(kTagFlush, ENOSPC, "The settings could not be saved.", "memory");
    return COneErrInfo::Finish(err, local);
  }
  stored_ = values_;
  dirty_ = false;
  ++writes_;
  return true;
}
