// Importing a bookmark file: where a local stamp lies on the recording's
// time line, how case notes and bookmarks merge in both modes, and that a
// file imported twice adds its bookmarks once, also across a save (where a
// note placed at a pause reads back with the pause's time, not the
// resume's it was given when it was added).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KSFCore/annotations/LocalStampPosition.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/exchange/BookmarkFile.h"
#include "KSFCore/exchange/BookmarkImport.h"
#include "KSFCore/frames/FrameIndex.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WritableFile.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"

namespace {

using Kind = BookmarkKind;
using bookmark_kind::MakeId;
using Outcome = LocalStampPosition::Outcome;
using Marker = LocalStampPosition::Marker;

// Test positions are counted at 8000 per second of audio (posMark = seconds × kRate). kEnd is the
// end of 120 s, which is 960000.
constexpr std::int64_t kRate = 8000;
constexpr FileTime kT0 = filetime::FromUnixSeconds(1709285400);
constexpr std::int64_t kEnd = 120 * kRate;

// Converts seconds relative to T into a FileTime at 10,000,000 ticks per second. Negative seconds
// are subtracted as a positive amount, so a negative double is never cast to the unsigned type;
// At(-100) is kT0 minus 1,000,000,000 ticks.
FileTime At(double s) {
  return s >= 0 ? kT0 + static_cast<FileTime>(s * 10'000'000)
                : kT0 - static_cast<FileTime>(-s * 10'000'000);
}

// Builds a record with its position taken from seconds at kRate and its audio time set equal to
// its local stamp.
Bookmark Rec(Kind kind, std::uint32_t seq, double seconds, FileTime loc, const char* note = "") {
  Bookmark b;
  b.idMark = MakeId(kind, seq);
  b.posMark = static_cast<std::int64_t>(seconds * kRate);
  b.crTimeLoc = loc;
  b.audTime = loc;
  b.publNote = note;
  return b;
}

// UpdateFlags runs before Build, so the list's marker flags match its records when the model is
// built from it with every kind.
NotesModel ModelOf(std::vector<Bookmark> records, BookmarkFormat format = {8000, 8000, 0}) {
  BookmarkList list;
  list.records = std::move(records);
  list.format = format;
  list.UpdateFlags();
  NotesModel m;
  m.Build(list, NotesModel::kAllKinds, 2100);
  return m;
}

// Started at T, paused at 60 s (T+60) and resumed there a minute later
// (T+120), stopped at 120 s (T+180); one note of the user at 30 s.
NotesModel Recording() {
  // Positions are 0, 30, 60, 60 and 120 s, and local times are T, T+30, T+60, T+120 and T+180. The
  // pause and the resume share one position and differ only in time.
  return ModelOf({Rec(Kind::StartRecording, 1, 0, kT0), Rec(Kind::Note, 2, 30, At(30), "existing"),
                  Rec(Kind::Pause, 3, 60, At(60)), Rec(Kind::Resume, 4, 60, At(120)),
                  Rec(Kind::StopRecording, 5, 120, At(180))});
}

// For a kPosition outcome, `position` and `time` are checked. For a kGap outcome, the markers on
// either side are checked.
struct StampCase {
  const char* name;
  double stamp;  // seconds after T
  Outcome outcome;
  std::int64_t position;
  double time;  // seconds after T, of a position
  std::optional<Marker> earlier;
  std::optional<Marker> later;
};

// The stamp at T+150 comes 30 s after the resume at T+120, whose position is 60 s, so it lands at
// 90 s, which is 720000. Stamps between T+60 and T+120 fall in the pause; past T+180 or before T
// they lie outside the recording.
TEST(LocalStampPosition, PlacesStampsBetweenTimeMarkers) {
  const NotesModel m = Recording();
  const StampCase cases[] = {
      {"in the first run", 30, Outcome::kPosition, 30 * kRate, 30, {}, {}},
      // The resume at the same place would count on to 60.5 s.
      {"same second as the pause", 60.5, Outcome::kPosition, 60 * kRate, 60, {}, {}},
      {"after the resume", 150, Outcome::kPosition, 90 * kRate, 150, {}, {}},
      {"in the pause", 90, Outcome::kGap, 0, 0, Marker{60 * kRate, At(60), Kind::Pause},
       Marker{60 * kRate, At(120), Kind::Resume}},
      {"after the stop", 200, Outcome::kGap, 0, 0, Marker{kEnd, At(180), Kind::StopRecording}, {}},
      {"before the start", -100, Outcome::kGap, 0, 0, {}, Marker{0, kT0, Kind::StartRecording}},
  };
  for (const StampCase& c : cases) {
    // Each stamp is placed with the recording's end given as kEnd.
    const LocalStampPosition::Result r = LocalStampPosition::Find(m, At(c.stamp), kEnd);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    if (c.outcome == Outcome::kPosition) {
      EXPECT_EQ(r.position, c.position) << c.name;
      // Times are compared with TimeStamps::Compare, not with plain equality.
      EXPECT_EQ(TimeStamps::Compare(r.time, At(c.time)), 0) << c.name;
    } else {
      EXPECT_EQ(r.earlier, c.earlier) << c.name;
      EXPECT_EQ(r.later, c.later) << c.name;
    }
  }
}

TEST(LocalStampPosition, CountsBackRoundsUpAndNeedsMarkers) {
  // Motion lost at 40 s, paused at 60 s: a stamp between them counts back
  // from the pause.
  const NotesModel motion =
      ModelOf({Rec(Kind::StartRecording, 1, 0, kT0), Rec(Kind::NoMotion, 2, 40, At(40)),
               Rec(Kind::Pause, 3, 60, At(60))});
  // The stamp T+50 lies between the motion loss at 40 s and the pause at 60 s. Counting back 10 s
  // from the pause gives 50 s, which is 400000. No end position is given here.
  LocalStampPosition::Result r = LocalStampPosition::Find(motion, At(50), std::nullopt);
  ASSERT_EQ(r.outcome, Outcome::kPosition);
  EXPECT_EQ(r.position, 50 * kRate);
  EXPECT_EQ(TimeStamps::Compare(r.time, At(50)), 0);

  // Positions are rounded up to the format's extra-bytes size.
  const NotesModel six =
      ModelOf({Rec(Kind::StartRecording, 1, 0, kT0), Rec(Kind::StopRecording, 2, 120, At(120))},
              BookmarkFormat{8000, 8000, 6});
  // 31 s gives 248000. 248000 / 6 = 41333.3, which rounds up to 41334 × 6 = 248004, that is 31 ×
  // kRate + 4.
  r = LocalStampPosition::Find(six, At(31), kEnd);
  ASSERT_EQ(r.outcome, Outcome::kPosition);
  EXPECT_EQ(r.position, 31 * kRate + 4);

  // A model with no time markers cannot place any stamp, so the outcome is kNone.
  const NotesModel none = ModelOf({Rec(Kind::Note, 1, 5, At(5))});
  EXPECT_EQ(LocalStampPosition::Find(none, At(5), kEnd).outcome, Outcome::kNone);
}

// Notes taken at T+30, in the pause, after the stop and before the start.
BookmarkFile Imported(const TempDir& dir, const char* caseText = "imported") {
  // Four notes stamped T+30, T+90 (in the pause), T+500 (after the stop) and T-100 (before the
  // start), with UTC stamps two hours later. They are written at version 2 and read back, so the
  // merge sees exactly what the reader produces.
  BookmarkList list;
  list.records = {Rec(Kind::Note, 1, 0, At(30), "thirty"), Rec(Kind::Note, 2, 0, At(90), "pause"),
                  Rec(Kind::Note, 3, 0, At(500), "late"), Rec(Kind::Note, 4, 0, At(-100), "early")};
  for (Bookmark& b : list.records) b.crTimeUtc = b.crTimeLoc + 7200ull * filetime::kTicksPerSecond;
  CaseNotes notes;
  notes.noteText = caseText;
  const std::string path = dir.File("in.qbk");
  BookmarkFile f;
  COneErrInfo err;
  EXPECT_TRUE(BookmarkFile::Write(path, notes, list, 2, &err)) << err.GetReport();
  EXPECT_TRUE(f.Read(path, nullptr, &err)) << err.GetReport();
  return f;
}

// Collects the public text and position of the note rows only, in the model's order, leaving out
// the markers.
std::vector<std::pair<std::string, std::int64_t>> NotesAndPlaces(const NotesModel& m) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const NoteRow& r : m.rows()) {
    if (r.Kind() == Kind::Note) out.emplace_back(r.publNote, r.position);
  }
  return out;
}

// The first merge places all four notes. A note before the start goes to 0, a note after the stop
// goes to kEnd, and the note in the pause goes to the pause's position of 60 s. The imported
// "thirty" follows the existing note at the same 30 s.
TEST(BookmarkImportMerge, AddModeAddsEachBookmarkOnce) {
  TempDir dir;
  const BookmarkFile f = Imported(dir);
  NotesModel m = Recording();
  const BookmarkImport::Summary first = BookmarkImport::MergeBookmarks(m, f.bookmarks, false, kEnd);
  EXPECT_EQ(first.added, 4u);
  EXPECT_EQ(first.duplicates, 0u);
  EXPECT_TRUE(m.bookmarksModified());
  using P = std::pair<std::string, std::int64_t>;
  EXPECT_EQ(NotesAndPlaces(m), (std::vector<P>{{"early", 0},
                                               {"existing", 30 * kRate},
                                               {"thirty", 30 * kRate},
                                               {"pause", 60 * kRate},
                                               {"late", kEnd}}));
  // The recording's highest sequence number is 5, so the first imported note gets 6. It keeps the
  // file's UTC stamp, takes its local stamp as its audio time, and is flagged as changed.
  const NoteRow* added = m.Find(MakeId(Kind::Note, 6));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->publNote, "thirty");
  EXPECT_EQ(added->crTimeUtc, At(30) + 7200ull * filetime::kTicksPerSecond);
  EXPECT_EQ(TimeStamps::Compare(added->audTime, At(30)), 0);
  EXPECT_TRUE(added->changed);

  // The second merge of the same file finds all four as duplicates and leaves the number of rows
  // unchanged.
  const std::size_t rows = m.rows().size();
  const BookmarkImport::Summary second =
      BookmarkImport::MergeBookmarks(m, f.bookmarks, false, kEnd);
  EXPECT_EQ(second.added, 0u);
  EXPECT_EQ(second.duplicates, 4u);
  EXPECT_EQ(m.rows().size(), rows);
}

TEST(BookmarkImportMerge, ReplaceModeRemovesTheUsersNotesOnly) {
  TempDir dir;
  const BookmarkFile f = Imported(dir);
  NotesModel m = Recording();
  for (int round = 0; round < 2; ++round) {
    // Replace mode removes only notes, never markers. Round 0 removes the recording's one note;
    // round 1 removes the four added in round 0.
    const BookmarkImport::Summary s = BookmarkImport::MergeBookmarks(m, f.bookmarks, true, kEnd);
    EXPECT_EQ(s.removed, round == 0 ? 1u : 4u);
    EXPECT_EQ(s.added, 4u);
    EXPECT_EQ(m.rows().size(), 4u + 4u) << "the four markers stay";
    // The recording's own note, sequence 2, is gone after either round.
    EXPECT_EQ(m.Find(MakeId(Kind::Note, 2)), nullptr);
  }
  // Sequence numbers are never reused.
  EXPECT_EQ(m.highestSequence(), 13u);
}

// Appending joins two non-empty texts with a blank CR LF line. An empty text on either side leaves
// the other one as it is. Replacing with identical text counts as no change. In every case the
// named fields are left alone.
TEST(BookmarkImportMerge, CaseNotesReplaceOrAppend) {
  struct Case {
    const char* mine;
    const char* theirs;
    bool replace;
    const char* result;
    bool changed;
  };
  const Case cases[] = {
      {"mine", "theirs", false, "mine\r\n\r\ntheirs", true},
      {"", "theirs", false, "theirs", true},
      {"mine", "", false, "mine", false},
      {"mine", "theirs", true, "theirs", true},
      {"same", "same", true, "same", false},
  };
  for (const Case& c : cases) {
    CaseNotes mine;
    mine.noteText = c.mine;
    mine.fieldNames = {"Judge"};
    mine.fieldValues = {"Smith"};
    CaseNotes theirs;
    theirs.noteText = c.theirs;
    EXPECT_EQ(BookmarkImport::MergeCaseNotes(mine, theirs, c.replace), c.changed) << c.mine;
    EXPECT_EQ(mine.noteText, c.result);
    EXPECT_EQ(mine.modified, c.changed);
    EXPECT_EQ(mine.fieldValues, std::vector<std::string>{"Smith"});
  }
}

// Members are destroyed in reverse order of declaration, so `file` goes before the input it
// analysed.
struct Opened {
  std::unique_ptr<DataSourceFile> input;
  WritableFile file;
};

// If the file cannot be opened, a test failure is recorded and the result comes back with a null
// input and an unanalysed file.
std::unique_ptr<Opened> Open(const std::string& path) {
  auto o = std::make_unique<Opened>();
  COneErrInfo err;
  o->input = DataSourceFile::OpenForReading(path, &err);
  EXPECT_NE(o->input, nullptr);
  if (o->input) {
    EXPECT_TRUE(o->file.AnalyzeSource(o->input.get(), &err)) << err.GetReport();
  }
  return o;
}

// Two minutes of audio, started at T, paused at 60 s and resumed there a
// minute later, stopped at T+180: the markers of Recording().
std::string WriteRecording(const TempDir& dir, int major) {
  const int version = major * 100;
  const AudioFormatInfo format = synth::DefaultFormat();
  AudioFormatInfo::LoadedFormat loaded;
  std::string line;
  EXPECT_TRUE(format.LoadFormat(loaded, line, nullptr));
  // The bookmark format is derived from the synthetic wave format, and the audio length is 120 s
  // of bytes at its average byte rate.
  const BookmarkFormat bf = BookmarkFormat::FromWave(loaded.fields);
  const std::int64_t length = 120 * static_cast<std::int64_t>(bf.avgBytesPerSec);

  RecordingWriter w;
  w.SetVersion(major, 0);
  synth::AddFormatChunks(w, format);
  w.SetDataPayload(std::vector<std::uint8_t>(static_cast<std::size_t>(length) * 2, 0));
  FrameIndex index;
  index.audioLength = static_cast<std::uint64_t>(length);
  index.entries = {{0, 0}};
  const auto tabl = index.WriteChunk(version, 2);
  // AddTrailing is given only the bytes between the first 12 and the last 8 of the chunk that
  // WriteChunk built.
  w.AddTrailing("tabl", {tabl.begin() + 12, tabl.end() - 8});
  BookmarkList marks;
  marks.format = bf;
  marks.records = Recording().ToBookmarkList().records;
  // Rescales the positions from kRate units to this format's bytes. 30 s is 240000 × B / 8000 = 30
  // × B, where B is avgBytesPerSec.
  for (Bookmark& b : marks.records) b.posMark = b.posMark * bf.avgBytesPerSec / kRate;
  std::vector<std::uint8_t> mark;
  EXPECT_TRUE(marks.Write(version, mark, nullptr, nullptr));
  w.AddTrailing("mark", {mark.begin() + 12, mark.end() - 8});
  const std::string path = dir.File("rec.ksf");
  std::string why;
  EXPECT_TRUE(w.WriteFile(path, &why)) << why;
  return path;
}

// From 27.00 on a recording stores no UTC creation time: the saved rows
// read back without one, and are still the twins of the imported rows.
TEST(BookmarkImportMerge, ImportingAgainAfterASaveAddsNothing) {
  // Runs once with a version that stores the UTC creation time and once with one that does not
  // (see the comment above).
  for (const int major : {21, 27}) {
    TempDir dir;
    const std::string path = WriteRecording(dir, major);
    const BookmarkFile f = Imported(dir, "from the clerk");
    {
      auto o = Open(path);
      // The first import adds all four notes and replaces the empty case notes.
      const BookmarkImport::Summary s = BookmarkImport::Merge(o->file, f, false, false);
      EXPECT_EQ(s.added, 4u) << major;
      EXPECT_TRUE(s.notesChanged) << major;
      bool wrote = false;
      // The save must actually write, or the second open would show nothing new.
      ASSERT_TRUE(o->file.SaveChanges(&wrote, false)) << major;
      ASSERT_TRUE(wrote) << major;
    }
    // The inner scope closed the first handle, so the file is opened fresh from disk.
    auto o = Open(path);
    EXPECT_EQ(o->file.Container().Notes().noteText, "from the clerk") << major;
    // The five rows of Recording() plus the four imported notes.
    EXPECT_EQ(o->file.Notes().rows().size(), 5u + 4u) << major;
    // After the save, the reloaded rows are still recognised as the imported ones, so nothing is
    // added twice.
    const BookmarkImport::Summary again = BookmarkImport::Merge(o->file, f, false, false);
    EXPECT_EQ(again.added, 0u) << major;
    EXPECT_EQ(again.duplicates, 4u) << major;
  }
}

}  // namespace
