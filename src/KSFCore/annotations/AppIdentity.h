#pragma once
// Who is running: written into annotation records and edit-history entries.
// Filled once at start-up, read-only afterwards.

#include <cstdint>
#include <string>

struct AppIdentity {
  std::int32_t version = 0;  // major * 100 + minor of the running program
  std::int32_t build = 0;
  std::string name;
  std::string userName;   // login name
  std::string machineId;  // the machine's identifier text
};
