// The bookmark and case-note edit history: record 0 at opening, the
// catch-up record, the entries a save writes, replay of what was written,
// the record key, the index search and the chunks that are refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/CaseNotes.h"
#include "KSFCore/annotations/EditHistory.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/CipherKeys.h"
#include "KSFCore/container/FieldCipher.h"
#include "KSFCore/container/ItemTree.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/COneErrInfo.h"

namespace {

using Kind = BookmarkKind;
using bookmark_kind::MakeId;
using Bytes = std::vector<std::uint8_t>;

const BookmarkFormat kFormat{8000, 2000, 0};
const AppIdentity kApp{1507, 42, "QEB Player", "clerk", "4C4C4544-0042"};
// A fixed base time keeps every creation time, and so every written chunk, the same from run to
// run.
constexpr FileTime kT0 = filetime::FromUnixSeconds(1700000000);

// The id has the Note kind with seq as its sequence number; positionMs comes from the byte
// position through kFormat. The creation times are offset by seq and 2 * seq, so each note's times
// differ.
Bookmark Note(std::uint32_t seq, std::int64_t position, std::string text) {
  Bookmark b;
  b.idMark = MakeId(Kind::Note, seq);
  b.posMark = position;
  b.positionMs = kFormat.PositionMsOf(position);
  b.crTimeUtc = kT0 + seq;
  b.crTimeLoc = kT0 + 2 * seq;
  b.publNote = std::move(text);
  return b;
}

// UpdateFlags recomputes the list flags from the records just placed, before the list is written
// or compared.
BookmarkList ListOf(std::vector<Bookmark> records) {
  BookmarkList l;
  l.records = std::move(records);
  l.format = kFormat;
  l.UpdateFlags();
  return l;
}

// Ten notes with ids 1..10 at 2000-byte steps.
BookmarkList Ten() {
  std::vector<Bookmark> r;
  for (std::uint32_t i = 1; i <= 10; ++i)
    r.push_back(Note(i, 2000 * i, "note " + std::to_string(i)));
  return ListOf(std::move(r));
}

// An empty list gives no chunk at all rather than an empty-list chunk; Open passes that as size 0
// and Stored returns an empty list for it.
Bytes MarkChunk(const BookmarkList& list, int version) {
  if (list.records.empty()) return {};
  Bytes chunk;
  EXPECT_TRUE(list.Write(version, chunk, nullptr, nullptr));
  return chunk;
}

// The list as the saver's own chunk reads back.
BookmarkList Stored(const BookmarkList& list, int version) {
  // A round trip through the list's own Write and Read with kFormat, so comparisons see only what
  // survives that version.
  const Bytes chunk = MarkChunk(list, version);
  BookmarkList back;
  if (chunk.empty()) return back;
  EXPECT_TRUE(back.Read(chunk.data(), chunk.size(), version, kFormat, nullptr));
  return back;
}

Bytes InfoChunk(const CaseNotes& notes, int version) {
  Bytes chunk;
  EXPECT_TRUE(notes.WriteChunk(version, chunk, nullptr));
  return chunk;
}

CaseNotes NotesOf(std::string text) {
  CaseNotes n;
  n.noteText = std::move(text);
  return n;
}

// Strips the envelope: 12 bytes before the body and 8 after it (the "bist" and "#end" tags
// appended in the damaged-header case).
std::string Payload(const Bytes& chunk) {
  return std::string(chunk.begin() + 12, chunk.end() - 8);
}

// Each record comes back as its edit number and plain text; on failure the record's report is
// shown.
std::vector<EditHistory::RecordText> Records(const Bytes& chunk) {
  std::vector<EditHistory::RecordText> out;
  COneErrInfo err;
  EXPECT_TRUE(EditHistory::DecipherRecords(chunk.data(), chunk.size(), out, &err))
      << err.GetReport();
  return out;
}

// A "bist" chunk from plain record texts, enciphered under `key`.
Bytes BistOf(const std::vector<std::string>& texts, std::string_view key = CipherKeys::kRecordKey) {
  ByteWriter w;
  // Each record is a U32 index (read back as the edit number), a U32 length, then the enciphered
  // text. The cipher output buffer is the text's size, so the length equals the plain text length.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Bytes ciphered(texts[i].size());
    FieldCipher::CryptWithKey(key, texts[i].data(), ciphered.data(), ciphered.size());
    w.U32(static_cast<std::uint32_t>(i)).U32(static_cast<std::uint32_t>(ciphered.size()));
    w.Raw(ciphered.data(), ciphered.size());
  }
  return chunk::Wrap("bist", w.Bytes());
}

constexpr const char* kXmlHead = R"(<?xml version="1.0" encoding="utf-8"?>)";

// Record 0 holding a mark payload.
std::string BaselineText(const BookmarkList& list, int version) {
  // Record 0 here carries only the BOOK payload, with no HEAD or INFO, unlike a record the history
  // writes itself.
  const Bytes mark = MarkChunk(list, version);
  ItemTree t;
  EXPECT_TRUE(t.NewDocument());
  const std::string payload = Payload(mark);
  EXPECT_TRUE(t.SetBinary(t.Root(), "BOOK", payload.data(), payload.size()));
  return *t.SaveDocument(false);
}

class EditHistoryTest : public ::testing::Test {
 protected:
  // One test replaces the record key; without this reset, later tests would encipher and decipher
  // under that key.
  void TearDown() override { CipherKeys::ResetAll(); }

  // Opens the recording state (list, notes) of `version` the way the
  // container does: with its "bist" chunk when there is one.
  static bool Open(EditHistory& h, const Bytes& bist, const BookmarkList& list,
                   const CaseNotes& notes, int version, bool* needsSave) {
    COneErrInfo err;
    bool ok = false;
    // With no history chunk, the opening gets the raw mark and info chunks. With one, it gets the
    // list as stored and the notes object, and replays the chunk to compare against them.
    // needsSave is set by either path.
    if (bist.empty()) {
      const Bytes mark = MarkChunk(list, version);
      const Bytes info = InfoChunk(notes, version);
      ok =
          h.OpenWithoutHistory(mark.data(), mark.size(), info.data(), info.size(), needsSave, &err);
    } else {
      ok = h.OpenWithHistory(bist.data(), bist.size(), notes, Stored(list, version), needsSave,
                             &err);
    }
    EXPECT_TRUE(ok) << err.GetReport();
    return ok;
  }

  // A save of list and notes: the calls of the tail writer, in order.
  static Bytes Save(EditHistory& h, const BookmarkList& list, const CaseNotes& notes, int version) {
    COneErrInfo err;
    Bytes bist;
    // WriteChunk builds from what the two Note calls handed it, so they must come first.
    EXPECT_TRUE(h.NoteSavedInfo(InfoChunk(notes, version), &err)) << err.GetReport();
    EXPECT_TRUE(h.NoteSavedMark(MarkChunk(list, version), &err)) << err.GetReport();
    EXPECT_TRUE(h.WriteChunk(bist, &err)) << err.GetReport();
    return bist;
  }
};

TEST_F(EditHistoryTest, OpeningWithoutHistoryMakesRecordZeroAndAsksForASave) {
  const BookmarkList list = Ten();
  const CaseNotes notes = NotesOf("arraignment");
  EditHistory h(1300, kFormat, kApp);
  bool needsSave = false;
  ASSERT_TRUE(Open(h, {}, list, notes, 1300, &needsSave));
  // With no history, the opening makes record 0 from the current state and asks for a save; the
  // next edit number is 1.
  EXPECT_TRUE(needsSave);
  EXPECT_EQ(h.RecordCount(), 1u);
  EXPECT_EQ(h.NextEditNumber(), 1u);

  Bytes bist;
  ASSERT_TRUE(h.WriteChunk(bist, nullptr));
  // With no edits since opening, the chunk is just the envelope around the stored records.
  EXPECT_EQ(bist, chunk::Wrap("bist", h.StoredRecords()));
  const auto records = Records(bist);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].editNumber, 0u);

  ItemTree t;
  ASSERT_TRUE(t.ParseDocument(records[0].text.data(), records[0].text.size()));
  EXPECT_NE(records[0].text.find("encoding=\"windows-1252\""), std::string::npos);
  const auto head = t.FindElement(t.Root(), "HEAD");
  // Record 0 made at opening carries no identity: "<unknown>" texts, version and build 0 and
  // TIMECH 0, not kApp.
  EXPECT_EQ(t.GetString(head, "NAMEAPP"), "<unknown>");
  EXPECT_EQ(t.GetString(head, "USERLOG"), "<unknown>");
  EXPECT_EQ(t.GetString(head, "MACHINE"), "<unknown>");
  EXPECT_EQ(t.GetInt(head, "VERAPP"), 0);
  EXPECT_EQ(t.GetInt(head, "BUILDAPP"), 0);
  EXPECT_EQ(t.GetFileTime(head, "TIMECH"), FileTime{0});
  const auto book = t.GetBinary(t.Root(), "BOOK");
  const auto info = t.GetBinary(t.Root(), "INFO");
  ASSERT_TRUE(book && info);
  EXPECT_EQ(std::string(book->begin(), book->end()), Payload(MarkChunk(list, 1300)));
  EXPECT_EQ(std::string(info->begin(), info->end()), Payload(InfoChunk(notes, 1300)));
  EXPECT_EQ(h.BaseBookmarks(), Stored(list, 1300));
  EXPECT_EQ(h.BaseNotes(), notes);

  // Byte for byte the record a tree gives (its byte items are printed
  // without the tree).
  ItemTree whole;
  ASSERT_TRUE(whole.NewDocument());
  const auto wholeHead = whole.AddElement(whole.Root(), "HEAD");
  ASSERT_TRUE(whole.SetString(wholeHead, "NAMEAPP", "<unknown>") &&
              whole.SetInt(wholeHead, "VERAPP", 0) && whole.SetInt(wholeHead, "BUILDAPP", 0) &&
              whole.SetString(wholeHead, "USERLOG", "<unknown>") &&
              whole.SetString(wholeHead, "MACHINE", "<unknown>") &&
              whole.SetFileTime(wholeHead, "TIMECH", 0));
  const std::string markText = Payload(MarkChunk(list, 1300));
  const std::string infoText = Payload(InfoChunk(notes, 1300));
  ASSERT_TRUE(whole.SetBinary(whole.Root(), "BOOK", markText.data(), markText.size()) &&
              whole.SetBinary(whole.Root(), "INFO", infoText.data(), infoText.size()));
  // The comparison tree is built with HEAD first, then BOOK and INFO, and printed through the
  // library text path with the flag set.
  EXPECT_EQ(records[0].text, whole.SaveDocument(true, ItemTree::TextPath::kLibrary));
}

TEST_F(EditHistoryTest, NothingToRecordWithoutBookmarksAndNotes) {
  EditHistory h(2100, kFormat, kApp);
  bool needsSave = true;
  ASSERT_TRUE(Open(h, {}, ListOf({}), CaseNotes(), 2100, &needsSave));
  // Neither bookmarks nor notes means nothing to record: no save is asked for, no record exists,
  // and a save writes an empty chunk.
  EXPECT_FALSE(needsSave);
  EXPECT_FALSE(h.HasRecords());
  EXPECT_TRUE(Save(h, ListOf({}), CaseNotes(), 2100).empty());

  // The first save with content makes record 0, by this program.
  const Bytes bist = Save(h, Ten(), CaseNotes(), 2100);
  const auto records = Records(bist);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].editNumber, 0u);
  ItemTree t;
  ASSERT_TRUE(t.ParseDocument(records[0].text.data(), records[0].text.size()));
  // Record 0 made by a save carries this program's name, and it has no INFO because the notes are
  // empty.
  EXPECT_EQ(t.GetString(t.FindElement(t.Root(), "HEAD"), "NAMEAPP"), "QEB Player");
  EXPECT_TRUE(t.GetBinary(t.Root(), "BOOK"));
  EXPECT_FALSE(t.FindElement(t.Root(), "INFO"));

  EditHistory again(2100, kFormat, kApp);
  bool reopenedNeedsSave = true;
  ASSERT_TRUE(Open(again, bist, Ten(), CaseNotes(), 2100, &reopenedNeedsSave));
  EXPECT_FALSE(reopenedNeedsSave);
}

TEST_F(EditHistoryTest, UnchangedOpeningAndSaveAddNoRecord) {
  EditHistory first(1300, kFormat, kApp);
  bool needsSave = false;
  ASSERT_TRUE(Open(first, {}, Ten(), NotesOf("n"), 1300, &needsSave));
  Bytes bist;
  ASSERT_TRUE(first.WriteChunk(bist, nullptr));

  EditHistory h(1300, kFormat, kApp);
  ASSERT_TRUE(Open(h, bist, Ten(), NotesOf("n"), 1300, &needsSave));
  EXPECT_FALSE(needsSave);
  // Reopening an unchanged state and saving it gives back exactly the same bytes.
  EXPECT_EQ(Save(h, Ten(), NotesOf("n"), 1300), bist);
}

TEST_F(EditHistoryTest, SaveWritesDeletionAndAdditionWithTheirPhysicalIndexes) {
  EditHistory h(1300, kFormat, kApp);
  bool needsSave = false;
  Bytes bist;
  ASSERT_TRUE(Open(h, {}, Ten(), CaseNotes(), 1300, &needsSave));
  ASSERT_TRUE(h.WriteChunk(bist, nullptr));

  BookmarkList now = Ten();
  now.records.erase(now.records.begin() + 4);
  // Id 5 at index 4 is removed and id 11 is appended, at index 9 of the new list of nine.
  now.records.push_back(Note(11, 30000, "late"));
  const auto before = TimeStamps::UnixSeconds(*TimeStamps::NowForChange());
  const Bytes saved = Save(h, now, CaseNotes(), 1300);

  const auto records = Records(saved);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].editNumber, 1u);
  ItemTree t;
  ASSERT_TRUE(t.ParseDocument(records[1].text.data(), records[1].text.size()));
  const auto head = t.FindElement(t.Root(), "HEAD");
  EXPECT_EQ(t.GetString(head, "NAMEAPP"), kApp.name);
  EXPECT_EQ(t.GetInt(head, "VERAPP"), kApp.version);
  EXPECT_EQ(t.GetInt(head, "BUILDAPP"), kApp.build);
  EXPECT_EQ(t.GetString(head, "USERLOG"), kApp.userName);
  EXPECT_EQ(t.GetString(head, "MACHINE"), kApp.machineId);
  const auto timeCh = t.GetFileTime(head, "TIMECH");
  ASSERT_TRUE(timeCh);
  EXPECT_LE(before, TimeStamps::UnixSeconds(*timeCh));
  // TIMECH must fall within five seconds after the time taken just before the save.
  EXPECT_LE(TimeStamps::UnixSeconds(*timeCh), before + 5);
  // The notes are empty before and after, so this record has no INFO.
  EXPECT_FALSE(t.FindElement(t.Root(), "INFO"));

  const auto book = t.FindElement(t.Root(), "BOOK");
  // The addition comes before the deletion. Its PHYSIND is 10, its index appended to the ten
  // records before the deletion, not 9 in the list after it. STAT 1 marks an addition and STAT 2 a
  // deletion.
  ASSERT_EQ(t.CountItems(book), 2u);
  const auto added = t.FirstItem(book);
  const auto deleted = t.NextItem(book, added);
  EXPECT_EQ(t.GetInt(added, "STAT"), 1);
  EXPECT_EQ(t.GetInt(added, "PHYSIND"), 10);
  EXPECT_EQ(t.GetInt(added, "IDMARK"), 11);
  EXPECT_EQ(t.GetString(added, "PUBLNOTE"), "late");
  EXPECT_EQ(t.GetInt(deleted, "STAT"), 2);
  EXPECT_EQ(t.GetInt(deleted, "PHYSIND"), 4);
  EXPECT_EQ(t.GetInt(deleted, "IDMARK"), 5);
  EXPECT_EQ(t.GetString(deleted, "PUBLNOTE"), "note 5");

  // The stored records stay as they were; a second save in the same
  // session rewrites the session's one record with everything since.
  EXPECT_EQ(
      std::vector<std::uint8_t>(saved.begin() + 12, saved.begin() + 12 + h.StoredRecords().size()),
      h.StoredRecords());
  now.records[0].speaker = "Judge";
  const auto again = Records(Save(h, now, CaseNotes(), 1300));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].editNumber, 1u);
  ASSERT_TRUE(t.ParseDocument(again[1].text.data(), again[1].text.size()));
  // Edit number 1 now holds three items: the addition, the deletion and the speaker change.
  EXPECT_EQ(t.CountItems(t.FindElement(t.Root(), "BOOK")), 3u);
}

TEST_F(EditHistoryTest, ChangedNoteGivesOneChangeWithIdAndNoteOnly) {
  EditHistory first(1300, kFormat, kApp);
  bool needsSave = false;
  Bytes bist;
  ASSERT_TRUE(Open(first, {}, Ten(), CaseNotes(), 1300, &needsSave));
  ASSERT_TRUE(first.WriteChunk(bist, nullptr));

  // Another program changed a note: the opening records it as a catch-up.
  BookmarkList edited = Ten();
  edited.records[1].publNote = "changed elsewhere";
  EditHistory h(1300, kFormat, kApp);
  ASSERT_TRUE(Open(h, bist, edited, CaseNotes(), 1300, &needsSave));
  // Replaying the chunk gives note 2's old text while the list has a new one. The opening adds a
  // catch-up record (two in all) and asks for a save.
  EXPECT_TRUE(needsSave);
  EXPECT_EQ(h.RecordCount(), 2u);

  Bytes written;
  ASSERT_TRUE(h.WriteChunk(written, nullptr));
  const auto records = Records(written);
  ASSERT_EQ(records.size(), 2u);
  const std::string& text = records[1].text;
  // Like record 0 made at opening, the catch-up record carries the "<unknown>" identity. STAT 3 at
  // PHYSIND 1 marks a change of the record at index 1.
  EXPECT_NE(text.find("<NAMEAPP><![CDATA[<unknown>]]></NAMEAPP>"), std::string::npos) << text;
  // OLD and NEW are bookmark records by the record writer: IDMARK and the
  // note, every other field at its default.
  EXPECT_NE(
      text.find("<BOOK><bm PHYSIND=\"1\" STAT=\"3\"><OLD IDMARK=\"2\">"
                "<POSMARK N64Low=\"0\" N64High=\"0\" /><CRTIMEUTC FTLow=\"0\" FTHigh=\"0\" />"
                "<CRTIMELOC FTLow=\"0\" FTHigh=\"0\" /><PUBLNOTE><![CDATA[note 2]]></PUBLNOTE>"
                "</OLD><NEW IDMARK=\"2\"><POSMARK N64Low=\"0\" N64High=\"0\" />"
                "<CRTIMEUTC FTLow=\"0\" FTHigh=\"0\" /><CRTIMELOC FTLow=\"0\" FTHigh=\"0\" />"
                "<PUBLNOTE><![CDATA[changed elsewhere]]></PUBLNOTE></NEW></bm></BOOK>"),
      std::string::npos)
      << text;

  // Reopening the same state finds nothing more to catch up.
  EditHistory reopened(1300, kFormat, kApp);
  ASSERT_TRUE(Open(reopened, written, edited, CaseNotes(), 1300, &needsSave));
  EXPECT_FALSE(needsSave);
}

// Only the fields the record reader leaves are compared: the audio time
// (stored in place of the UTC creation time from 27.00), a redaction's play
// mode and a note's CAD parameters changed elsewhere are no change of the
// history, while the texts beside them are.
TEST_F(EditHistoryTest, OnlyTheComparedFieldsMakeAChange) {
  Bookmark redaction;
  redaction.idMark = MakeId(Kind::BeginRedaction, 20);
  redaction.posMark = 9000;
  redaction.fPosMark = 1234;
  redaction.publNote = "r";
  Bookmark cad = Note(21, 100, "cad");
  cad.flagMark = Bookmark::kFlagCad;
  cad.cad.position = 0x1F40;
  cad.cad.channels = {0, 3};
  BookmarkList base = Ten();
  base.records.push_back(redaction);
  base.records.push_back(cad);

  struct Case {
    const char* what;
    void (*edit)(BookmarkList&);
    bool recorded;
  };
  // Ten() fills indexes 0 to 9, so index 10 is the redaction and index 11 is the CAD note.
  const Case cases[] = {
      {"audio time", [](BookmarkList& l) { l.records[0].audTime += 50000000; }, false},
      {"play mode", [](BookmarkList& l) { l.records[10].playMode = 3; }, false},
      {"cad position", [](BookmarkList& l) { l.records[11].cad.position = 0x20; }, false},
      {"redaction note", [](BookmarkList& l) { l.records[10].publNote = "r2"; }, true},
      {"cad note", [](BookmarkList& l) { l.records[11].publNote = "cad2"; }, true},
  };
  // Each case starts from a fresh history of the base list; needsSave after reopening the edited
  // list shows whether a catch-up record was made.
  for (const Case& c : cases) {
    EditHistory first(2700, kFormat, kApp);
    bool needsSave = false;
    Bytes bist;
    ASSERT_TRUE(Open(first, {}, base, CaseNotes(), 2700, &needsSave));
    ASSERT_TRUE(first.WriteChunk(bist, nullptr));
    BookmarkList edited = base;
    c.edit(edited);
    EditHistory h(2700, kFormat, kApp);
    ASSERT_TRUE(Open(h, bist, edited, CaseNotes(), 2700, &needsSave));
    EXPECT_EQ(needsSave, c.recorded) << c.what;
    if (!c.recorded) continue;
    // Replayed, the change leaves nothing to catch up at the next opening.
    Bytes written;
    ASSERT_TRUE(h.WriteChunk(written, nullptr));
    EditHistory again(2700, kFormat, kApp);
    ASSERT_TRUE(Open(again, written, edited, CaseNotes(), 2700, &needsSave));
    EXPECT_FALSE(needsSave) << c.what;
  }
}

TEST_F(EditHistoryTest, ChangedCaseNotesAreWrittenWhole) {
  EditHistory h(2100, kFormat, kApp);
  bool needsSave = false;
  Bytes bist;
  CaseNotes notes;
  notes.noteText = "n";
  notes.fieldNames = {"Judge", "Defendant"};
  notes.fieldValues = {"Smith", ""};
  ASSERT_TRUE(Open(h, {}, ListOf({}), notes, 2100, &needsSave));
  ASSERT_TRUE(h.WriteChunk(bist, nullptr));

  // A change of one field value writes the whole notes object.
  notes.fieldValues[1] = "Doe";
  const auto records = Records(Save(h, ListOf({}), notes, 2100));
  ASSERT_EQ(records.size(), 2u);
  ItemTree t;
  ASSERT_TRUE(t.ParseDocument(records[1].text.data(), records[1].text.size()));
  // Unlike record 0, this notes-only record has no windows-1252 declaration, and it has no BOOK
  // because the list did not change.
  EXPECT_EQ(records[1].text.find("windows-1252"), std::string::npos);
  EXPECT_FALSE(t.FindElement(t.Root(), "BOOK"));
  CaseNotes back;
  ASSERT_TRUE(back.ReadTree(t, t.FindElement(t.Root(), "INFO"), nullptr));
  EXPECT_EQ(back, notes);
}

// Sessions of edits, each saved and then reopened: the replayed history
// must equal what the recording stores, or the opening would record a
// change that nobody made.
class EditHistoryReplay : public EditHistoryTest, public ::testing::WithParamInterface<int> {};

TEST_P(EditHistoryReplay, WrittenHistoryReplaysToTheSavedLists) {
  const int v = GetParam();
  BookmarkList list = Ten();
  list.records[2].color = 0x0000FF;
  list.records[3].privNote = "private";
  Bookmark redaction;
  redaction.idMark = MakeId(Kind::BeginRedaction, 20);
  redaction.posMark = 9000;
  redaction.fPosMark = 1234;
  redaction.playMode = 2;
  list.records.push_back(redaction);
  Bookmark attach;
  attach.idMark = MakeId(Kind::AttachedFile, 21);
  attach.posMark = 4000;
  attach.attachName = "exhibit.pdf";
  attach.attachSize = 99;
  list.records.push_back(attach);
  CaseNotes notes = NotesOf("start");

  Bytes bist;
  auto session = [&](auto&& edit) {
    // Each session opens with the previous chunk. Only the first has none, so only it asks for a
    // save, and it writes record 0 before the edits. After saving, a fresh opening of the same
    // state must find nothing to catch up, and its replayed list must equal the stored list on the
    // fields the record reader keeps.
    EditHistory h(v, kFormat, kApp);
    bool needsSave = true;
    ASSERT_TRUE(Open(h, bist, list, notes, v, &needsSave));
    EXPECT_EQ(needsSave, bist.empty());
    if (bist.empty()) {
      ASSERT_TRUE(h.WriteChunk(bist, nullptr));
    }
    edit();
    bist = Save(h, list, notes, v);
    EditHistory check(v, kFormat, kApp);
    ASSERT_TRUE(Open(check, bist, list, notes, v, &needsSave));
    EXPECT_FALSE(needsSave) << "session replays to another state";
    EXPECT_EQ(check.BaseNotes(), notes);
    const BookmarkList stored = Stored(list, v);
    ASSERT_EQ(check.BaseBookmarks().records.size(), stored.records.size());
    for (std::size_t i = 0; i < stored.records.size(); ++i) {
      const Bookmark& got = check.BaseBookmarks().records[i];
      const Bookmark& want = stored.records[i];
      EXPECT_EQ(got.idMark, want.idMark) << i;
      EXPECT_EQ(got.posMark, want.posMark) << i;
      EXPECT_EQ(got.positionUnknown, want.positionUnknown) << i;
      EXPECT_EQ(got.publNote, want.publNote) << i;
      EXPECT_EQ(got.playMode, want.playMode) << i;
      EXPECT_EQ(got.privNote, want.privNote) << i;
      EXPECT_EQ(got.color, want.color) << i;
      EXPECT_EQ(got.attachName, want.attachName) << i;
    }
  };

  session([&] {
    list.records.erase(list.records.begin() + 4);  // deleted
    list.records[0].posMark = 50;                  // moved
    list.records[1].publNote.clear();              // emptied
    list.records[2].color = -1;                    // colour removed
    list.records[3].privNote = "changed";
    list.records.push_back(Note(30, 100, "added"));
    list.records.push_back(Note(2, 200, "same id again"));  // a second id 2 is an addition
  });
  session([&] {
    list.records.erase(list.records.begin());
    list.records.erase(list.records.begin() + 2);
    list.records[0].positionUnknown = true;
    list.records[0].posMark = 0;
    for (Bookmark& b : list.records) {
      if (b.Kind() == Kind::BeginRedaction) b.publNote = "witness";
      if (b.Kind() == Kind::AttachedFile) b.attachName = "renamed.pdf";
    }
    notes.noteText = "end";
  });
  // A session that empties the list still records the deletions.
  session([&] { list.records.clear(); });
  // Record 0 plus one record per session gives four.
  EXPECT_EQ(Records(bist).size(), 4u);
}

// Each version has its own list and notes chunk format, and the replay must hold in every one of
// them.
INSTANTIATE_TEST_SUITE_P(Versions, EditHistoryReplay, ::testing::Values(1300, 2100, 2700));

TEST_F(EditHistoryTest, RecordsAreReadOnlyUnderTheRecordKey) {
  EditHistory h(2100, kFormat, kApp);
  bool needsSave = false;
  ASSERT_TRUE(Open(h, {}, Ten(), NotesOf("sealed text"), 2100, &needsSave));
  Bytes bist;
  ASSERT_TRUE(h.WriteChunk(bist, nullptr));

  // Skipping 20 bytes passes the 12-byte envelope head and record 0's two U32 values, leaving only
  // enciphered text, which must show no XML.
  const std::string body(bist.begin() + 20, bist.end() - 8);
  EXPECT_EQ(body.find("<?xml"), std::string::npos);
  EXPECT_EQ(body.find("Root"), std::string::npos);
  EXPECT_EQ(Records(bist)[0].text.rfind(kXmlHead, 0), 0u);

  // Under another record key the text deciphers to something that is not XML. The load fails as a
  // damaged file at the parse stage and keeps no records; restoring the key makes the same bytes
  // load.
  ASSERT_TRUE(CipherKeys::Set(CipherKeys::Key::RecordKey,
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXY"));
  EditHistory other(2100, kFormat, kApp);
  COneErrInfo err;
  EXPECT_FALSE(other.Load(bist.data(), bist.size(), &err));
  EXPECT_EQ(err.code, kErrDamagedFile);
  EXPECT_NE(err.GetPoint().find("EHSTRECPARSE003"), std::string::npos) << err.GetReport();
  EXPECT_FALSE(other.HasRecords());

  CipherKeys::ResetAll();
  EXPECT_TRUE(other.Load(bist.data(), bist.size(), &err)) << err.GetReport();
}

TEST(EditHistoryIndex, SearchFallsBackToTheIdAndSaysWhy) {
  const std::vector<Bookmark> records = {Note(5, 0, ""), Note(7, 0, ""), Note(9, 0, "")};
  const std::vector<bool> deleted = {false, true, false};
  struct Case {
    std::int32_t physInd;
    std::uint32_t id;
    const std::vector<bool>* deleted;
    std::optional<std::size_t> index;
    std::string text;
  };
  // A direct hit needs PHYSIND in range, the same id there and no deletion mark, and it leaves the
  // text empty. Otherwise the id is searched and the text says why. A wrong id at the index
  // reports the id found there, and an index out of range reports the size. A deleted slot reports
  // id 0 and gives no match. The end-of-redaction id is printed as a signed number.
  const Case cases[] = {
      {1, 7, nullptr, 1, ""},
      {0, 9, nullptr, 2, "IDMark=9 PhysInd=0 bookAtom.IDMark=5"},
      {3, 5, nullptr, 0, "Size=3 PhysInd=3"},
      {-1, 5, nullptr, 0, "Size=3 PhysInd=-1"},
      {2, 8, nullptr, std::nullopt, "IDMark=8 PhysInd=2 bookAtom.IDMark=9"},
      {1, 7, &deleted, std::nullopt, "IDMark=7 PhysInd=1 bookAtom.IDMark=0"},
      {0, MakeId(Kind::EndRedaction, 1), nullptr, std::nullopt,
       "IDMark=-536870911 PhysInd=0 bookAtom.IDMark=5"},
  };
  for (const Case& c : cases) {
    // Starting from "stale" shows the text is always overwritten, even with "" on a direct hit.
    std::string text = "stale";
    EXPECT_EQ(EditHistory::FindIndex(records, c.deleted, c.physInd, c.id, &text), c.index)
        << c.physInd << " " << c.id;
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(EditHistoryTest, ChangeAtAnotherIndexIsAppliedByIdAndNotedInTheErrorRecord) {
  const BookmarkList base = ListOf({Note(3, 0, "a"), Note(5, 2000, "b")});
  const std::string change =
      std::string(kXmlHead) +
      "<Root><BOOK><bm PHYSIND=\"0\" STAT=\"3\"><OLD IDMARK=\"5\"><PUBLNOTE><![CDATA[b]]>"
      "</PUBLNOTE></OLD><NEW IDMARK=\"5\"><PUBLNOTE><![CDATA[b2]]></PUBLNOTE></NEW></bm>"
      "<bm PHYSIND=\"7\" STAT=\"3\"><OLD IDMARK=\"77\"/><NEW IDMARK=\"77\" COLOR=\"1\"/></bm>"
      "</BOOK></Root>";
  const Bytes bist = BistOf({BaselineText(base, 1300), change});
  EditHistory h(1300, kFormat, kApp);
  COneErrInfo err;
  ASSERT_TRUE(h.Load(bist.data(), bist.size(), &err)) << err.GetReport();
  ASSERT_EQ(h.BaseBookmarks().records.size(), 2u);
  EXPECT_EQ(h.BaseBookmarks().records[0].publNote, "a");
  EXPECT_EQ(h.BaseBookmarks().records[1].publNote, "b2");
  // The second change names no bookmark of the list: skipped, and said.
  EXPECT_EQ(h.LastError().GetText(), "Size=2 PhysInd=7");
  EXPECT_NE(h.LastError().GetPoint().find("EHSTCHANGED0010"), std::string::npos);
  // Records 0 and 1 were read, so the next edit number is 2.
  EXPECT_EQ(h.NextEditNumber(), 2u);
}

TEST_F(EditHistoryTest, DamagedHistoriesAreRefused) {
  const BookmarkList base = ListOf({Note(3, 0, "a"), Note(5, 2000, "b")});
  const std::string record0 = BaselineText(base, 1300);
  auto entry = [](const char* attrs) {
    return std::string(kXmlHead) + "<Root><BOOK><bm " + attrs + "/></BOOK></Root>";
  };
  Bytes cutRecord = BistOf({record0});
  // Removing the ninth byte from the end drops the last text byte before the 8-byte trailer, so
  // the record's length claims one byte more than the payload holds.
  cutRecord.erase(cutRecord.end() - 9);  // one byte short inside the record
  const Bytes oneRecord = BistOf({record0});
  Bytes shortHeader(oneRecord.begin(), oneRecord.end() - 8);
  const Bytes stray = {1, 2, 3, 4, 5};
  // Five stray bytes after the record are too few for another record's index and length, which
  // need eight.
  shortHeader.insert(shortHeader.end(), stray.begin(), stray.end());
  for (const char* end : {"bist", "#end"}) shortHeader.insert(shortHeader.end(), end, end + 4);

  struct Case {
    const char* name;
    Bytes chunk;
    const char* tag;
  };
  // Each damaged chunk must fail with the damaged-file code at its own tag. Nothing survives a
  // failed load: no records and an empty base list.
  const Case cases[] = {
      {"envelope only", chunk::Wrap("bist", Bytes{}), "EHSTCHUNKSIZE01"},
      {"record past the payload", cutRecord, "EHSTRECBOUNDS02"},
      {"header cut short", shortHeader, "EHSTRECBOUNDS02"},
      {"text that is not XML", BistOf({"not a tree"}), "EHSTRECPARSE003"},
      {"record 0 BOOK not hex",
       BistOf({std::string(kXmlHead) + "<Root><BOOK><![CDATA[xyz]]></BOOK></Root>"}),
       "EHSTBASEBOOK004"},
      {"deleted bookmark not found",
       BistOf({record0, entry("IDMARK=\"4\" PHYSIND=\"0\" STAT=\"2\"")}), "EHSTDELETED0009"},
      {"addition without IDMARK", BistOf({record0, entry("PHYSIND=\"2\" STAT=\"1\"")}),
       "EHSTADDEDREC008"},
      {"entry without PHYSIND", BistOf({record0, entry("IDMARK=\"3\" STAT=\"2\"")}),
       "EHSTENTRYREQ007"},
      {"entry without STAT", BistOf({record0, entry("IDMARK=\"3\" PHYSIND=\"0\"")}),
       "EHSTENTRYREQ007"},
      {"INFO without fl", BistOf({record0, std::string(kXmlHead) + "<Root><INFO/></Root>"}),
       "EHSTINFOTREE006"},
  };
  for (const Case& c : cases) {
    EditHistory h(1300, kFormat, kApp);
    COneErrInfo err;
    EXPECT_FALSE(h.Load(c.chunk.data(), c.chunk.size(), &err)) << c.name;
    EXPECT_EQ(err.code, kErrDamagedFile) << c.name;
    EXPECT_NE(err.GetPoint().find(c.tag), std::string::npos) << c.name << ": " << err.GetReport();
    EXPECT_FALSE(h.HasRecords()) << c.name;
    EXPECT_TRUE(h.BaseBookmarks().records.empty()) << c.name;
  }
  EditHistory h(1300, kFormat, kApp);
  // With no record, the same refusal is thrown.
  EXPECT_THROW(h.Load(cases[0].chunk.data(), cases[0].chunk.size(), nullptr), COneErrInfo);
}

TEST_F(EditHistoryTest, DeletionsInOneRecordKeepEachOthersIndexes) {
  // Deletions at PHYSIND 0 and 2 both refer to the list before any deletion in the record, and the
  // addition at 3 is placed after the third record. This leaves ids 2 and 4, with no error noted.
  const BookmarkList base = ListOf({Note(1, 0, "a"), Note(2, 0, "b"), Note(3, 0, "c")});
  const std::string record1 =
      std::string(kXmlHead) +
      "<Root><BOOK><bm IDMARK=\"1\" PHYSIND=\"0\" STAT=\"2\"/><bm IDMARK=\"3\" PHYSIND=\"2\" "
      "STAT=\"2\"/><bm IDMARK=\"4\" PHYSIND=\"3\" STAT=\"1\"/></BOOK></Root>";
  const Bytes bist = BistOf({BaselineText(base, 1300), record1});
  EditHistory h(1300, kFormat, kApp);
  COneErrInfo err;
  ASSERT_TRUE(h.Load(bist.data(), bist.size(), &err)) << err.GetReport();
  ASSERT_EQ(h.BaseBookmarks().records.size(), 2u);
  EXPECT_EQ(h.BaseBookmarks().records[0].idMark, 2u);
  EXPECT_EQ(h.BaseBookmarks().records[1].idMark, 4u);
  EXPECT_EQ(h.LastError().GetText(), "");
}

}  // namespace
