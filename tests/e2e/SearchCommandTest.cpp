// qebplay search against the test VEX server on 127.0.0.1: the results as
// lines and as JSON, --open rendering the linked recording the same server
// serves (byte for byte what rendering a local copy gives), every server
// fault ending with its text within the time-out, and the password never
// in the settings file, a log line, an error text or the output.
//
// No keyring service is reachable here (no session bus): the password
// lives for the run only. The keyring itself is tested under a private
// D-Bus session (tests/search/keyring-test).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "e2e/ProgramRun.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"
#include "support/VexTestServer.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "clerk";
constexpr const char* kPassword = "Gavel-42-secret";
constexpr int kRunLimitSeconds = 90;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteRecording(const fs::path& path, double seconds, double hz) {
  RecordingWriter writer;
  writer.SetVersion(27, 0);
  RecordingSynth synth;
  synth.channels.push_back({{"Bench", {}, {}}, {}});
  synth.tones.push_back({hz, 0.0, seconds});
  synth.audio = true;
  synth.duration = seconds;
  std::string error;
  ASSERT_TRUE(synth.Apply(writer, &error)) << error;
  ASSERT_TRUE(writer.WriteFile(path.string(), &error)) << error;
}

// Environment variables changed for the children, put back afterwards.
class EnvGuard {
 public:
  void Set(const char* name, const std::string& value) {
    Keep(name);
    setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Keep(name);
    unsetenv(name);
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void Keep(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class SearchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VexTestServer::Script().empty()) GTEST_SKIP() << "python3 is not installed";
    fs::create_directories(Files());
    fs::create_directories(Scratch());
    WriteRecording(Files() / "hearing-a.ksf", 3.0, 440.0);
    WriteRecording(Files() / "hearing-b.ksf", 2.0, 660.0);
    server_.emplace(Files(),
                    std::vector<VexTestServer::Entry>{{"hearing-a.ksf",
                                                       "2021.03.04 10:00",
                                                       3,
                                                       {"Kane", "2021.03.04", "CR-12"},
                                                       false,
                                                       false,
                                                       ""},
                                                      {"hearing-b.ksf",
                                                       "2021.05.06 09:30",
                                                       2,
                                                       {"Okafor", "2021.05.06", "CV-7"},
                                                       false,
                                                       false,
                                                       ""}},
                    kUser, kPassword);
    ASSERT_TRUE(server_->Running()) << server_->Error();
    // Settings, logs and the keyring of the children: folders of this
    // test's own, and no session bus (so no keyring service).
    env_.Set("XDG_CONFIG_HOME", dir_.File("config"));
    env_.Set("XDG_STATE_HOME", dir_.File("state"));
    env_.Set("XDG_RUNTIME_DIR", dir_.File("runtime"));
    fs::create_directories(dir_.File("runtime"));
    env_.Unset("DBUS_SESSION_BUS_ADDRESS");
    env_.Unset("DISPLAY");
    passwordFile_ = dir_.Write("password", std::string(kPassword) + "\n");
  }

  fs::path Files() const { return dir_.Path() / "files"; }
  fs::path Scratch() const { return dir_.Path() / "scratch"; }
  std::string SettingsFile() const {
    return dir_.File("config") + "/Falderon/QEBPlayer/settings.conf";
  }

  ProgramResult Qeb(const std::vector<std::string>& args, const std::string& input = {}) {
    ProgramRun::Options options;
    options.input = input;
    options.timeoutSeconds = kRunLimitSeconds;
    ProgramResult r = ProgramRun::Run(QEBPLAY_PATH, args, Scratch(), options);
    outputs_.push_back(r.out + r.err);
    return r;
  }

  // search SITE with the password from standard input and more arguments.
  ProgramResult Search(const std::string& site, std::vector<std::string> more) {
    std::vector<std::string> args = {"search", server_->Url(site + "Search.htm"), "--user", kUser,
                                     "--password-stdin"};
    args.insert(args.end(), more.begin(), more.end());
    return Qeb(args, passwordFile_);
  }

  // The password in no output, no settings file and no log line.
  void ExpectPasswordNowhere() {
    for (const std::string& o : outputs_) EXPECT_EQ(o.find(kPassword), std::string::npos) << o;
    EXPECT_EQ(Slurp(SettingsFile()).find(kPassword), std::string::npos);
    int logs = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_.File("state"))) {
      if (!e.is_regular_file()) continue;
      ++logs;
      EXPECT_EQ(Slurp(e.path()).find(kPassword), std::string::npos) << e.path();
    }
    EXPECT_GT(logs, 0) << "the runs wrote logs";
  }

  TempDir dir_;
  EnvGuard env_;
  std::optional<VexTestServer> server_;
  std::string passwordFile_;
  std::vector<std::string> outputs_;
};

TEST_F(SearchCommandTest, ListsResultsAndOpensTheLinkedRecording) {
  ProgramResult r = Search("/vex/", {"--text", "kane"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "#\tJudge\tHearing\tCase number\tDate\tRecording\n"
            "1\tKane\t2021.03.04\tCR-12\t2021.03.04 10:00\thearing-a.ksf\n");
  EXPECT_NE(r.err.find("1 files found"), std::string::npos) << r.err;

  // A date range on the server's date field and a text field, by caption
  // and by number.
  r = Search("/vex/", {"--field", "hearing=2021.05.01..2021.05.31", "--field", "3=CV", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"fields\":[\"Judge\",\"Hearing\",\"Case number\"],\"overflow\":false,\"files\":["
            "{\"number\":1,\"name\":\"hearing-b.ksf\",\"date\":\"2021.05.06 09:30\","
            "\"duration\":2,\"values\":[\"Okafor\",\"2021.05.06\",\"CV-7\"]}]}\n");
  r = Search("/vex/", {"--date", "2020.01.01..2020.12.31"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("0 files found"), std::string::npos);

  // --open renders the recording the link points to, as a local copy renders.
  fs::copy_file(Files() / "hearing-b.ksf", Scratch() / "local.ksf");
  ASSERT_EQ(Qeb({"render", "local.ksf", "local.wav"}).status, 0);
  r = Search("/vex/", {"--text", "okafor", "--open", "1", "--render", "remote.wav"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.err.find("opening hearing-b.ksf from " + server_->Url("/vex/VEX_Files/hearing-b.ksf")),
      std::string::npos)
      << r.err;
  EXPECT_EQ(Slurp(Scratch() / "remote.wav"), Slurp(Scratch() / "local.wav"));
  EXPECT_GT(Slurp(Scratch() / "remote.wav").size(), 1000u);
  ExpectPasswordNowhere();
}

struct Fault {
  const char* what;
  const char* site;
  std::vector<std::string> args;
  bool wrongPassword;
  int status;
  const char* message;
};

class SearchFaults : public SearchCommandTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(SearchFaults, EndWithTheirText) {
  const Fault& f = GetParam();
  // Stalls end by the search time-out of the settings.
  ASSERT_EQ(Qeb({"settings", "set", "VEXTimeout", "2"}).status, 0);
  if (f.wrongPassword) passwordFile_ = dir_.Write("password", "not-the-password\n");
  const ProgramResult r = Search(f.site, f.args);
  EXPECT_EQ(r.status, f.status) << f.what << ": " << r.err;
  EXPECT_NE(r.err.find(f.message), std::string::npos) << f.what << ": " << r.err;
  EXPECT_EQ(r.out, "") << f.what;
  ExpectPasswordNowhere();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SearchFaults,
    ::testing::Values(
        Fault{"wrong password",
              "/vex/",
              {"--text", "x"},
              true,
              1,
              "VEX Error: Authentication failed. Check whether login and parrword are valid."},
        Fault{"401 always", "/locked/", {"--text", "x"}, false, 1, "Authentication failed."},
        Fault{"no parameter line",
              "/noparams/",
              {"--text", "x"},
              false,
              1,
              "Unexected server response."},
        Fault{"search CritErr",
              "/vex/",
              {"--text", "offline"},
              false,
              1,
              "VEX server returned error: Database is offline"},
        Fault{"search answer not JSON",
              "/badjson/",
              {"--text", "x"},
              false,
              1,
              "Unexected server response."},
        Fault{"stalled search",
              "/stall/",
              {"--text", "kane"},
              false,
              1,
              "The VEX server did not answer within 2 seconds."},
        Fault{"field separator",
              "/vex/",
              {"--text", "a[9G2OXAXSSL]Srch.1=x"},
              false,
              1,
              "contains \"[9G2OXAXSSL]\""},
        Fault{"no such result",
              "/vex/",
              {"--text", "kane", "--open", "5"},
              false,
              1,
              "there is no result 5: 1 files found"},
        Fault{"unknown field",
              "/vex/",
              {"--field", "Bailiff=x"},
              false,
              2,
              "no case field Bailiff; its fields: Judge, Hearing (date), Case number"},
        Fault{"bad date",
              "/vex/",
              {"--date", "2021-03-04"},
              false,
              2,
              "Invalid date: \"2021-03-04\""}));

TEST_F(SearchCommandTest, PasswordNeverFromTheCommandLine) {
  ProgramResult r = Qeb({"search", server_->Url("/vex/Search.htm"), "--user", kUser, "--password",
                         kPassword, "--text", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--password is not taken"), std::string::npos) << r.err;
  // No terminal and nothing stored: it says how to give one.
  r = Qeb({"search", server_->Url("/vex/Search.htm"), "--user", kUser, "--text", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--password-stdin"), std::string::npos) << r.err;
  r = Qeb({"settings", "set", "VEXPsw", kPassword});
  EXPECT_EQ(r.status, 1);
}

TEST_F(SearchCommandTest, OlderSettingsPasswordLeavesTheTextAtFirstLoad) {
  const std::string url = server_->Url("/vex/Search.htm");
  fs::create_directories(fs::path(SettingsFile()).parent_path());
  {
    std::ofstream out(SettingsFile());
    out << "QAVSett=(VEXURL=" << url << ",VEXUsr=clerk,VEXPsw=" << kPassword << ")\n";
  }
  ASSERT_NE(Slurp(SettingsFile()).find(kPassword), std::string::npos);
  // No keyring here: the password moves to this run's memory, and the
  // search still gets it.
  // The user is the settings' own for their server.
  const ProgramResult r = Qeb({"search", url, "--text", "kane"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("hearing-a.ksf"), std::string::npos);
  const std::string text = Slurp(SettingsFile());
  EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_NE(text.find("VEXPsw=,"), std::string::npos) << text;
  ExpectPasswordNowhere();
}

}  // namespace
