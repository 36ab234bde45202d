// Every qebplay command told something wrong, as a new user would: each
// wrong argument is named with what is allowed (exit status 2), and a file
// that cannot be used, a folder in its place among them, says so (exit
// status 1). Nothing reaches standard output.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/AnnotationFixture.h"

namespace {

constexpr const char* kRecording = R"({"version": {"major": 24, "minor": 0},
  "audio": {"duration": 5},
  "bookmarks": [{"kind": "note", "id": 2, "at": 2, "note": "two"}]})";

struct BadArguments {
  const char* name;
  std::vector<std::string> args;  // FILE: the recording, DIR: a folder
  int status;
  const char* message;
};

const BadArguments kCases[] = {
    {"UnknownCommand", {"frobnicate"}, 2, "unknown command frobnicate"},

    {"InfoWithoutFile", {"info"}, 2, "qebplay info: no file given"},
    {"InfoTwoFiles",
     {"info", "FILE", "other.ksf"},
     2,
     "unexpected argument other.ksf: info takes one FILE"},
    {"InfoUnknownOption", {"info", "FILE", "--jsn"}, 2, "qebplay info: unknown option --jsn"},
    {"InfoOfAFolder", {"info", "DIR"}, 1, "DIR is a folder, not a recording"},
    {"InfoOfAMissingFile", {"info", "missing.ksf"}, 1, "missing.ksf: No such file or directory"},

    {"PlaySpeedTooHigh",
     {"play", "FILE", "--speed", "10"},
     2,
     "--speed 10 is not allowed: a speed from 0.3 to 3.0"},
    {"PlaySpeedWithoutValue",
     {"play", "FILE", "--speed"},
     2,
     "--speed needs a value: a speed from 0.3 to 3.0"},
    {"PlayNegativeFrom",
     {"play", "FILE", "--from", "-5"},
     2,
     "--from -5 is not allowed: seconds from 0 to the end of the recording"},
    {"PlayFromPastTheEnd",
     {"play", "FILE", "--output", "null", "--from", "1e308"},
     1,
     "--from 1e308 is at or past the end of the recording (5.000 s)"},
    {"PlayNoiseTooHigh",
     {"play", "FILE", "--noise", "2"},
     2,
     "--noise 2 is not allowed: a noise reduction level from 0 to 1"},
    {"PlayToneTooLow",
     {"play", "FILE", "--tone", "-20"},
     2,
     "--tone -20 is not allowed: a tone in dB from -12 to 12"},
    {"PlayUnknownOutput",
     {"play", "FILE", "--output", "speakers"},
     2,
     "--output speakers is not allowed: pulse, null or wav:PATH"},
    {"PlayWavWithoutPath",
     {"play", "FILE", "--output", "wav:"},
     2,
     "--output wav: is not allowed: pulse, null or wav:PATH"},
    {"PlayEmptyDevice",
     {"play", "FILE", "--device", ""},
     2,
     "--device \"\" is not allowed: a device name as qebplay devices lists it"},
    {"PlayTwoFiles",
     {"play", "FILE", "other.ksf"},
     2,
     "unexpected argument other.ksf: play takes one FILE"},
    {"PlayFolder", {"play", "DIR", "--output", "null"}, 1, "DIR is a folder, not a recording"},
    {"PlayIntoAFolder",
     {"play", "FILE", "--output", "wav:DIR"},
     1,
     "DIR is a folder, not a WAV file to write"},

    {"RenderSpeedTooHigh",
     {"render", "FILE", "out.wav", "--speed", "10"},
     2,
     "--speed 10 is not allowed: a speed from 0.3 to 3.0"},
    {"RenderNegativeFrom",
     {"render", "FILE", "out.wav", "--from", "-5"},
     2,
     "--from -5 is not allowed: seconds from 0 to the end of the recording"},
    {"RenderFromPastTheEnd",
     {"render", "FILE", "out.wav", "--from", "1e308"},
     1,
     "--from 1e308 is at or past the end of the recording (0:05.000)"},
    {"RenderToNotANumber",
     {"render", "FILE", "out.wav", "--to", "end"},
     2,
     "--to end is not allowed: seconds from 0 to the end of the recording"},
    {"RenderSoloOutOfRange",
     {"render", "FILE", "out.wav", "--solo", "99"},
     2,
     "--solo 99 is not allowed: a channel from 1 to 32"},
    {"RenderGainWithoutLevel",
     {"render", "FILE", "out.wav", "--gain", "3"},
     2,
     "--gain 3 is not allowed: CH=G, a channel from 1 to 32 and a level from 0 to 8"},
    {"RenderGainWithoutValue",
     {"render", "FILE", "out.wav", "--gain"},
     2,
     "--gain needs a value: CH=G"},
    {"RenderExtraWord",
     {"render", "FILE", "out.wav", "more.wav"},
     2,
     "unexpected argument more.wav: only FILE and OUT.wav are taken"},
    {"RenderFolder", {"render", "DIR", "out.wav"}, 1, "DIR is a folder, not a recording"},
    {"RenderIntoAFolder", {"render", "FILE", "DIR"}, 1, "DIR is a folder, not a WAV file to write"},

    {"NotesUnknownFlag",
     {"notes", "FILE", "out.txt", "--flags", "128"},
     2,
     "--flags 128 is not allowed: a sum of 1 (notes), 2 (private notes)"},
    {"NotesFlagsWithoutValue", {"notes", "FILE", "out.txt", "--flags"}, 2, "--flags needs a value"},
    {"NotesIntoAFolder", {"notes", "FILE", "DIR"}, 1, "DIR is a folder, not a text file to write"},
    {"NotesOfAFolder", {"notes", "DIR", "out.txt"}, 1, "DIR is a folder, not a recording"},

    {"ImportFromAFolder", {"import", "FILE", "DIR"}, 1, "DIR is a folder, not a bookmark file"},
    {"ImportIntoAFolder", {"import", "DIR", "marks.qbk"}, 1, "DIR is a folder, not a recording"},
    {"ImportWithoutBookmarkFile",
     {"import", "FILE"},
     2,
     "a recording and a bookmark file are needed"},

    {"BookmarkAtPastTheEnd",
     {"bookmark", "add", "FILE", "--at", "1e308"},
     1,
     "--at 1e308 lies past the end of the recording (5.000 s)"},
    {"BookmarkToPastTheEnd",
     {"bookmark", "move", "FILE", "2", "--to", "1e308"},
     1,
     "--to 1e308 lies past the end of the recording (5.000 s)"},
    {"BookmarkNegativeAt",
     {"bookmark", "add", "FILE", "--at", "-3"},
     2,
     "--at -3 is not allowed: seconds from 0 to the end of the recording"},
    {"BookmarkAtWithoutValue",
     {"bookmark", "add", "FILE", "--at"},
     2,
     "--at needs a value: seconds from 0"},
    {"BookmarkBadId",
     {"bookmark", "delete", "FILE", "two"},
     2,
     "ID two is not allowed: a bookmark id as qebplay info prints it"},
    {"BookmarkUnknownAction",
     {"bookmark", "remove", "FILE", "2"},
     2,
     "unknown action remove: add, move, delete or set"},
    {"BookmarkExtraWord",
     {"bookmark", "delete", "FILE", "2", "3"},
     2,
     "unexpected argument 3: delete takes FILE and ID"},
    {"BookmarkInAFolder", {"bookmark", "add", "DIR", "--at", "1"}, 1, "DIR is a folder"},

    {"CaseNoteUnknownAction",
     {"casenote", "clear", "FILE"},
     2,
     "unknown action clear: the action is set"},
    {"CaseNoteUnquotedText",
     {"casenote", "set", "FILE", "two", "words"},
     2,
     "unexpected argument words: set takes FILE and TEXT"},
    {"CaseNoteInAFolder", {"casenote", "set", "DIR", "x"}, 1, "DIR is a folder, not a recording"},

    {"SettingsUnknownAction", {"settings", "reset"}, 2, "unknown action reset: show, get or set"},
    {"SettingsGetWithoutKey", {"settings", "get"}, 2, "get takes one KEY"},

    {"DevicesOfAWavFile",
     {"devices", "--output", "wav:x.wav"},
     2,
     "--output wav:x.wav is not allowed: pulse or null"},
    {"DevicesOutputWithoutValue",
     {"devices", "--output"},
     2,
     "--output needs a value: pulse or null"},
};

class BadArgumentsTest : public AnnotationFixture,
                         public ::testing::WithParamInterface<BadArguments> {
 protected:
  // The stored settings that play and settings read are this test's own.
  void SetUp() override {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_ = v;
    setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_P(BadArgumentsTest, NameTheArgumentAndWhatIsAllowed) {
  const std::string path = Synth(kRecording);
  std::filesystem::create_directory(dir_.Path() / "DIR");
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args) {
    if (a == "FILE") a = path;
  }
  const ProgramResult r = Qeb(args);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, BadArgumentsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadArguments>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
