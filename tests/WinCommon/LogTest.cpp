// The process log: file naming and pruning, line format, escaping and the
// start-up dump. Each test uses its own logger on a temporary folder; the
// process logger belongs to the test main.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "WinCommon/BuildInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/RMDMac.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at "\r\n"; fails the test on a text that does not end in one or
// that holds a bare line feed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text does not end in CR LF: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  return lines;
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

unsigned ModeBits(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The log file name for a start at t.
std::string LogNameAt(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "QEB_%Y%m%d_%H%M%S.log", &local);
  return text;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class CapturingLog : public CReleaseModeDebug {
 public:
  void Output(unsigned flags, const char* text) override {
    lastFlags = flags;
    lines.emplace_back(text);
  }
  unsigned lastFlags = 0;
  std::vector<std::string> lines;
};

// Layouts are checked by hand: GCC 12 warns about std::regex's own code
// (maybe-uninitialized in std::function) in optimised sanitizer builds.

// True when text has the layout of pattern: '#' a decimal digit, any other
// character itself.
bool Fits(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '#' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// A time-stamped line, "YYYY.MM.DD hh:mm:ss.mmm text": its local time (to
// the second) and its text.
struct Stamped {
  std::tm when{};
  std::string text;
};

std::optional<Stamped> ParseStamped(const std::string& line) {
  constexpr std::string_view kLayout = "####.##.## ##:##:##.### ";
  if (line.size() < kLayout.size() ||
      !Fits(std::string_view(line).substr(0, kLayout.size()), kLayout)) {
    return std::nullopt;
  }
  const auto field = [&line](std::size_t at, std::size_t n) {
    return std::stoi(line.substr(at, n));
  };
  Stamped s;
  s.when.tm_year = field(0, 4) - 1900;
  s.when.tm_mon = field(5, 2) - 1;
  s.when.tm_mday = field(8, 2);
  s.when.tm_hour = field(11, 2);
  s.when.tm_min = field(14, 2);
  s.when.tm_sec = field(17, 2);
  s.when.tm_isdst = -1;
  s.text = line.substr(kLayout.size());
  return s;
}

}  // namespace

// ---- Escaping and formatting of the logger interface ----

struct EscapeCase {
  const char* name;
  const char* text;
  std::size_t size;
  const char* expected;
};

class EscapeTextTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTextTest, RewritesNonPrintableBytes) {
  const EscapeCase& c = GetParam();
  std::vector<char> out(c.size + 8, '#');
  CReleaseModeDebug::EscapeText(c.text, out.data(), c.size);
  EXPECT_STREQ(out.data(), c.expected);
  for (std::size_t i = c.size; i < out.size(); ++i) {
    EXPECT_EQ(out[i], '#') << "written past the buffer at " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTextTest,
    testing::Values(EscapeCase{"Printable", "plain text ~!", 64, "plain text ~!"},
                    EscapeCase{"CrLfRunHasOneStop", "a\r\nb", 64, "a\\D\\A.b"},
                    EscapeCase{"BackslashDoubled", "x\\y", 64, "x\\\\y"},
                    EscapeCase{"OneDigitBelowSixteen", "\x01", 64, "\\1."},
                    EscapeCase{"DelAndHighBytes", "\x7f\x80\xff", 64, "\\7F\\80\\FF."},
                    EscapeCase{"SeparateRunsEachStop", "x\ty\tz", 64, "x\\9.y\\9.z"},
                    EscapeCase{"StopsWhenSevenBytesRemain", "abcdefgh", 8, "ab"},
                    EscapeCase{"EscapeNeedsTheSameRoom", "\r\r\r", 8, "\\D."},
                    EscapeCase{"TooSmallForAnything", "abc", 5, ""}),
    [](const testing::TestParamInfo<EscapeCase>& p) { return p.param.name; });

TEST(LoggerFormatTest, PrintfEscapesOnlyWithTheEscapeFlag) {
  CapturingLog log;
  log.Printf(CReleaseModeDebug::kEscape, "%s|%d", "a\r\nb\\", 7);
  log.Printf(0, "%s|%d", "a\r\nb\\", 7);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "a\\D\\A.b\\\\|7");
  EXPECT_EQ(log.lines[1], "a\r\nb\\|7");
}

TEST(LoggerFormatTest, PrintfCutsLongTextAtTheBuffer) {
  CapturingLog log;
  const std::string longText(40000, 'x');
  log.Printf(CReleaseModeDebug::kRaw, "%s", longText.c_str());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].size(), CReleaseModeDebug::kFormatBufferSize - 1);
  EXPECT_EQ(log.lastFlags, CReleaseModeDebug::kRaw);
}

TEST(LoggerFormatTest, PrintfNSDoublesPercentPairs) {
  struct Case {
    const char* argument;
    const char* expected;
  };
  const Case cases[] = {
      {"none", "50% of none"},
      {"a%%b", "50% of a%%%%b"},
      {"%%%", "50% of %%%%%"},
      {"%%%%", "50% of %%%%%%%%"},
  };
  for (const Case& c : cases) {
    CapturingLog log;
    log.PrintfNS(0, "%d%% of %s", 50, c.argument);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], c.expected) << c.argument;
  }
}

// ---- The file logger ----

class LogFileTest : public testing::Test {
 protected:
  std::string Folder() const { return dir_.Path().string(); }
  TempDir dir_;
};

TEST_F(LogFileTest, NamesTheFileAfterTheLocalStartTime) {
  RMDMac log;
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(log.OpenLogFile(Folder().c_str()));
  const std::time_t after = std::time(nullptr);

  const fs::path path(log.LogFilePath());
  EXPECT_EQ(path.parent_path(), dir_.Path());
  const std::string name = path.filename().string();
  EXPECT_TRUE(Fits(name, "QEB_########_######.log")) << name;
  EXPECT_GE(name, LogNameAt(before));
  EXPECT_LE(name, LogNameAt(after));
  EXPECT_EQ(Entries(dir_.Path()), std::set<std::string>{name});
  EXPECT_EQ(ReadFile(log.LogFilePath()), "");
}

TEST_F(LogFileTest, FileIsPrivateToTheUserAlsoWhenRecreated) {
  RMDMac log;
  ASSERT_TRUE(log.OpenLogFile(Folder().c_str()));
  EXPECT_EQ(ModeBits(log.LogFilePath()), 0600u);

  ASSERT_EQ(unlink(log.LogFilePath().c_str()), 0);
  log.Output(CReleaseModeDebug::kRaw, "after removal");
  EXPECT_EQ(ModeBits(log.LogFilePath()), 0600u);
  EXPECT_EQ(ReadFile(log.LogFilePath()), "after removal\r\n");
}

TEST_F(LogFileTest, LinesCarryLocalTimeStampsAndEndInCrLf) {
  RMDMac log;
  ASSERT_TRUE(log.OpenLogFile(Folder().c_str()));
  const std::time_t before = std::time(nullptr);
  log.Output(0, "first line");
  log.Output(CReleaseModeDebug::kRaw, "raw line");
  log.Printf(0, "n=%d", 5);
  log.PrintfNS(0, "%s", "100%%");
  const std::time_t after = std::time(nullptr);

  const std::vector<std::string> lines = Lines(ReadFile(log.LogFilePath()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "raw line");
  const char* texts[] = {"first line", nullptr, "n=5", "100%%%%"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (texts[i] == nullptr) continue;
    std::optional<Stamped> stamped = ParseStamped(lines[i]);
    ASSERT_TRUE(stamped) << lines[i];
    EXPECT_EQ(stamped->text, texts[i]);
    const std::time_t when = std::mktime(&stamped->when);
    EXPECT_GE(when, before - 1) << lines[i];
    EXPECT_LE(when, after + 1) << lines[i];
  }
}

TEST_F(LogFileTest, LinesBeforeOpeningAreDiscarded) {
  RMDMac log;
  log.Output(0, "too early");
  log.Printf(CReleaseModeDebug::kRaw, "%s", "also too early");
  EXPECT_TRUE(log.LogFilePath().empty());
  EXPECT_TRUE(Entries(dir_.Path()).empty());

  ASSERT_TRUE(log.OpenLogFile(Folder().c_str()));
  log.Output(CReleaseModeDebug::kRaw, "in time");
  EXPECT_EQ(ReadFile(log.LogFilePath()), "in time\r\n");
}

TEST_F(LogFileTest, LinesOfConcurrentThreadsNeverInterleave) {
  RMDMac log;
  ASSERT_TRUE(log.OpenLogFile(Folder().c_str()));
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      const std::string filler(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLinesEach; ++i) log.Printf(0, "t%d %d %s", t, i, filler.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> lines = Lines(ReadFile(log.LogFilePath()));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    const std::optional<Stamped> stamped = ParseStamped(line);
    ASSERT_TRUE(stamped) << line;
    // "tT N " and 300 times the thread's letter.
    const std::string& text = stamped->text;
    const std::size_t space = text.find(' ', 3);
    ASSERT_TRUE(space != std::string::npos && text.size() == space + 301) << text;
    const std::string key = text.substr(0, space);
    const char letter = text[space + 1];
    EXPECT_TRUE(Fits(key, "t# " + std::string(key.size() - 3, '#'))) << text;
    EXPECT_EQ(letter, 'a' + (text[1] - '0')) << text;
    EXPECT_EQ(text.substr(space + 1), std::string(300, letter)) << text;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesEach));
}

TEST_F(LogFileTest, RunsStartedInTheSameSecondEachGetTheirOwnLog) {
  // Another run's log of this very second is already there: this run must
  // not wait on that name nor end up without a log.
  const std::time_t now = std::time(nullptr);
  for (std::time_t t : {now, now + 1}) {
    std::ofstream(dir_.Path() / LogNameAt(t)) << "other run";
  }
  RMDMac log;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(log.OpenLogFile(Folder().c_str()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  const std::string name = fs::path(log.LogFilePath()).filename().string();
  EXPECT_TRUE(Fits(name, "QEB_########_######_002.log")) << name;
  log.Output(0, "mine");
  EXPECT_NE(ReadFile(log.LogFilePath()).find("mine"), std::string::npos);
  for (std::time_t t : {now, now + 1}) {
    const fs::path other = dir_.Path() / LogNameAt(t);
    if (fs::exists(other)) {
      EXPECT_EQ(ReadFile(other.string()), "other run");
    }
  }
}

TEST_F(LogFileTest, NamesOfManyRunsInOneSecondSortInTheOrderTheyStarted) {
  // Whether or not a second ends among them, each name sorts after the one
  // before it, and pruning keeps the newest.
  std::vector<std::string> names;
  for (int run = 0; run < 12; ++run) {
    RMDMac log;
    ASSERT_TRUE(log.OpenLogFile(Folder().c_str()));
    names.push_back(fs::path(log.LogFilePath()).filename().string());
  }
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_LT(names[i - 1], names[i]);
  EXPECT_EQ(Entries(dir_.Path()), std::set<std::string>(names.end() - 3, names.end()));
}

TEST_F(LogFileTest, RetriesUntilTheFileCanBeCreated) {
  // The folder appears only after the first attempts have failed.
  const std::string folder = (dir_.Path() / "late").string();
  std::thread maker([folder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    mkdir(folder.c_str(), 0700);
  });
  RMDMac log;
  const bool opened = log.OpenLogFile(folder.c_str());
  maker.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(fs::path(log.LogFilePath()).parent_path(), fs::path(folder));
  EXPECT_TRUE(fs::exists(log.LogFilePath()));
}

TEST_F(LogFileTest, GivesUpAfterSixAttemptsAndStaysDisabled) {
  const std::string folder = (dir_.Path() / "missing").string();
  RMDMac log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(log.OpenLogFile(folder.c_str()));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Five waits of 300 ms between the six attempts.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
  EXPECT_TRUE(log.LogFilePath().empty());

  mkdir(folder.c_str(), 0700);
  log.Output(0, "no log");
  EXPECT_TRUE(Entries(folder).empty());
}

struct PruneCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<std::string> links;
  std::set<std::string> kept;  // besides the new log
};

class PruneTest : public testing::TestWithParam<PruneCase> {};

TEST_P(PruneTest, KeepsTheTwoNewestEarlierLogs) {
  const PruneCase& c = GetParam();
  TempDir dir;
  for (const std::string& file : c.files) dir.Write(file, "old run\r\n");
  for (const std::string& folder : c.folders) fs::create_directory(dir.Path() / folder);
  for (const std::string& link : c.links) {
    fs::create_symlink(dir.Path() / c.files.front(), dir.Path() / link);
  }

  RMDMac log;
  ASSERT_TRUE(log.OpenLogFile(dir.Path().string().c_str()));
  std::set<std::string> expected = c.kept;
  expected.insert(fs::path(log.LogFilePath()).filename().string());
  EXPECT_EQ(Entries(dir.Path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PruneTest,
    testing::Values(PruneCase{"FourEarlierLogs",
                              {"QEB_20240101_000000.log", "QEB_20240102_000000.log",
                               "QEB_20240103_000000.log", "QEB_20240104_000000.log"},
                              {},
                              {},
                              {"QEB_20240103_000000.log", "QEB_20240104_000000.log"}},
                    PruneCase{"TwoEarlierLogsStay",
                              {"QEB_20240101_000000.log", "QEB_20240102_000000.log"},
                              {},
                              {},
                              {"QEB_20240101_000000.log", "QEB_20240102_000000.log"}},
                    // Names match and sort without regard to case: the lower-case name
                    // is the oldest even though 'q' sorts after 'Q' byte-wise.
                    PruneCase{"CaseInsensitivePrefixSuffixAndOrder",
                              {"qeb_20240101_000000.LOG", "QEB_20240102_000000.log",
                               "QEB_20240103_000000.log", "Qeb_20240104_000000.Log"},
                              {},
                              {},
                              {"QEB_20240103_000000.log", "Qeb_20240104_000000.Log"}},
                    // Names written before the number was zero-padded.
                    PruneCase{"SameSecondRunsByNumber",
                              {"QEB_20240101_120000.log", "QEB_20240101_120000_2.log",
                               "QEB_20240101_120000_9.log", "QEB_20240101_120000_10.log",
                               "QEB_20240101_120000_11.log"},
                              {},
                              {},
                              {"QEB_20240101_120000_10.log", "QEB_20240101_120000_11.log"}},
                    PruneCase{"ZeroPaddedAndPlainNumbersAndTheNextSecond",
                              {"QEB_20240101_120000_009.log", "QEB_20240101_120000_10.log",
                               "QEB_20240101_120000_011.log", "QEB_20240101_120001.log"},
                              {},
                              {},
                              {"QEB_20240101_120000_011.log", "QEB_20240101_120001.log"}},
                    PruneCase{"OtherNamesFoldersAndLinksAreKept",
                              {"QEB_20240101_000000.log", "QEB_20240102_000000.log",
                               "QEB_20240103_000000.log", "QEB_20240109_000000.log.bak",
                               "QEB_notes.txt", "other_20240109.log", "QEB_20240109_000000"},
                              {"QEB_20240108_000000.log"},
                              {"QEB_20240107_000000.log"},
                              {"QEB_20240102_000000.log", "QEB_20240103_000000.log",
                               "QEB_20240109_000000.log.bak", "QEB_notes.txt", "other_20240109.log",
                               "QEB_20240109_000000", "QEB_20240108_000000.log",
                               "QEB_20240107_000000.log"}}),
    [](const testing::TestParamInfo<PruneCase>& p) { return p.param.name; });

// ---- Folders ----

TEST(LogFolderTest, DefaultFolderFollowsXdgStateHome) {
  struct Case {
    const char* stateHome;  // null: unset
    const char* expected;
  };
  const Case cases[] = {
      {"/var/state", "/var/state/Falderon/QEBPlayer"},
      {nullptr, "/home/tester/.local/state/Falderon/QEBPlayer"},
      {"", "/home/tester/.local/state/Falderon/QEBPlayer"},
      {"relative/state", "/home/tester/.local/state/Falderon/QEBPlayer"},
  };
  ScopedEnv home("HOME", "/home/tester");
  for (const Case& c : cases) {
    ScopedEnv state("XDG_STATE_HOME", c.stateHome);
    EXPECT_EQ(RMDMac::DefaultFolder(), c.expected) << (c.stateHome ? c.stateHome : "(unset)");
  }
}

TEST(LogFolderTest, MakeFolderCreatesPrivateParents) {
  TempDir dir;
  const std::string nested = (dir.Path() / "a" / "b" / "c").string();
  ASSERT_TRUE(RMDMac::MakeFolder(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(ModeBits((dir.Path() / "a").string()), 0700u);
  EXPECT_EQ(ModeBits(nested), 0700u);
  EXPECT_TRUE(RMDMac::MakeFolder(nested));  // exists already

  const std::string file = dir.Write("plain", "x");
  EXPECT_FALSE(RMDMac::MakeFolder(file));
  EXPECT_FALSE(RMDMac::MakeFolder(file + "/below"));
  EXPECT_FALSE(RMDMac::MakeFolder(""));
}

TEST(LogFolderTest, ProcessLogWasOpenedInTheDefaultFolder) {
  const std::string& path = RMDMac::Instance().LogFilePath();
  ASSERT_FALSE(path.empty()) << "the test main could not open the process log";
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(RMDMac::DefaultFolder()));
  EXPECT_EQ(ModeBits(path), 0600u);
}

// ---- The start-up dump ----

class DumpTest : public LogFileTest {
 protected:
  std::vector<std::string> Dump(const std::function<void(RMDMac&)>& write) {
    RMDMac log;
    EXPECT_TRUE(log.OpenLogFile(Folder().c_str()));
    write(log);
    return Lines(ReadFile(log.LogFilePath()));
  }
};

TEST_F(DumpTest, WritesTheSystemFactsAsRawLines) {
  const char* argv[] = {"qebplayer", "--flag", "two words"};
  const std::vector<std::string> lines =
      Dump([&argv](RMDMac& log) { log.DumpSystemInfo("QAVSett", 3, argv, "Vol=5;Gain=2"); });
  ASSERT_EQ(lines.size(), 14u);

  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_TRUE(lines[0].starts_with("Mac OS (")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(std::string(" ") + names.release + ")")) << lines[0];
  EXPECT_EQ(lines[1], "Host=[test_WinCommon], 64-bit");
  EXPECT_EQ(lines[2], std::to_string(buildinfo::kBuildNumber));
  EXPECT_EQ(lines[3], "args:");
  EXPECT_EQ(lines[4], "[0]: qebplayer");
  EXPECT_EQ(lines[5], "[1]: --flag");
  EXPECT_EQ(lines[6], "[2]: two words");
  EXPECT_EQ(lines[7], "CurrDir=[" + fs::current_path().string() + "]");

  unsigned configured = 0;
  unsigned online = 0;
  unsigned long long memory = 0;
  int end = 0;
  ASSERT_EQ(
      std::sscanf(lines[8].c_str(), "Proc=%u(%u); Mem=%llu%n", &configured, &online, &memory, &end),
      3)
      << lines[8];
  EXPECT_EQ(static_cast<std::size_t>(end), lines[8].size()) << lines[8];
  EXPECT_GE(configured, 1u);
  EXPECT_GE(online, 1u);
  EXPECT_LE(online, configured);
  EXPECT_GT(memory, 1ull << 24);

  EXPECT_EQ(lines[9], std::string("Bundle: ID=[com.falderon.qebplayer], Vers=") +
                          std::to_string(buildinfo::kVersionNumber));
  EXPECT_TRUE(lines[10].starts_with("DocDir: ID=[/")) << lines[10];
  EXPECT_EQ(lines[11], "/--- User defaults");
  EXPECT_EQ(lines[12], "[Vol=5;Gain=2]");
  EXPECT_EQ(lines[13], "---/");
}

TEST_F(DumpTest, ReadsTheArgumentsOfThisProcessAndOmitsSettingsWithoutAKey) {
  const std::vector<std::string> lines =
      Dump([](RMDMac& log) { log.DumpSystemInfo(nullptr, "ignored"); });
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[3], "args:");
  EXPECT_TRUE(lines[4].starts_with("[0]: ")) << lines[4];
  EXPECT_TRUE(lines[4].ends_with("test_WinCommon")) << lines[4];
  EXPECT_TRUE(lines.back().starts_with("DocDir: ID=[")) << lines.back();
  for (const std::string& line : lines) EXPECT_FALSE(ParseStamped(line)) << line;
}

TEST_F(DumpTest, DocumentsFolderComesFromTheUserDirsFile) {
  TempDir home;
  fs::create_directory(home.Path() / ".config");
  ScopedEnv homeVar("HOME", home.Path().string().c_str());
  ScopedEnv configVar("XDG_CONFIG_HOME", nullptr);
  struct Case {
    const char* file;  // null: no user-dirs.dirs
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, home.Path().string() + "/Documents"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n",
       home.Path().string() + "/Papers"},
      {"XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n", "/srv/shared docs"},
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", home.Path().string() + "/Documents"},
  };
  for (const Case& c : cases) {
    const std::string userDirs = (home.Path() / ".config" / "user-dirs.dirs").string();
    if (c.file != nullptr) {
      home.Write(".config/user-dirs.dirs", c.file);
    } else {
      fs::remove(userDirs);
    }
    const std::vector<std::string> lines =
        Dump([](RMDMac& log) { log.DumpSystemInfo(nullptr, nullptr); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "DocDir: ID=[" + c.expected + "]") << (c.file ? c.file : "(none)");
    fs::remove_all(Folder());
    fs::create_directory(Folder());
  }
}
