#pragma once
// A logger that keeps every line in memory, for tests that check what was logged.

#include <mutex>
#include <string>
#include <vector>

#include "WinCommon/CReleaseModeDebug.h"

class RecordingLog : public CReleaseModeDebug {
 public:
  void Output(unsigned /*flags*/, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // How many lines contain the given text.
  int Count(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};
