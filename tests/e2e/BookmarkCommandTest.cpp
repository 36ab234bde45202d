// The qebplay commands that change a recording keep the rules of the
// player's bookmark list: nothing into a seal area, markers neither moved
// nor deleted, texts only where the kind has them; a refused edit or a
// read-only recording leaves the file as it was. And the demo hearing.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/AnnotationFixture.h"

namespace {

// Ids by sequence number (markers carry their kind in the top four bits).
constexpr const char* kRecording = R"({"version": {"major": 24, "minor": 0},
  "audio": {"duration": 30},
  "bookmarks": [
    {"kind": "startRecording", "id": 1, "at": 0, "clock": "2024-03-01 09:00:00"},
    {"kind": "note", "id": 2, "at": 2, "note": "two"},
    {"kind": "docketNote", "id": 3, "at": 6, "note": "Judge: Smith\r\n"},
    {"kind": "beginSeal", "id": 4, "at": 8}, {"kind": "endSeal", "id": 5, "at": 10},
    {"kind": "attachedFile", "id": 6, "at": 17, "name": "a.txt", "text": "A"}
  ]})";

std::string Id(std::uint32_t kind, std::uint32_t sequence) {
  return std::to_string(kind << 28 | sequence);
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;  // "FILE" stands for the recording
  int status;
  const char* message;
};

class BookmarkCommandTest : public AnnotationFixture {
 protected:
  ProgramResult Run(std::vector<std::string> args, const std::string& path) {
    for (std::string& a : args) {
      if (a == "FILE") a = path;
    }
    return Qeb(args);
  }
};

TEST_F(BookmarkCommandTest, RefusedEditsLeaveTheRecordingAsItWas) {
  const std::string path = Synth(kRecording);
  const std::vector<std::uint8_t> bytes = Bytes(path);
  const Refusal refusals[] = {
      {"AddIntoSealArea",
       {"bookmark", "add", "FILE", "--at", "9"},
       1,
       "You cannot add a bookmark to a seal area."},
      // 10.46 s counts as second 10, the seal area's end, which is included.
      {"AddAtTheSealAreasEnd",
       {"bookmark", "add", "FILE", "--at", "10.46"},
       1,
       "You cannot add a bookmark to a seal area."},
      {"MoveIntoSealArea",
       {"bookmark", "move", "FILE", "2", "--to", "8"},
       1,
       "You cannot reposition a bookmark to a seal area."},
      {"MoveMarker",
       {"bookmark", "move", "FILE", Id(1, 1), "--to", "3"},
       1,
       "only notes and docket notes are repositioned"},
      {"DeleteSealMarker",
       {"bookmark", "delete", "FILE", Id(7, 5)},
       1,
       "only notes and docket notes are deleted"},
      {"DeleteAttachment",
       {"bookmark", "delete", "FILE", Id(10, 6)},
       1,
       "only notes and docket notes are deleted"},
      {"SpeakerOfDocketNote",
       {"bookmark", "set", "FILE", Id(5, 3), "--speaker", "x"},
       1,
       "only notes have a private note and a speaker"},
      {"NoteOfMarker", {"bookmark", "set", "FILE", Id(1, 1), "--note", "x"}, 1, "cannot be edited"},
      {"UnknownId", {"bookmark", "delete", "FILE", "99"}, 1, "no bookmark 99"},
      {"PastTheEnd", {"bookmark", "add", "FILE", "--at", "31"}, 1, "past the end"},
      {"BadColour", {"bookmark", "add", "FILE", "--at", "3", "--color", "red"}, 2, "RRGGBB"},
      {"MoveWithoutPlace", {"bookmark", "move", "FILE", "2"}, 2, "--to SECONDS is needed"},
      {"ControlCharacter", {"bookmark", "set", "FILE", "2", "--note", "a\x01z"}, 2, "UTF-8"},
      {"BrokenUtf8", {"casenote", "set", "FILE", "caf\xC3"}, 2, "UTF-8"},
      {"NoAction", {"bookmark", "FILE"}, 2, "unknown action"},
  };
  for (const Refusal& r : refusals) {
    const ProgramResult run = Run(r.args, path);
    EXPECT_EQ(run.status, r.status) << r.name << ": " << run.err;
    EXPECT_NE(run.err.find(r.message), std::string::npos) << r.name << ": " << run.err;
    EXPECT_EQ(Bytes(path), bytes) << r.name;
  }
}

TEST_F(BookmarkCommandTest, AllowedEditsAreSaved) {
  const std::string path = Synth(kRecording);
  const std::vector<std::vector<std::string>> edits{
      // 10.6 s counts as second 11, past the seal area's end.
      {"bookmark", "add", "FILE", "--at", "10.6", "--note", "after"},
      {"bookmark", "set", "FILE", Id(10, 6), "--note", "exhibit"},
      {"bookmark", "set", "FILE", Id(1, 1), "--color", "102030"},
      {"bookmark", "set", "FILE", Id(5, 3), "--note", "Judge: Jones\r\n"},
      {"bookmark", "move", "FILE", Id(5, 3), "--to", "12"},
  };
  for (const auto& e : edits) {
    const ProgramResult r = Run(e, path);
    EXPECT_EQ(r.status, 0) << e[1] << ' ' << e[3] << ": " << r.err;
  }
  const rapidjson::Document info = Info(path);
  std::vector<std::string> seen;
  for (const rapidjson::Value& b : Member(info, "bookmarks").GetArray()) {
    seen.push_back(std::to_string(Member(b, "id").GetUint()) + " " + Member(b, "note").GetString() +
                   " " + std::to_string(Member(b, "seconds").GetDouble()));
    if (Member(b, "id").GetUint() == (1u << 28 | 1u)) {
      EXPECT_EQ(std::string(Member(b, "color").GetString()), "102030");
    }
  }
  // The docket note is shown through the template, whose notes entry is
  // always listed.
  const std::vector<std::string> expected{
      Id(1, 1) + "  0.000000",          Id(0, 2) + " two 2.000000",
      Id(6, 4) + "  8.000000",          Id(7, 5) + "  10.000000",
      Id(0, 7) + " after 10.600000",    Id(5, 3) + " Judge: Jones\r\nNotes: \r\n 12.000000",
      Id(10, 6) + " exhibit 17.000000",
  };
  EXPECT_EQ(seen, expected);

  // A no-op saves nothing.
  const std::vector<std::uint8_t> bytes = Bytes(path);
  const ProgramResult same = Run({"bookmark", "set", "FILE", "2", "--note", "two"}, path);
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(Bytes(path), bytes);
}

// A recording without bookmarks still places a new one where asked.
TEST_F(BookmarkCommandTest, FirstBookmarkOfARecordingKeepsItsPlace) {
  const std::string path =
      Synth(R"({"version": {"major": 27, "minor": 0}, "audio": {"duration": 10}})");
  const ProgramResult r = Qeb({"bookmark", "add", path, "--at", "5", "--note", "five"});
  ASSERT_EQ(r.status, 0) << r.err;
  const rapidjson::Document info = Info(path);
  ASSERT_EQ(Member(info, "bookmarks").Size(), 1u);
  EXPECT_EQ(Member(Member(info, "bookmarks")[0], "seconds").GetDouble(), 5.0);
}

// Makes a file unwritable even for root (the immutable attribute) and
// undoes it when the test ends.
class Unwritable {
 public:
  explicit Unwritable(const std::string& path) : path_(path) {
    if (geteuid() != 0) {
      done_ = chmod(path.c_str(), 0444) == 0;
      return;
    }
    done_ = SetImmutable(true);
  }
  ~Unwritable() {
    if (done_ && geteuid() == 0) SetImmutable(false);
  }
  bool Done() const { return done_; }

 private:
  bool SetImmutable(bool on) {
    const int fd = open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
  }
  std::string path_;
  bool done_ = false;
};

TEST_F(BookmarkCommandTest, ReadOnlyRecordingIsRefused) {
  const std::string path = Synth(kRecording);
  const std::vector<std::uint8_t> bytes = Bytes(path);
  const Unwritable lock(path);
  if (!lock.Done()) GTEST_SKIP() << "cannot make a file unwritable here";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"bookmark", "add", "FILE", "--at", "3"},
        std::vector<std::string>{"bookmark", "delete", "FILE", "2"},
        std::vector<std::string>{"casenote", "set", "FILE", "x"}}) {
    const ProgramResult r = Run(args, path);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("cannot be written (read-only file or folder); nothing was changed"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(Bytes(path), bytes);
}

// The demo hearing: four named microphones, a camera, bookmarks with
// speakers, a seal area, a skipped and a blacked-out redaction, case notes.
TEST_F(BookmarkCommandTest, DemoHearing) {
  const std::string path = dir_.File("demo.ksf");
  const ProgramResult made = ProgramRun::Run(KSF_SYNTH_PATH, {"demo", path}, dir_.Path());
  ASSERT_EQ(made.status, 0) << made.err;
  const rapidjson::Document info = Info(path);
  EXPECT_DOUBLE_EQ(Member(info, "duration").GetDouble(), 120.0);
  std::vector<std::string> names;
  for (const rapidjson::Value& c : Member(info, "channels").GetArray())
    names.push_back(Member(c, "name").GetString());
  EXPECT_EQ(names, (std::vector<std::string>{"Judge", "Clerk", "Prosecution", "Defence"}));
  EXPECT_EQ(Member(info, "videoStreams").Size(), 1u);
  EXPECT_EQ(Member(info, "sealAreas").Size(), 1u);
  const rapidjson::Value& redactions = Member(info, "redactionAreas");
  ASSERT_EQ(redactions.Size(), 2u);
  EXPECT_EQ(std::string(Member(redactions[0], "playMode").GetString()), "Skip");
  EXPECT_EQ(std::string(Member(redactions[1], "playMode").GetString()), "Black");
  EXPECT_NE(std::string(Member(info, "caseNotes").GetString()).find("2024-CR-117"),
            std::string::npos);
  int spoken = 0;
  for (const rapidjson::Value& b : Member(info, "bookmarks").GetArray()) {
    spoken += !std::string(Member(b, "speaker").GetString()).empty() &&
              !std::string(Member(b, "note").GetString()).empty();
  }
  EXPECT_GE(spoken, 4);

  const ProgramResult bad =
      ProgramRun::Run(KSF_SYNTH_PATH, {"demo", path, "--inputs", "absent"}, dir_.Path());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("judge.wav"), std::string::npos) << bad.err;
}

}  // namespace
