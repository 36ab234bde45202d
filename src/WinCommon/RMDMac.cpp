#include "WinCommon/RMDMac.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "WinCommon/BuildInfo.h"

namespace {

// Constructs the process logger during static initialisation, before main,
// so that it is destroyed after everything constructed later.
[[maybe_unused]] RMDMac& gEarlyInstance = RMDMac::Instance();

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ReadWholeFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return std::string();
}

// A shell-style value as os-release and user-dirs.dirs write them: either
// bare, or in double quotes with backslash escapes, or in single quotes.
std::string Unquote(std::string value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
    value.pop_back();
  }
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return value.substr(1, value.size() - 2);
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string result;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      result += value[i];
    }
    return result;
  }
  return value;
}

// The value of KEY=value in a file of such lines; false when absent.
bool FindAssignment(const char* path, const std::string& key, std::string* value) {
  std::string text;
  if (!ReadWholeFile(path, &text)) return false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (line.compare(start, key.size(), key) == 0 && line.size() > start + key.size() &&
        line[start + key.size()] == '=') {
      *value = Unquote(line.substr(start + key.size() + 1));
      return true;
    }
  }
  return false;
}

std::string OperatingSystemText() {
  std::string pretty;
  if (!FindAssignment("/etc/os-release", "PRETTY_NAME", &pretty)) {
    FindAssignment("/usr/lib/os-release", "PRETTY_NAME", &pretty);
  }
  utsname names{};
  if (uname(&names) != 0) return pretty;
  if (pretty.empty()) pretty = names.sysname;
  return pretty + " " + names.release;
}

std::string ProcessName() {
  std::string name;
  if (ReadWholeFile("/proc/self/comm", &name)) {
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    if (!name.empty()) return name;
  }
  return program_invocation_short_name;
}

std::vector<std::string> ProcessArguments() {
  std::vector<std::string> args;
  std::string raw;
  if (!ReadWholeFile("/proc/self/cmdline", &raw)) return args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return args;
}

std::string CurrentFolder() {
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return std::string();
  std::string result(cwd);
  free(cwd);
  return result;
}

// The user's documents folder as the desktop names it (xdg-user-dirs).
std::string DocumentsFolder() {
  const std::string home = HomeFolder();
  const char* configHome = getenv("XDG_CONFIG_HOME");
  const std::string config = (configHome != nullptr && configHome[0] == '/')
                                 ? std::string(configHome)
                                 : (home.empty() ? std::string() : home + "/.config");
  std::string value;
  if (!config.empty() &&
      FindAssignment((config + "/user-dirs.dirs").c_str(), "XDG_DOCUMENTS_DIR", &value)) {
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/') && !home.empty()) {
      return home + value.substr(5);
    }
    if (!value.empty() && value[0] == '/') return value;
  }
  return home.empty() ? std::string() : home + "/Documents";
}

bool IsLogName(const char* name) {
  const std::size_t prefixLength = std::strlen(RMDMac::kFilePrefix);
  if (strncasecmp(name, RMDMac::kFilePrefix, prefixLength) != 0) return false;
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && strcasecmp(dot, RMDMac::kFileSuffix) == 0;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Log names in the order the runs started: runs of digits compare as
// numbers (so "_10" follows "_9" in names written before the sequence was
// zero-padded), other characters without regard to case, "." (the suffix)
// before "_" (a sequence number).
bool StartedEarlier(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && IsDigit(a[endA])) ++endA;
      while (endB < b.size() && IsDigit(b[endB])) ++endB;
      while (i + 1 < endA && a[i] == '0') ++i;
      while (j + 1 < endB && b[j] == '0') ++j;
      if (endA - i != endB - j) return endA - i < endB - j;
      const int byDigits = a.compare(i, endA - i, b, j, endB - j);
      if (byDigits != 0) return byDigits < 0;
      i = endA;
      j = endB;
      continue;
    }
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  return a < b;  // the same name but for case or leading zeros
}

// The sequence number of a log of this run's second: 1 for the plain name,
// N for "..._N.log"; 0 for any other name.
int SequenceOf(const std::string& name, const std::string& stampedPrefix) {
  if (name.size() <= stampedPrefix.size() ||
      strncasecmp(name.c_str(), stampedPrefix.c_str(), stampedPrefix.size()) != 0) {
    return 0;
  }
  const char* rest = name.c_str() + stampedPrefix.size();
  if (strcasecmp(rest, RMDMac::kFileSuffix) == 0) return 1;
  if (rest[0] != '_' || !IsDigit(rest[1])) return 0;
  char* end = nullptr;
  const unsigned long n = std::strtoul(rest + 1, &end, 10);
  if (strcasecmp(end, RMDMac::kFileSuffix) != 0 || n > RMDMac::kMaxSameSecondLogs) return 0;
  return static_cast<int>(n);
}

}  // namespace

RMDMac::RMDMac() = default;

RMDMac::~RMDMac() {
  // Destroyed while still enabled, so a failure report of the mutex reaches
  // the file (the mutex is inert by then and no longer locked for it).
  mutex_.Destroy();
  enabled_ = 0;
}

RMDMac& RMDMac::Instance() {
  static RMDMac instance;
  return instance;
}

std::string RMDMac::DefaultFolder() {
  const char* state = getenv("XDG_STATE_HOME");
  std::string base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) return std::string();
    base = home + "/.local/state";
  }
  return base + "/Falderon/QEBPlayer";
}

bool RMDMac::MakeFolder(const std::string& folder) {
  if (folder.empty()) return false;
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    const std::string parent = folder.substr(0, slash);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool RMDMac::OpenLogFile(const char* folder) {
  TimedMutexGuard guard(mutex_);
  enabled_ = 1;
  basePath_.clear();
  filePath_.clear();
  if (folder == nullptr || folder[0] == '\0') {
    enabled_ = 0;
    return false;
  }
  basePath_ = std::string(folder) + "/" + kFilePrefix;

  const std::vector<std::string> kept = RemoveOldLogs(folder);

  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

  // Logs of the same second already there are other runs': this run takes
  // the number after the highest of them ("..._HHMMSS_002.log"), zero-padded
  // so that the names sort in the order the runs started, rather than
  // waiting on a name that will never free up, or taking a name pruning
  // freed, which would sort before the logs it follows. Other failures are
  // retried after a pause.
  int sequence = 1;
  for (const std::string& name : kept) {
    sequence = std::max(sequence, SequenceOf(name, kFilePrefix + std::string(stamp)) + 1);
  }
  for (int attempt = 1; attempt <= kCreateAttempts;) {
    char number[16] = "";
    if (sequence > 1) snprintf(number, sizeof number, "_%03d", sequence);
    const std::string path = basePath_ + stamp + number + kFileSuffix;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      close(fd);
      filePath_ = path;
      return true;
    }
    if (errno == EEXIST && sequence < kMaxSameSecondLogs) {
      ++sequence;
      continue;
    }
    if (++attempt <= kCreateAttempts) usleep(static_cast<useconds_t>(kCreateRetryMs) * 1000u);
  }
  enabled_ = 0;
  basePath_.clear();
  return false;
}

std::vector<std::string> RMDMac::RemoveOldLogs(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      regular = fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode);
    }
    if (regular && IsLogName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);

  // The names carry their start time, so the newest comes first.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return StartedEarlier(b, a); });
  while (names.size() > kKeptLogs) {
    if (unlink((folder + "/" + names.back()).c_str()) != 0) break;
    names.pop_back();
  }
  return names;
}

void RMDMac::Output(unsigned flags, const char* text) {
  TimedMutexGuard guard(mutex_);
  if ((flags & kRaw) != 0) {
    AppendLine(nullptr, text);
    return;
  }
  timeval now{};
  gettimeofday(&now, nullptr);
  const time_t seconds = now.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%04d.%02d.%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<int>(now.tv_usec / 1000));
  AppendLine(stamp, text);
}

void RMDMac::AppendLine(const char* stamp, const char* text) {
  if (enabled_ == 0) return;
  // A line logged from inside a write on this thread would recurse: drop it.
  if (nesting_ >= 1) return;
  ++nesting_;
  std::string line;
  if (stamp != nullptr) line = stamp;
  if (text != nullptr) line += text;
  line += "\r\n";
  // Reopened per line: nothing stays buffered, and a vanished file comes back.
  const int fd = open(filePath_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd >= 0) {
    if (lseek(fd, 0, SEEK_END) >= 0) WriteAll(fd, line.data(), line.size());
    close(fd);
  }
  --nesting_;
}

void RMDMac::DumpSystemInfo(const char* settingsKey, const char* settingsText) {
  DumpLines(settingsKey, ProcessArguments(), settingsText);
}

void RMDMac::DumpSystemInfo(const char* settingsKey, int argc, const char* const* argv,
                            const char* settingsText) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  DumpLines(settingsKey, args, settingsText);
}

void RMDMac::DumpLines(const char* settingsKey, const std::vector<std::string>& args,
                       const char* settingsText) {
  Printf(kRaw, "Mac OS (%s)", OperatingSystemText().c_str());
  Printf(kRaw, "Host=[%s], %i-bit", ProcessName().c_str(), static_cast<int>(sizeof(void*) * 8));
  Printf(kRaw, "%i", buildinfo::kBuildNumber);
  Output(kRaw, "args:");
  for (std::size_t i = 0; i < args.size(); ++i) {
    Printf(kRaw, "[%i]: %s", static_cast<int>(i), args[i].c_str());
  }
  Printf(kRaw, "CurrDir=[%s]", CurrentFolder().c_str());
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  const unsigned long long memory =
      (pages > 0 && pageSize > 0)
          ? static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize)
          : 0;
  Printf(kRaw, "Proc=%u(%u); Mem=%llu", static_cast<unsigned>(configured > 0 ? configured : 0),
         static_cast<unsigned>(online > 0 ? online : 0), memory);
  Printf(kRaw, "Bundle: ID=[%s], Vers=%i", buildinfo::kBundleId, buildinfo::kVersionNumber);
  Printf(kRaw, "DocDir: ID=[%s]", DocumentsFolder().c_str());
  if (settingsKey != nullptr) {
    Output(kRaw, "/--- User defaults");
    // Not through Printf: the settings text is not cut at the format buffer.
    const std::string stored = std::string("[") + (settingsText ? settingsText : "") + "]";
    Output(kRaw, stored.c_str());
    Output(kRaw, "---/");
  }
}
