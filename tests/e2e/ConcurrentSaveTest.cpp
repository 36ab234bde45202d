// Two programs save one recording at the same time: a save waits for the
// other's and merges what it finds, so every bookmark either adds is kept
// and the recording stays readable.

#include <set>
#include <string>
#include <vector>

#include "e2e/AnnotationFixture.h"

namespace {

constexpr const char* kRecording = R"({"version": {"major": 24, "minor": 0},
  "audio": {"duration": 30},
  "bookmarks": [
    {"kind": "startRecording", "id": 1, "at": 0, "clock": "2024-03-01 09:00:00"},
    {"kind": "note", "id": 2, "at": 2, "note": "there before"}
  ]})";

class ConcurrentSaveTest : public AnnotationFixture {};

TEST_F(ConcurrentSaveTest, TwoProgramsAddingAtOnceKeepEveryBookmark) {
  const std::string path = Synth(kRecording);
  constexpr int kRounds = 10;
  std::multiset<std::string> added;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<RunningProgram> running;
    for (int side = 0; side < 2; ++side) {
      const std::string note =
          "round " + std::to_string(round) + (side == 0 ? " first" : " second");
      const std::string at = std::to_string(1 + round + 10 * side) + ".5";
      running.push_back(ProgramRun::Start(
          QEBPLAY_PATH, {"bookmark", "add", path, "--at", at, "--note", note}, dir_.Path()));
      added.insert(note);
    }
    for (const RunningProgram& r : running) {
      const ProgramResult result = ProgramRun::Wait(r);
      EXPECT_EQ(result.status, 0) << "round " << round << ": " << result.err;
      EXPECT_EQ(result.out.rfind("added bookmark ", 0), 0u) << result.out;
    }
  }

  const rapidjson::Document info = Info(path);  // the recording reads as a whole
  std::multiset<std::string> notes;
  std::set<std::uint64_t> ids;
  for (const rapidjson::Value& b : Member(info, "bookmarks").GetArray()) {
    notes.insert(Member(b, "note").GetString());
    EXPECT_TRUE(ids.insert(Member(b, "id").GetUint64()).second) << "ids stay unique";
  }
  for (const std::string& note : added) {
    EXPECT_EQ(notes.count(note), 1u) << note << " was lost or doubled";
  }
  EXPECT_EQ(notes.count("there before"), 1u);
  EXPECT_EQ(notes.size(), added.size() + 2) << "the start marker, the first note, 20 added";
}

}  // namespace
