#pragma once
// One recorded channel as the recording names it: its name, a description
// and, from version 24.00, its role. All three are UTF-8 texts and may be
// empty. A plain value; any thread.

#include <string>

struct ChannelDesc {
  std::string name;
  std::string description;
  std::string role;

  bool operator==(const ChannelDesc&) const = default;
};
