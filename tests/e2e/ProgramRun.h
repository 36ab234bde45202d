#pragma once
// Runs one of the built programs as a child process (no shell: the
// arguments reach it as given) and collects its exit status and output.

#include <filesystem>
#include <string>
#include <vector>

struct ProgramResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// A program started and not yet waited for.
struct RunningProgram {
  int pid = -1;
  std::string outPath;
  std::string errPath;
  int timeoutSeconds = 0;
};

class ProgramRun {
 public:
  struct Options {
    std::string input;       // a file for standard input; empty: /dev/null
    int timeoutSeconds = 0;  // killed (SIGKILL) after this long; 0: no limit
  };

  // Run in two steps, for programs that run at the same time: Start
  // returns at once, Wait collects the result. Same folder rules as Run.
  static RunningProgram Start(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& scratch);
  static RunningProgram Start(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& scratch, const Options& options);
  static ProgramResult Wait(const RunningProgram& running);

  // Runs program with args in the folder scratch (which must exist), with
  // standard input from /dev/null and standard output and error into files
  // of scratch; relative paths in args are therefore relative to it. The
  // program's log goes to a folder of its own under $XDG_STATE_HOME (or
  // scratch when that is not set). Throws
  // std::runtime_error when the program cannot be started.
  static ProgramResult Run(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& scratch);
  static ProgramResult Run(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& scratch, const Options& options);
};
