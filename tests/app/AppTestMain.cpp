// test_app: the application's Qt Tests on the offscreen platform, with one
// log of the run as every test program writes.

#include <QApplication>

#include "AppTests.h"
#include "WinCommon/RMDMac.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  RMDMac& log = RMDMac::Instance();
  const std::string folder = RMDMac::DefaultFolder();
  if (RMDMac::MakeFolder(folder) && log.OpenLogFile(folder.c_str())) {
    log.DumpSystemInfo(nullptr, argc, argv);
  }
  int status = 0;
  status |= RunWindowTests(argc, argv);
  status |= RunShellTests(argc, argv);
  status |= RunPrefsTests(argc, argv);
  status |= RunBookmarkListTests(argc, argv);
  status |= RunTimelineTests(argc, argv);
  status |= RunHotKeysTests(argc, argv);
  status |= RunUrlSearchTests(argc, argv);
  return status;
}
