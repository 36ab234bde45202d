// The bookmark list as ksf-synth writes it and the player reads it: the
// order of the rows (equal positions, unknown positions, docket notes,
// seal markers), which rows are listed, and the audio times around pauses
// and resumes, both where the reader computes them (below 27.00) and where
// the file stores them; and bookmark files imported into a recording.

#include <string>
#include <vector>

#include "e2e/AnnotationFixture.h"

namespace {

// Ids are the sequence numbers of the description (markers carry their
// kind in the top four bits of the id).
constexpr const char* kList = R"(
  "audio": {"duration": 32},
  "bookmarks": [
    {"kind": "startRecording", "id": 1, "at": 0, "clock": "2024-03-01 09:00:00"},
    {"kind": "note", "id": 2, "at": 2, "note": "two"},
    {"kind": "pause", "id": 3, "at": 5, "clock": "2024-03-01 09:00:05"},
    {"kind": "resume", "id": 4, "at": 5, "clock": "2024-03-01 09:10:00"},
    {"kind": "note", "id": 5, "at": 5, "note": "at the pause"},
    {"kind": "pause", "id": 6, "at": 10, "clock": "2024-03-01 09:10:05"},
    {"kind": "note", "id": 7, "at": 12, "note": "in the gap"},
    {"kind": "resume", "id": 10, "at": 15, "clock": "2024-03-01 09:20:00"},
    {"kind": "beginSeal", "id": 12, "at": 20},
    {"kind": "note", "id": 11, "at": 21, "note": "sealed"},
    {"kind": "endSeal", "id": 13, "at": 22},
    {"kind": "note", "id": 14, "at": 25, "note": "after the docket note"},
    {"kind": "docketNote", "id": 15, "at": 25, "note": "Judge: Smith\r\n"},
    {"kind": "note", "id": 16, "at": null, "note": "unplaced", "clock": "2024-03-01 09:05:00"},
    {"kind": "stopRecording", "id": 17, "at": 30, "clock": "2024-03-01 09:20:15"},
    {"kind": "note", "id": 18, "at": 30, "flags": 8, "note": "before the stop"}
  ])";

std::uint32_t Id(std::uint32_t kind, std::uint32_t sequence) {
  return kind << 28 | sequence;
}

struct Row {
  std::uint32_t id;
  bool visible;
  const char* audioTime;  // null: none
};

const Row kExpected[] = {
    {Id(0, 16), true, "2024.03.01 09:05:00"},  // unknown position: first, its own clock
    {Id(1, 1), true, "2024.03.01 09:00:00"},
    {Id(0, 2), true, "2024.03.01 09:00:02"},
    {Id(4, 3), true, "2024.03.01 09:00:05"},
    {Id(2, 4), true, "2024.03.01 09:10:00"},
    {Id(0, 5), true, "2024.03.01 09:00:05"},  // read at the pause: keeps the pause's time
    {Id(4, 6), true, "2024.03.01 09:10:05"},
    {Id(0, 7), true, nullptr},  // in a pause: no audio time
    {Id(2, 10), true, "2024.03.01 09:20:00"},
    {Id(6, 12), true, "2024.03.01 09:20:05"},
    {Id(0, 11), false, "2024.03.01 09:20:06"},  // inside the seal area: not listed
    {Id(7, 13), true, "2024.03.01 09:20:07"},
    {Id(5, 15), true, "2024.03.01 09:20:10"},  // a docket note before a note at its place
    {Id(0, 14), true, "2024.03.01 09:20:10"},
    {Id(0, 18), true, "2024.03.01 09:20:15"},  // flag 8: before the stop at its place
    {Id(3, 17), true, "2024.03.01 09:20:15"},
};

class BookmarkListTest : public AnnotationFixture, public ::testing::WithParamInterface<int> {};

TEST_P(BookmarkListTest, ReadsBackInOrderWithVisibilityAndAudioTimes) {
  const int v = GetParam();
  const std::string path = Synth(R"({"version": {"major": )" + std::to_string(v / 100) +
                                 R"(, "minor": )" + std::to_string(v % 100) + "}," + kList + "}");
  auto check = [&](const rapidjson::Value& rows, std::size_t skip) {
    ASSERT_EQ(rows.Size(), std::size(kExpected) + skip);
    std::size_t i = 0;
    for (const Row& want : kExpected) {
      if (skip != 0 && Member(rows[rapidjson::SizeType(i)], "id").GetUint() == Id(0, 19)) ++i;
      const rapidjson::Value& got = rows[rapidjson::SizeType(i++)];
      EXPECT_EQ(Member(got, "id").GetUint(), want.id) << "row " << i - 1;
      EXPECT_EQ(Member(got, "visible").GetBool(), want.visible) << want.id;
      if (want.audioTime == nullptr) {
        EXPECT_TRUE(Member(got, "audioTime").IsNull()) << want.id;
      } else {
        EXPECT_EQ(std::string(Member(got, "audioTime").GetString()), want.audioTime) << want.id;
      }
    }
  };
  check(Member(Info(path), "bookmarks"), 0);

  // The text lists the visible rows as the player's list does: id, audio
  // time (on the user's clock), the note's first line, the position.
  const ProgramResult text = Qeb({"info", path});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("bookmark: 2 | "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" | two | 0:02\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" | Judge: Smith | 0:25\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("sealed"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("seal area: 0:20 - 0:22\n"), std::string::npos) << text.out;

  // A note added later at the place of the pause and the resume is newer
  // than both: it takes the resume's time, which 27.00 stores; reading a
  // 26.99 file computes it again as for every stored row: the pause's.
  const ProgramResult r = Qeb({"bookmark", "add", path, "--at", "5", "--note", "later"});
  ASSERT_EQ(r.status, 0) << r.err;
  const rapidjson::Document after = Info(path);
  check(Member(after, "bookmarks"), 1);
  for (const rapidjson::Value& row : Member(after, "bookmarks").GetArray()) {
    if (Member(row, "id").GetUint() != Id(0, 19)) continue;
    EXPECT_EQ(std::string(Member(row, "audioTime").GetString()),
              v >= 2700 ? "2024.03.01 09:10:00" : "2024.03.01 09:00:05");
  }
}

// 26.99 computes the audio times on reading, 27.00 stores them.
INSTANTIATE_TEST_SUITE_P(Versions, BookmarkListTest, ::testing::Values(2699, 2700));

TEST_F(BookmarkListTest, BookmarkFilesImportByTheirClockTimes) {
  const std::string recording = Synth(R"({"version": {"major": 24, "minor": 0},
    "audio": {"duration": 30},
    "bookmarks": [{"kind": "startRecording", "at": 0, "clock": "2024-03-01 09:00:00"},
                  {"kind": "stopRecording", "at": 30, "clock": "2024-03-01 09:00:30"}],
    "caseNotes": {"text": "recorded"}})");
  const std::string qbkJson = dir_.Write("marks.json", R"({"version": 27,
    "caseNotes": {"text": "imported"},
    "bookmarks": [{"kind": "note", "at": null, "clock": "2024-03-01 09:00:12", "note": "Objection",
                   "private": "sustained"}]})");
  const ProgramResult made =
      ProgramRun::Run(KSF_SYNTH_PATH, {"qbk", qbkJson, dir_.File("marks.qbk")}, dir_.Path());
  ASSERT_EQ(made.status, 0) << made.err;

  const ProgramResult imported = Qeb({"import", recording, dir_.File("marks.qbk")});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const rapidjson::Document info = Info(recording);
  EXPECT_EQ(std::string(Member(info, "caseNotes").GetString()), "recorded\r\n\r\nimported");
  const rapidjson::Value& rows = Member(info, "bookmarks");
  ASSERT_EQ(rows.Size(), 3u);
  const rapidjson::Value& note = rows[1];
  EXPECT_EQ(std::string(Member(note, "note").GetString()), "Objection");
  // Twelve seconds after the start, rounded up to a multiple of the format
  // record's 82 extra bytes.
  EXPECT_DOUBLE_EQ(Member(note, "seconds").GetDouble(), 22878.0 / 1900.0);
  EXPECT_EQ(std::string(Member(note, "audioTime").GetString()), "2024.03.01 09:00:12");
}

}  // namespace
