#pragma once
// The file logger: one log file per run in the log folder, named
// "QEB_YYYYMMDD_HHMMSS.log" after the local start time (later runs of the
// same second add a zero-padded number, "QEB_YYYYMMDD_HHMMSS_002.log", so
// the names sort in the order the runs started), of which only the two
// newest earlier files are kept. Every line is time-stamped to the
// millisecond (local time) unless written raw, and ends in "\r\n". The file
// is opened, appended to and closed for every line, so nothing is held in
// the process and a crash loses nothing already logged.
//
// Instance() is the one process-wide logger; it is disabled (every call a
// no-op) until OpenLogFile succeeds. Other objects of this class exist only
// for tests of the logger itself.
//
// Threads: Output, Printf, PrintfNS and DumpSystemInfo from any thread; lines
// from different threads never interleave. OpenLogFile once, at start-up.

#include <cstdint>
#include <string>
#include <vector>

#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/TimedMutex.h"

class RMDMac : public CReleaseModeDebug {
 public:
  static constexpr const char* kFilePrefix = "QEB_";
  static constexpr const char* kFileSuffix = ".log";
  // Earlier logs kept next to the one of the current run.
  static constexpr std::size_t kKeptLogs = 2;
  static constexpr int kCreateAttempts = 6;
  // Runs started within the same second get numbered names up to this many
  // (three digits).
  static constexpr int kMaxSameSecondLogs = 999;
  static constexpr int kCreateRetryMs = 300;
  // Log files are private to the user.
  static constexpr unsigned kFileMode = 0600;

  RMDMac();
  ~RMDMac() override;

  static RMDMac& Instance();

  // $XDG_STATE_HOME/Falderon/QEBPlayer, or ~/.local/state/Falderon/QEBPlayer
  // when the variable is unset, empty or not absolute. Empty when no home
  // folder is known.
  static std::string DefaultFolder();
  // Creates the folder and its missing parents (mode 0700); true when the
  // folder exists afterwards.
  static bool MakeFolder(const std::string& folder);

  // Removes old logs from folder, then creates this run's file there
  // (up to 6 attempts 300 ms apart). True when the new file exists; false
  // leaves the logger disabled.
  bool OpenLogFile(const char* folder);

  // Writes one line: "YYYY.MM.DD hh:mm:ss.mmm text\r\n", or "text\r\n" with kRaw.
  void Output(unsigned flags, const char* text) override;

  // The start-up dump, each line raw: operating system, process, build,
  // arguments (of this process), working folder, processors and memory,
  // bundle, documents folder; with a settings key also the settings text
  // stored under it (read by the caller) framed by "/--- User defaults" and "---/".
  void DumpSystemInfo(const char* settingsKey, const char* settingsText);
  // The same with the arguments given to main.
  void DumpSystemInfo(const char* settingsKey, int argc, const char* const* argv,
                      const char* settingsText = nullptr);

  // Full path of the current log file; empty until OpenLogFile succeeded.
  const std::string& LogFilePath() const { return filePath_; }

 private:
  void DumpLines(const char* settingsKey, const std::vector<std::string>& args,
                 const char* settingsText);
  // Deletes all but the kKeptLogs newest logs; returns the names kept.
  std::vector<std::string> RemoveOldLogs(const std::string& folder);
  void AppendLine(const char* stamp, const char* text);

  TimedMutex mutex_{TimedMutex::kReal};
  std::int32_t nesting_ = 0;  // > 0 while this logger writes
  std::uint8_t enabled_ = 0;  // set once a log file exists
  std::string basePath_;      // folder + "/" + prefix
  std::string filePath_;
};
