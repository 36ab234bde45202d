// The text export: which rows each option takes, the layout of a bookmark
// line, the case notes block, and the file written as a whole or not at
// all.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KSFCore/annotations/CaseNotes.h"
#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/exchange/TextExport.h"
#include "WinCommon/COneErrInfo.h"
#include "support/TempDir.h"

namespace {

using Kind = BookmarkKind;
using bookmark_kind::MakeId;

constexpr std::int64_t kRate = 8000;
constexpr FileTime kT0 = filetime::FromUnixSeconds(1709285400);  // 2024-03-01 09:30:00

// Stamp s seconds after kT0 at ten million ticks per second; At(75.4) is kT0 plus 754000000 ticks.
FileTime At(double s) {
  return kT0 + static_cast<FileTime>(s * 10'000'000);
}

// The position is seconds times 8000 samples, so 75.4 s gives posMark 603200; both stamps take
// audTime, so an audTime of 0 leaves the date and time fields empty.
Bookmark Rec(Kind kind, std::uint32_t seq, double seconds, const char* note, FileTime audTime) {
  Bookmark b;
  b.idMark = MakeId(kind, seq);
  b.posMark = static_cast<std::int64_t>(seconds * kRate);
  b.fPosMark = b.posMark * 3;
  b.crTimeLoc = audTime;
  b.audTime = audTime;
  b.publNote = note;
  return b;
}

// A start marker, notes with private note and speaker, a redaction without
// note or time, an attachment, a sealed stretch with a note inside it, and
// a note past the hour.
NotesModel Fixture() {
  // Records are pushed out of position order, yet the layout cases list rows by position, and the
  // 250 s note inside the 200 to 300 s seal never shows.
  std::vector<Bookmark> r;
  r.push_back(Rec(Kind::StartRecording, 1, 0, "Start", kT0));
  // The line break and the padding on the private note and speaker are gone in the expected lines:
  // "Objection sustained", "check", "Judge".
  Bookmark note = Rec(Kind::Note, 2, 75.4, "Objection\r\nsustained", At(75.4));
  note.privNote = " check ";
  note.speaker = " Judge\t";
  r.push_back(note);
  r.push_back(Rec(Kind::BeginRedaction, 3, 100, "", 0));
  // Exported as "Attached File: exhibit A", trimmed and behind that label.
  r.push_back(Rec(Kind::AttachedFile, 4, 120, " exhibit A ", At(120)));
  r.push_back(Rec(Kind::Note, 5, 3726, "late", At(3726)));
  r.push_back(Rec(Kind::BeginSeal, 6, 200, "", At(200)));
  r.push_back(Rec(Kind::EndSeal, 7, 300, "", At(300)));
  r.push_back(Rec(Kind::Note, 8, 250, "sealed note", At(250)));
  BookmarkList list;
  list.records = r;
  list.format = BookmarkFormat{8000, 8000, 0};
  list.UpdateFlags();
  NotesModel m;
  m.Build(list, NotesModel::kAllKinds, 2100);
  return m;
}

CaseNotes JudgeNotes() {
  CaseNotes n;
  n.fieldNames = {"Judge", "Defendant"};
  n.fieldValues = {"Smith", ""};
  n.noteText = "late start";
  return n;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cases show the flag bits: 1 notes, 2 private notes, 4 markers, 8 time, 16 date, 32 position;
// 127 sets them all and is the only case that shows the speaker.
struct LayoutCase {
  const char* name;
  std::uint32_t flags;
  bool clock24;
  std::string expected;  // after the header line and the empty case-notes block
};

TEST(TextExportLayout, EachOptionGivesItsLines) {
  const NotesModel model = Fixture();
  const std::string header = "File name: out.txt\r\n";
  // Positions sit right-aligned in eight characters and a 12-hour clock adds AM or PM; the
  // redaction with stamp 0 gets an empty time field, and under notes and date its date part is
  // dropped entirely.
  const LayoutCase cases[] = {
      {"position and notes", 32 | 1, true,
       "\r\n\r\n"
       "    1:15 ~ Objection sustained\r\n"
       "    1:40 ~ Begin Redaction\r\n"
       "    2:00 ~ Attached File: exhibit A\r\n"
       " 1:02:06 ~ late\r\n"},
      {"date and notes", 16 | 1, true,
       "\r\n\r\n"
       "2024.03.01 ~ Objection sustained\r\n"
       "Begin Redaction\r\n"
       "2024.03.01 ~ Attached File: exhibit A\r\n"
       "2024.03.01 ~ late\r\n"},
      {"date alone takes no row", 16, true, ""},
      {"every part", 127, true,
       "\r\n\r\n"
       "    0:00 ~ 2024.03.01 09:30:00 ~ Start\r\n"
       "    1:15 ~ 2024.03.01 09:31:15 ~ Judge ~ Objection sustained / check\r\n"
       "    1:40 ~  ~ Begin Redaction\r\n"
       "    2:00 ~ 2024.03.01 09:32:00 ~ Attached File: exhibit A\r\n"
       "    3:20 ~ 2024.03.01 09:33:20\r\n"
       "    5:00 ~ 2024.03.01 09:35:00\r\n"
       " 1:02:06 ~ 2024.03.01 10:32:06 ~ late\r\n"},
      {"time and private notes, 12-hour", 8 | 2, false,
       "\r\n\r\n"
       "09:31:15 AM ~ check\r\n"
       "09:32:00 AM\r\n"
       "10:32:06 AM\r\n"},
      {"markers only", 4 | 32, true,
       "\r\n\r\n"
       "    0:00 ~ Start\r\n"
       "    3:20\r\n"
       "    5:00\r\n"},
  };
  for (const LayoutCase& c : cases) {
    TextExport::Options o;
    o.includeCaseNotes = false;
    o.flags = c.flags;
    o.clock24 = c.clock24;
    // includeCaseNotes is off, yet each case with rows still has the two line ends of the empty
    // notes block before them; a case with no rows gives the header line alone.
    EXPECT_EQ(TextExport::Text(model, CaseNotes{}, "out.txt", o), header + c.expected) << c.name;
  }
}

TEST(TextExportLayout, CaseNotesBlockAndIdFilter) {
  const NotesModel model = Fixture();
  TextExport::Options o;
  o.flags = 32 | 1;
  // Only rows whose id is listed are exported, here the late note at 1:02:06.
  o.ids = std::vector<std::uint32_t>{MakeId(Kind::Note, 5)};
  // Fields with an empty value, like Defendant, are left out, and the notes block ends with a line
  // holding one space before the rows.
  EXPECT_EQ(TextExport::Text(model, JudgeNotes(), "out.txt", o),
            "File name: out.txt\r\n\r\nJudge: Smith\r\nNotes:\r\nlate start\r\n \r\n"
            " 1:02:06 ~ late\r\n");

  // Without case notes the bookmark lines still follow an empty notes
  // block and its line end.
  EXPECT_EQ(TextExport::Text(model, CaseNotes{}, "out.txt", o),
            "File name: out.txt\r\n\r\n\r\n 1:02:06 ~ late\r\n");
  o.includeCaseNotes = false;
  EXPECT_EQ(TextExport::Text(model, JudgeNotes(), "out.txt", o),
            "File name: out.txt\r\n\r\n\r\n 1:02:06 ~ late\r\n");
  o.includeCaseNotes = true;

  // Without taken rows the notes block ends the file; without both the
  // header stands alone.
  o.flags = 0;
  // Padding around the note text is trimmed, and with no rows the text ends right after the
  // block's closing space.
  CaseNotes padded;
  padded.noteText = " \r\n\tlate start\r\n ";
  EXPECT_EQ(TextExport::Text(model, padded, "out.txt", o),
            "File name: out.txt\r\n\r\nlate start\r\n ");
  o.includeCaseNotes = false;
  EXPECT_EQ(TextExport::Text(model, padded, "out.txt", o), "File name: out.txt\r\n");
}

TEST(TextExportLayout, LongPositionKeepsItsLastEightCharacters) {
  BookmarkList list;
  list.format = BookmarkFormat{8000, 8000, 0};
  // 360062 s is 100:01:02, nine characters; the line keeps only its last eight, 00:01:02.
  list.records.push_back(Rec(Kind::Note, 1, 360000 + 62, "far", 0));  // 100:01:02
  NotesModel m;
  m.Build(list, NotesModel::kAllKinds, 2100);
  EXPECT_EQ(TextExport::BookmarkLine(m, m.rows()[0], 32 | 1, true), "00:01:02 ~ far");
}

TEST(TextExportFile, WritesTheTextWhole) {
  TempDir dir;
  const NotesModel model = Fixture();
  TextExport::Options o;
  o.flags = 127;
  const std::string path = dir.File("notes.txt");
  // With umask 027 the new file must come out 0640; the old mask is put back right after the
  // export so later tests see their own.
  const mode_t old = ::umask(027);
  COneErrInfo err;
  const bool ok = TextExport::Export(model, JudgeNotes(), path, o, nullptr, &err);
  ::umask(old);
  ASSERT_TRUE(ok) << err.GetReport();
  EXPECT_EQ(ReadAll(path), TextExport::Text(model, JudgeNotes(), path, o));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a new export follows the umask";

  // Replacing keeps the file's permissions, leaves nothing else behind and
  // writes through a link.
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  // Exporting through a symlink must rewrite the target: the link stays a link, the target keeps
  // 0604, and the folder holds only file and link, so no temporary is left.
  const std::string link = dir.File("link.txt");
  std::filesystem::create_symlink(path, link);
  o.flags = 1;
  ASSERT_TRUE(TextExport::Export(model, CaseNotes{}, link, o, nullptr, &err)) << err.GetReport();
  // The header names the path the export was given, here the link, not its target.
  EXPECT_EQ(ReadAll(path), TextExport::Text(model, CaseNotes{}, link, o));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(TextExportFile, FailureLeavesNoFile) {
  TempDir dir;
  const NotesModel model = Fixture();
  TextExport::Options o;
  o.flags = 33;
  // The parent folder does not exist, so the export fails with system error ENOENT and no file
  // appears.
  const std::string path = dir.File("missing/notes.txt");
  COneErrInfo err;
  EXPECT_FALSE(TextExport::Export(model, CaseNotes{}, path, o, nullptr, &err));
  EXPECT_EQ(err.kind, kErrKindSystem);
  EXPECT_EQ(err.code, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(path));
  // With no error object the same failure is thrown as a COneErrInfo instead of returned.
  EXPECT_THROW(TextExport::Export(model, CaseNotes{}, path, o, nullptr, nullptr), COneErrInfo);

  // A folder in the way of the file is refused; no temporary remains.
  std::filesystem::create_directory(dir.File("taken"));
  // A folder at the target path gives EISDIR, and that folder stays the only entry, so nothing
  // temporary is left beside it.
  EXPECT_FALSE(TextExport::Export(model, CaseNotes{}, dir.File("taken"), o, nullptr, &err));
  EXPECT_EQ(err.code, EISDIR);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
