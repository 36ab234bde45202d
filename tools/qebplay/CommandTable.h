#pragma once
// The subcommands of qebplay. Each command lives in its own file and adds
// itself to this table while the program starts (a namespace-scope
// registration object), so a new command is one new file.
//
// Register runs before main, Find and All afterwards, all on the main
// thread.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class COneErrInfo;

class CommandTable {
 public:
  // Exit statuses shared by every command.
  static constexpr int kExitOk = 0;
  static constexpr int kExitFailure = 1;
  static constexpr int kExitUsage = 2;

  // args are the words after the command's name; out and err stand for
  // standard output and standard error. Returns the exit status.
  using RunFn = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

  struct Entry {
    const char* name;
    const char* usage;    // "info FILE [--verbose] [--json]"
    const char* summary;  // one line for the command list
    RunFn run;
  };

  // Adds a command; returns true so it can initialise a registration object.
  static bool Register(const Entry& entry);
  // Error texts end their lines the log's way (CR LF); the terminal wants LF.
  static std::string TerminalLines(const std::string& text);
  // Prints a failure: "qebplay COMMAND: " and the record's text, then its
  // technical detail indented on the next line when it has one.
  static void PrintFailure(std::ostream& err, const char* command, const COneErrInfo& rec);
  // Why `path` cannot be used as `what` ("a recording"): "PATH is a
  // folder, not a recording". Empty when no folder is there (a missing or
  // unreadable file is left to the opening, which says why).
  static std::string FolderInstead(const std::string& path, const char* what);
  // The command of that name, or null.
  static const Entry* Find(std::string_view name);
  // Every command, sorted by name.
  static std::vector<Entry> All();

 private:
  static std::vector<Entry>& Entries();
};
