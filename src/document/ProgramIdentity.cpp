/*
 * Keeps one process-wide AppIdentity in a function-local static, which Fill replaces and Current
 * reads.
 */
#include "document/ProgramIdentity.h"

#include "platform/SystemIdentity.h"

namespace {

AppIdentity& Stored() {
  // Made on the first call to Fill or Current, under the name "qebplay".
  static AppIdentity identity = ProgramIdentity::Make("qebplay");
  return identity;
}

}  // namespace

AppIdentity ProgramIdentity::Make(const std::string& programName) {
  AppIdentity identity;
  identity.name = programName;
  // Major and minor are packed as major × 100 + minor, so 3.4 becomes 304.
  identity.version = kVersionMajor * 100 + kVersionMinor;
  identity.build = kBuild;
  identity.userName = SystemIdentity::LoginName();
  identity.machineId = SystemIdentity::MachineId();
  return identity;
}

// Assigns the stored identity in place, so references taken earlier from Current see the new
// values.
void ProgramIdentity::Fill(const std::string& programName) { Stored() = Make(programName); }

const AppIdentity& ProgramIdentity::Current() { return Stored(); }
