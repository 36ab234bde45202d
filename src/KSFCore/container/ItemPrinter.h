#pragma once
// One element printed as ItemTree's writer and printer print it, without
// building a tree: for writers of many small records (thousands of
// bookmarks), where the tree's nodes cost most of the time. It takes what
// such a record holds: 32-bit attributes of the element (set again: the
// value is replaced in place, as in the tree) and child items of 64-bit
// values, FileTimes and texts, each named once.
//
// A plain value; one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "WinCommon/FileTime.h"

class ItemPrinter {
 public:
  explicit ItemPrinter(const char* name) : name_(name) {}

  // Starts another element (the buffers are kept for it).
  void Reset(const char* name);

  // As ItemTree's setters on the element; false for a name that is not a
  // plain XML name, or a child item named twice (which the tree would
  // change in place): Print then refuses too.
  bool SetInt(const char* name, std::int32_t value);
  bool SetInt64(const char* name, std::int64_t value);
  bool SetFileTime(const char* name, FileTime value);
  bool SetString(const char* name, std::string_view text);

  // Appends "<NAME ATTRS />" or "<NAME ATTRS>CHILDREN</NAME>"; false (out
  // unchanged) when a setter refused.
  bool Print(std::string& out) const;

 private:
  bool AddChild(const char* name, std::string printed);
  bool SetHalves(const char* name, const char* low, const char* high, std::uint64_t value);

  std::string name_;
  std::vector<std::pair<std::string, std::string>> attributes_;  // name, value
  std::vector<std::string> childNames_;
  std::string children_;
  bool refused_ = false;
};
