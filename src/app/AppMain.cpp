#include "app/AppMain.h"

#include <unistd.h>

#include <QDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "WinCommon/RMDMac.h"
#include "app/AppDelegate.h"
#include "app/AppQAV.h"
#include "app/SingleInstance.h"
#include "document/ProgramIdentity.h"
#include "document/Sett.h"
#include "platform/FileUserDefaults.h"
#include "platform/MemoryUserDefaults.h"

namespace {

void ExitHandler() {
  RMDMac::Instance().Output(0, "exit_handler");
}

std::string WorkingFolder() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

}  // namespace

int AppMain::Run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "usage: qebplayer [FILE | URL ...]\n"
          "Opens a recording in the QEB Player window (or in the one already running).\n");
      return 0;
    }
  }

  // One player per user: a second launch hands its recording over.
  std::string why;
  std::string folder = SingleInstance::Folder(&why);
  SingleInstance::Claim claim = SingleInstance::Claim::kFailed;
  if (!folder.empty()) claim = SingleInstance::ClaimInstance(folder, &why);
  if (claim == SingleInstance::Claim::kRunning) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (SingleInstance::HandOver(folder, WorkingFolder(), arguments,
                                 SingleInstance::kHandOverTimeoutMs, &why)) {
      return 0;
    }
    std::fprintf(stderr, "qebplayer: %s\n", why.c_str());
    return 1;
  }

  RMDMac& log = RMDMac::Instance();
  const std::string logFolder = RMDMac::DefaultFolder();
  const bool logging =
      !logFolder.empty() && RMDMac::MakeFolder(logFolder) && log.OpenLogFile(logFolder.c_str());

  std::unique_ptr<UserDefaults> store;
  const std::string storePath = FileUserDefaults::DefaultPath();
  if (!storePath.empty()) {
    store = std::make_unique<FileUserDefaults>(storePath, &log);
  } else {
    store = std::make_unique<MemoryUserDefaults>();
  }
  if (logging) {
    const std::optional<std::string> text = store->Get(Sett::kDefaultsKey);
    log.DumpSystemInfo(Sett::kDefaultsKey, argc, argv, text ? text->c_str() : "");
  }
  if (claim == SingleInstance::Claim::kFailed) {
    log.Printf(0, "!!!Single instance not arranged: %s", why.c_str());
    folder.clear();
  }

  // Who changes a recording is written into its edit history.
  ProgramIdentity::Fill("qebplayer");

  AppQAV app(argc, argv);
  std::atexit(&ExitHandler);

  int status = 0;
  {
    AppDelegate delegate(Sett::Global(), *store, folder);
    delegate.ApplicationWillFinishLaunching();
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    delegate.ApplicationDidFinishLaunching(arguments, QDir::currentPath());
    status = AppQAV::exec();
    delegate.ApplicationWillTerminate();
  }
  return status;
}
