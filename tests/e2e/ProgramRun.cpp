#include "e2e/ProgramRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <thread>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ProgramResult ProgramRun::Run(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& scratch) {
  return Run(program, args, scratch, Options{});
}

ProgramResult ProgramRun::Run(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& scratch, const Options& options) {
  return Wait(Start(program, args, scratch, options));
}

RunningProgram ProgramRun::Start(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& scratch) {
  return Start(program, args, scratch, Options{});
}

RunningProgram ProgramRun::Start(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& scratch, const Options& options) {
  static int runs = 0;
  const std::string stem = "run" + std::to_string(++runs);
  const std::string outPath = (scratch / (stem + ".out")).string();
  const std::string errPath = (scratch / (stem + ".err")).string();

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, scratch.c_str());
  posix_spawn_file_actions_addopen(
      &actions, 0, options.input.empty() ? "/dev/null" : options.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Each run logs into a folder of its own: runs that start within the same
  // second would otherwise wait for the log file name to become free. The
  // folders sit under this test program's own state folder, where the logs
  // outlive the test for a look after a failure (run by hand, without one,
  // under a folder of this process in the temporary folder, never in the
  // scratch folder whose contents the tests check).
  const char* stateHome = std::getenv("XDG_STATE_HOME");
  const std::filesystem::path base =
      stateHome != nullptr && stateHome[0] == '/'
          ? std::filesystem::path(stateHome)
          : std::filesystem::temp_directory_path() / ("qebtest-state-" + std::to_string(getpid()));
  std::string stateVar = "XDG_STATE_HOME=" + (base / ("child-" + std::to_string(runs))).string();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0) env.push_back(*e);
  }
  env.push_back(stateVar.data());
  env.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  return RunningProgram{pid, outPath, errPath, options.timeoutSeconds};
}

ProgramResult ProgramRun::Wait(const RunningProgram& running) {
  const pid_t pid = running.pid;
  int wstatus = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(running.timeoutSeconds);
  for (;;) {
    const pid_t done = waitpid(pid, &wstatus, running.timeoutSeconds > 0 ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      throw std::runtime_error("waitpid failed: " + std::string(std::strerror(errno)));
    }
    if (done == 0) {
      // A program that hangs fails its test instead of holding it up.
      if (std::chrono::steady_clock::now() > until) kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ProgramResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = Slurp(running.outPath);
  result.err = Slurp(running.errPath);
  return result;
}
