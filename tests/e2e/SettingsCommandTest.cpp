// `qebplay settings`: the store the application reads is changed through the
// settings record's checks. Every run gets its own configuration folder
// through XDG_CONFIG_HOME (the child inherits this process's environment).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/ProgramRun.h"
#include "support/TempDir.h"

namespace {

class SettingsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the caller's value before overriding it, so TearDown can put it back; when the
    // variable was unset, saved_ stays empty and TearDown unsets it instead.
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_ = v;
    // Every child started by Settings inherits this value, so its store lands under this test's
    // TempDir. The folder is not made here: the first set creates it, as SetThenGet checks through
    // stat.
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
  }
  // TearDown runs even after a failed ASSERT, so later tests in the same process see the
  // environment as it was.
  void TearDown() override {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

  // Puts "settings" in front so that the table rows give only the action and its arguments; the
  // child runs in dir_.Path() with the overridden XDG_CONFIG_HOME.
  ProgramResult Settings(std::vector<std::string> args) {
    args.insert(args.begin(), "settings");
    return ProgramRun::Run(QEBPLAY_PATH, args, dir_.Path());
  }
  std::string Folder() const { return dir_.File("config") + "/Falderon/QEBPlayer"; }
  std::string Store() const { return Folder() + "/settings.conf"; }
  // Gives an empty string when the file cannot be opened, since nothing is streamed; the VEXPsw
  // check relies on this when there is no store.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir_;

 private:
  // nullopt means XDG_CONFIG_HOME was unset before the test.
  std::optional<std::string> saved_;
};

TEST_F(SettingsCommandTest, SetThenGetThroughThePrivateStore) {
  ProgramResult r = Settings({"set", "CurrStep", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = Settings({"get", "CurrStep"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "7\n");

  // Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits, so 0600
  // means owner read and write with nothing else.
  struct stat info {};
  ASSERT_EQ(stat(Store().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::vector<std::string> names;
  // The folder must hold only the store: no temporary or backup file left beside it after the
  // write.
  for (const auto& e : std::filesystem::directory_iterator(Folder())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"settings.conf"});
  // The store is one QAVSett=(...) line with Vers first. Commas on both sides of CurrStep=7 show a
  // whole entry, not the tail of a longer key or value.
  EXPECT_NE(Slurp(Store()).find("QAVSett=(Vers=1.0,"), std::string::npos);
  EXPECT_NE(Slurp(Store()).find(",CurrStep=7,"), std::string::npos);

  // The leading "-" must be read as the value, not as an option.
  r = Settings({"set", "ToneDB", "-3.5"});  // a value that starts with "-"
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Settings({"get", "ToneDB"}).out, "-3.5\n");
  EXPECT_EQ(Settings({"get", "CurrStep"}).out, "7\n");
  ASSERT_EQ(Settings({"set", "PlayDev", "Built-in Audio Analog Stereo"}).status, 0);
  EXPECT_EQ(Settings({"get", "PlayDev"}).out, "Built-in Audio Analog Stereo\n");
  // An empty value clears the setting; get then prints just the newline.
  ASSERT_EQ(Settings({"set", "CurrStep", ""}).status, 0);  // back to no value
  EXPECT_EQ(Settings({"get", "CurrStep"}).out, "\n");
}

// One refused command: name is used as the test-name suffix by the lambda below, args follow
// "settings", status is the exit code and message must appear in stderr.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* message;
};

class SettingsRefusal : public SettingsCommandTest,
                        public ::testing::WithParamInterface<Refusal> {};

TEST_P(SettingsRefusal, ExitsWithTheReasonAndLeavesTheStore) {
  // Seeds the store so that it exists, then compares it byte for byte after the refused command.
  ASSERT_EQ(Settings({"set", "CurrStep", "10"}).status, 0);
  const std::string before = Slurp(Store());
  const ProgramResult r = Settings(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Slurp(Store()), before);
}

// Exit status 1 marks a refused value or unknown key, 2 a malformed command line, as the rows
// show.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsRefusal,
    ::testing::Values(
        Refusal{"OutOfRange",
                {"set", "StepSpeedMore", "2.0"},
                1,
                "StepSpeedMore 2.0 refused: the allowed range is 0.01 to 1.0"},
        Refusal{"NormalSpeed",
                {"set", "LastUbnormSpeed", "1"},
                1,
                "LastUbnormSpeed 1 refused: the allowed range is 0.3 to 3.0, other than 1.0"},
        Refusal{"TempoQuality", {"set", "TempoQuality", "5"}, 1, "the allowed range is 0 or 1"},
        Refusal{"NotANumber", {"set", "CurrStep", "7s"}, 1, "it must be a number"},
        Refusal{"NotAnInteger", {"set", "BmColor", "1.5"}, 1, "it must be an integer"},
        Refusal{"List", {"set", "ChannelLevels", "1"}, 1, "ChannelLevels is a list"},
        Refusal{"UnknownSet", {"set", "CurStep", "7"}, 1, "unknown setting CurStep"},
        Refusal{"UnknownGet", {"get", "NoSuchKey"}, 1, "unknown setting NoSuchKey"},
        Refusal{"MissingValue", {"set", "CurrStep"}, 2, "usage: qebplay settings"},
        Refusal{"UnknownAction", {"reset"}, 2, "unknown action reset"}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return param.param.name; });

// The key-value line has no Vers entry and is followed by a stray line. show warns, prints
// defaults (empty CurrStep, StepSpeedMore 0.5) and leaves the file as it was.
TEST_F(SettingsCommandTest, DamagedStoreIsReadAsDefaultsAndKeptUntilASet) {
  std::filesystem::create_directories(Folder());
  const std::string damaged = "QAVSett=(CurrStep=30)\nnot a key-value line\n";
  std::ofstream(Store()) << damaged;
  ProgramResult r = Settings({"show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
  // The newlines on both sides make the match a whole line.
  EXPECT_NE(r.out.find("\nCurrStep=\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nStepSpeedMore=0.5\n"), std::string::npos);
  EXPECT_EQ(Slurp(Store()), damaged);

  ASSERT_EQ(Settings({"set", "CurrStep", "12"}).status, 0);
  r = Settings({"show"});
  // After the set has rewritten the store, show reads it without the warning.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\nCurrStep=12\n"), std::string::npos) << r.out;
  // The server password is never taken from the command line nor written.
  r = Settings({"set", "VEXPsw", "secret"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kept in the keyring"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(Store()).find("secret"), std::string::npos);
}

}  // namespace
