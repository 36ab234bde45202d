// qebplay: the player's engine without a window. Each subcommand is one
// file that adds itself to CommandTable; this file only opens the run's log
// and dispatches.
//
//   qebplay COMMAND [ARGS...]
//   qebplay --help
//
// Exit status: 0 done, 1 the command failed, 2 wrong arguments.

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "WinCommon/RMDMac.h"
#include "document/ProgramIdentity.h"

namespace {

void PrintUsage(std::ostream& s) {
  s << "usage: qebplay COMMAND [ARGS...]\n"
    << "       qebplay --help\n"
    << "commands:\n";
  for (const CommandTable::Entry& e : CommandTable::All()) {
    s << "  " << e.usage << "\n      " << e.summary << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  // One log per run, as the player writes; the commands work without one.
  RMDMac& log = RMDMac::Instance();
  const std::string folder = RMDMac::DefaultFolder();
  if (!folder.empty() && RMDMac::MakeFolder(folder) && log.OpenLogFile(folder.c_str())) {
    log.DumpSystemInfo(nullptr, argc, argv);
  }

  // Who changes a recording is written into its edit history.
  ProgramIdentity::Fill("qebplay");

  if (argc < 2) {
    PrintUsage(std::cerr);
    return CommandTable::kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(std::cout);
    return CommandTable::kExitOk;
  }
  const CommandTable::Entry* command = CommandTable::Find(name);
  if (command == nullptr) {
    std::cerr << "qebplay: unknown command " << name << '\n';
    PrintUsage(std::cerr);
    return CommandTable::kExitUsage;
  }

  int status;
  try {
    status = command->run(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cerr << "qebplay: out of memory\n";
    return CommandTable::kExitFailure;
  } catch (const std::exception& e) {
    std::cerr << "qebplay: " << e.what() << '\n';
    return CommandTable::kExitFailure;
  }
  // Output that could not be written (a full disk, a closed pipe) is a
  // failure, not a success.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "qebplay: cannot write the output\n";
    return CommandTable::kExitFailure;
  }
  return status;
}
