// Every test program writes one log of its run, as the player does, so that
// failures inside the code under test leave their reports behind.

#include <gtest/gtest.h>

#include "WinCommon/RMDMac.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  RMDMac& log = RMDMac::Instance();
  const std::string folder = RMDMac::DefaultFolder();
  if (RMDMac::MakeFolder(folder) && log.OpenLogFile(folder.c_str())) {
    log.DumpSystemInfo(nullptr, argc, argv);
  }
  return RUN_ALL_TESTS();
}
