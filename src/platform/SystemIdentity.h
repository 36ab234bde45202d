#pragma once
// Who and where the program runs, for the identity written into annotation
// records: the user's login name and the machine's identifier
// (/etc/machine-id, a stable 32-digit text per installation). Empty texts
// when they cannot be had.
//
// Threads: any.

#include <string>

class SystemIdentity {
 public:
  // The login name: the password database's entry for the real user, else
  // $USER, else empty.
  static std::string LoginName();
  // The first line of /etc/machine-id (else /var/lib/dbus/machine-id),
  // without blanks; empty when neither can be read.
  static std::string MachineId();
  // The same from a given file (tests).
  static std::string MachineIdFrom(const std::string& path);
};
