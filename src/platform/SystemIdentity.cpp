#include "platform/SystemIdentity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

std::string SystemIdentity::LoginName() {
  // getpwuid_r with a buffer of the size the system suggests.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

std::string SystemIdentity::MachineIdFrom(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  std::string id;
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') id += c;
  }
  return id;
}

std::string SystemIdentity::MachineId() {
  std::string id = MachineIdFrom("/etc/machine-id");
  if (id.empty()) id = MachineIdFrom("/var/lib/dbus/machine-id");
  return id;
}
