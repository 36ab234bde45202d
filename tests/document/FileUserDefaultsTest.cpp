// The settings store on disk: where it lives, how it is replaced, and that a
// damaged store is reported, ignored and left alone.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "WinCommon/COneErrInfo.h"
#include "document/SettingsHome.h"
#include "platform/FileUserDefaults.h"
#include "support/RecordingLog.h"

namespace {

// Lists the names directly inside a folder in the iterator's unspecified order; each test compares
// against a single name, so a lone "settings.conf" shows a flush left no temporary file behind.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

// Keeps only the permission bits (07777 adds setuid, setgid and sticky to rwx) so results compare
// with 0600 or 0700; a failed stat is a non-fatal failure and yields 0 from the zeroed struct.
unsigned Mode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The same inode means the file was left alone or rewritten in place; a new one means another file
// was renamed over the path.
ino_t Inode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

class FileUserDefaultsTest : public SettingsHome {
 protected:
  // Writes a store behind FileUserDefaults's back, in binary mode so CR and NUL bytes reach the
  // disk unchanged.
  void WriteStore(const std::string& text) {
    std::filesystem::create_directories(ConfigFolder());
    std::ofstream(StorePath(), std::ios::binary) << text;
  }
  RecordingLog log_;
};

TEST_F(FileUserDefaultsTest, LivesUnderTheConfigurationFolder) {
  EXPECT_EQ(FileUserDefaults::DefaultPath(), StorePath());
  // A relative XDG_CONFIG_HOME must be disregarded, so the path falls back to the home folder's
  // .config.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(FileUserDefaults::DefaultPath(),
            dir_.File("home") + "/.config/Falderon/QEBPlayer/settings.conf");
}

TEST_F(FileUserDefaultsTest, FirstFlushCreatesPrivateFoldersAndFile) {
  FileUserDefaults store(StorePath(), &log_);
  EXPECT_EQ(store.LoadState(), FileUserDefaults::State::kMissing);
  EXPECT_FALSE(store.Get("QAVSett"));
  EXPECT_TRUE(store.Flush(nullptr));  // nothing set: nothing written
  // Not even the folders are made, so a store that was only read leaves the disk as it was.
  EXPECT_FALSE(std::filesystem::exists(ConfigFolder()));

  // The explicit length of 25 keeps the embedded NUL: 14 bytes of the parenthesised text, LF,
  // "line2", CR, NUL and "end".
  const std::string value = std::string("(A=1,T=100%\\S)\nline2\r\0end", 25);
  store.Set("QAVSett", value);
  store.Set("Other.key-2", "");
  COneErrInfo err;
  ASSERT_TRUE(store.Flush(&err)) << err.GetReport();
  EXPECT_EQ(Mode(StorePath()), 0600u);
  EXPECT_EQ(Mode(ConfigFolder()), 0700u);
  EXPECT_EQ(Mode(dir_.File("config") + "/Falderon"), 0700u);
  EXPECT_EQ(FolderEntries(ConfigFolder()), std::vector<std::string>{"settings.conf"});

  const std::string text = Slurp(StorePath());
  // Each value stays on one line: '%' becomes %25, LF %0A, CR %0D and NUL %00, while the backslash
  // and parentheses are kept.
  EXPECT_NE(text.find("QAVSett=(A=1,T=100%25\\S)%0Aline2%0D%00end\n"), std::string::npos) << text;
  FileUserDefaults again(StorePath(), &log_);
  EXPECT_EQ(again.LoadState(), FileUserDefaults::State::kLoaded);
  EXPECT_EQ(again.Get("QAVSett"), value);
  EXPECT_EQ(again.Get("Other.key-2"), "");
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(FileUserDefaultsTest, ReplacesTheFileAsAWholeAndOnlyOnChange) {
  WriteStore("# kept by hand\nQAVSett=(Vers=1.0)\n");
  chmod(StorePath().c_str(), 0644);
  const ino_t before = Inode(StorePath());

  FileUserDefaults store(StorePath(), &log_);
  ASSERT_EQ(store.Get("QAVSett"), "(Vers=1.0)");
  // An equal value is no change, so the flush must not touch the file, which the unchanged inode
  // below proves.
  store.Set("QAVSett", "(Vers=1.0)");  // the same value
  ASSERT_TRUE(store.Flush(nullptr));
  EXPECT_EQ(Inode(StorePath()), before);

  store.Set("QAVSett", "(Vers=2.0)");
  ASSERT_TRUE(store.Flush(nullptr));
  EXPECT_NE(Inode(StorePath()), before);  // a new file renamed over the old one
  // The replacement gets 0600 even though the old file was 0644.
  EXPECT_EQ(Mode(StorePath()), 0600u);
  EXPECT_EQ(FolderEntries(ConfigFolder()), std::vector<std::string>{"settings.conf"});
  EXPECT_EQ(FileUserDefaults(StorePath(), &log_).Get("QAVSett"), "(Vers=2.0)");
}

TEST_F(FileUserDefaultsTest, WritesThroughASymbolicLink) {
  std::filesystem::create_directories(ConfigFolder());
  const std::string real = dir_.File("dotfiles-settings.conf");
  std::ofstream(real) << "QAVSett=(Vers=1.0)\n";
  std::filesystem::create_symlink(real, StorePath());

  FileUserDefaults store(StorePath(), &log_);
  store.Set("QAVSett", "(Vers=3.0)");
  ASSERT_TRUE(store.Flush(nullptr));
  // Flushing through a link must keep the link and put the new content into its target.
  EXPECT_TRUE(std::filesystem::is_symlink(StorePath()));
  EXPECT_EQ(Slurp(real).find("QAVSett=(Vers=3.0)") != std::string::npos, true);
}

TEST_F(FileUserDefaultsTest, FailedWriteKeepsTheOldFileAndReports) {
  // A file where the folder should be: the folders cannot be made.
  std::filesystem::create_directories(dir_.File("config"));
  // A plain file named Falderon blocks the folder path, so creating the folders fails.
  std::ofstream(dir_.File("config") + "/Falderon") << "not a folder";
  FileUserDefaults store(StorePath(), &log_);
  store.Set("QAVSett", "(Vers=1.0)");
  COneErrInfo err;
  // With an error object the failure is returned as false and described in it; without one, the
  // same failure is thrown as COneErrInfo.
  EXPECT_FALSE(store.Flush(&err));
  EXPECT_EQ(err.kind, kErrKindSystem);
  EXPECT_EQ(err.GetText(), "The settings could not be saved.");
  EXPECT_THROW(store.Flush(nullptr), COneErrInfo);
  EXPECT_EQ(Slurp(dir_.File("config") + "/Falderon"), "not a folder");
}

struct DamageCase {
  const char* name;
  std::string text;
};

class DamagedStore : public FileUserDefaultsTest,
                     public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedStore, IsLoggedIgnoredAndLeftAlone) {
  // A store that fails to parse is rejected whole, so NoEquals's valid first line is not served
  // either; a flush with no changes keeps the damaged bytes, and only a real change replaces them.
  WriteStore(GetParam().text);
  FileUserDefaults store(StorePath(), &log_);
  EXPECT_EQ(store.LoadState(), FileUserDefaults::State::kDamaged);
  EXPECT_FALSE(store.Get("QAVSett"));
  EXPECT_EQ(log_.Count("!!!User defaults [" + StorePath() + "] damaged"), 1);
  ASSERT_TRUE(store.Flush(nullptr));
  EXPECT_EQ(Slurp(StorePath()), GetParam().text);

  store.Set("QAVSett", "(Vers=1.0)");  // the user changed a setting
  ASSERT_TRUE(store.Flush(nullptr));
  EXPECT_EQ(FileUserDefaults(StorePath(), &log_).Get("QAVSett"), "(Vers=1.0)");
}

// Each case name becomes the test's suffix. NulByte is 15 bytes: 13 of text, the NUL and the LF;
// KeyTwice shows that a repeated key also damages the store.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedStore,
    ::testing::Values(DamageCase{"NoEquals", "QAVSett=(A=1)\ngarbage line\n"},
                      DamageCase{"BadKey", "QAV Sett=(A=1)\n"},
                      DamageCase{"BadEscape", "QAVSett=100%\n"},
                      DamageCase{"KeyTwice", "QAVSett=(A=1)\nQAVSett=(A=2)\n"},
                      DamageCase{"NulByte", std::string("QAVSett=(A=1)\0\n", 15)}),
    [](const ::testing::TestParamInfo<DamageCase>& param) { return param.param.name; });

TEST_F(FileUserDefaultsTest, AFolderInPlaceOfTheFileIsDamagedToo) {
  std::filesystem::create_directories(StorePath());
  FileUserDefaults store(StorePath(), &log_);
  EXPECT_EQ(store.LoadState(), FileUserDefaults::State::kDamaged);
  EXPECT_EQ(store.DamageReason(), "not a regular file");
  EXPECT_EQ(log_.Count("!!!"), 1);
}

TEST_F(FileUserDefaultsTest, CommentsBlankLinesAndCrLfAreAccepted) {
  // Comments, blank lines and CRLF ends are skipped, and escape digits may be lower case (%0d) as
  // well as upper (%0A).
  WriteStore("# comment\r\n\r\nQAVSett=(A=1)\r\nX=a%0d%0Ab\n");
  FileUserDefaults store(StorePath(), &log_);
  EXPECT_EQ(store.LoadState(), FileUserDefaults::State::kLoaded);
  EXPECT_EQ(store.Get("QAVSett"), "(A=1)");
  EXPECT_EQ(store.Get("X"), "a\r\nb");
}

}  // namespace
