// The bookmark list's rules that need no toolkit: what the fields and
// buttons allow by kind, the icons, placement next to a seal area, the
// colour arithmetic, following playback, the find walk, the export check
// boxes, the properties text and the note column's first line.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/NotesModel.h"
#include "WinCommon/COneErrInfo.h"
#include "document/EditableRecording.h"
#include "document/ui/BookmarkRules.h"
#include "document/ui/ExportChoices.h"
#include "document/ui/FindWalk.h"
#include "document/ui/NoteTexts.h"
#include "document/ui/PropertiesText.h"
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/SynthDescription.h"
#include "support/TempDir.h"

namespace {

using Kind = BookmarkKind;
using bookmark_kind::MakeId;

// Positions are counted in samples at this rate. For example, 5.04 s is sample 40320.
constexpr std::int64_t kRate = 8000;

// The sample position is the seconds times the rate, truncated. The same value goes into both
// position fields.
Bookmark Rec(Kind kind, std::uint32_t seq, double seconds) {
  Bookmark b;
  b.idMark = MakeId(kind, seq);
  b.posMark = static_cast<std::int64_t>(seconds * kRate);
  b.fPosMark = b.posMark;
  return b;
}

// Wraps the records in a list with kRate as its format's rates, refreshes the flags, and builds a
// notes model that shows every kind.
NotesModel ModelOf(std::vector<Bookmark> records) {
  BookmarkList l;
  l.records = std::move(records);
  l.format = BookmarkFormat{kRate, kRate, 0};
  l.UpdateFlags();
  NotesModel m;
  m.Build(l, NotesModel::kAllKinds, 2100);
  return m;
}

// The table expects: with no selection, all fields empty; a note fully editable only when
// writable; a docket note only public and deletable; an attached file public but not deletable;
// the marker kinds locked.
TEST(BookmarkRules, FieldsAndButtonsFollowTheKindAndWritability) {
  struct Case {
    std::optional<Kind> kind;
    bool writable;
    bool publicEditable, privateEditable, canDelete, empty;
  };
  const Case cases[] = {
      {std::nullopt, true, false, false, false, true},
      {Kind::Note, true, true, true, true, false},
      {Kind::Note, false, false, false, false, false},
      {Kind::DocketNote, true, true, false, true, false},
      {Kind::AttachedFile, true, true, false, false, false},
      {Kind::StartRecording, true, false, false, false, false},
      {Kind::BeginSeal, true, false, false, false, false},
      {Kind::BeginRedaction, true, false, false, false, false},
      {Kind::Muted, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind ? static_cast<int>(*c.kind) : -1);
    SCOPED_TRACE(c.writable);
    const BookmarkRules::Fields f = BookmarkRules::ForSelection(c.kind, c.writable);
    EXPECT_EQ(f.publicEditable, c.publicEditable);
    EXPECT_EQ(f.privateEditable, c.privateEditable);
    EXPECT_EQ(f.canDelete, c.canDelete);
    EXPECT_EQ(f.empty, c.empty);
  }
}

// For a note the icon depends on the row's flags as well as its kind: flags 1 and flags 8 give
// different icons.
TEST(BookmarkRules, IconsByKind) {
  struct Case {
    Kind kind;
    std::uint32_t flags;
    int icon;
  };
  const Case cases[] = {
      {Kind::AttachedFile, 0, 8},   {Kind::BeginRedaction, 0, 3}, {Kind::EndRedaction, 0, 4},
      {Kind::DocketNote, 0, 2},     {Kind::BeginSeal, 0, 5},      {Kind::EndSeal, 0, 6},
      {Kind::StartRecording, 0, 7}, {Kind::Pause, 0, 7},          {Kind::NoMotion, 0, 7},
      {Kind::Muted, 0, 0},          {Kind::Unmuted, 0, 0},        {Kind::Note, 1, 10},
      {Kind::Note, 8, 1},           {Kind::Unnamed15, 0, 1},
  };
  for (const Case& c : cases) {
    NoteRow row;
    row.id = MakeId(c.kind, 1);
    row.flags = c.flags;
    EXPECT_EQ(BookmarkRules::IconOf(row), c.icon) << static_cast<int>(c.kind);
  }
}

// A fourteen-second one-channel recording with a seal from 8 s to 10 s is written to a temporary
// file and reopened. The test then checks where a bookmark may be placed.
TEST(BookmarkRules, NothingIsPlacedInASealAreaTakenToWholeSeconds) {
  TempDir dir;
  const std::string description = dir.Write("seal.json", R"({
    "version": {"major": 24, "minor": 0},
    "format": {"channels": [{"name": "Judge", "tone": {"hz": 300, "at": 0, "seconds": 14}}]},
    "audio": {"duration": 14, "indexStep": 1},
    "bookmarks": [{"kind": "beginSeal", "at": 8.0}, {"kind": "endSeal", "at": 10.0}]})");
  RecordingWriter writer;
  std::string error;
  ASSERT_TRUE(SynthDescription::ApplyFile(description, writer, &error)) << error;
  const std::string path = dir.File("seal.ksf");
  ASSERT_TRUE(writer.WriteFile(path, &error)) << error;
  EditableRecording recording;
  COneErrInfo err;
  ASSERT_TRUE(recording.Open(path, &err)) << err.GetText();
  const KSFFile& file = recording.File();
  struct Case {
    double seconds;
    bool allowed;
  };
  // 10.46 s is 10.5 in tenths, so 10 whole seconds: the end second of the
  // area; 7.6 s rounds to its begin second.
  const Case cases[] = {{10.46, false}, {10.6, true}, {10.0, false}, {9.0, false},
                        {7.6, false},   {7.4, true},  {11.0, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(BookmarkRules::PlacementAllowed(file, c.seconds), c.allowed) << c.seconds;
  }
}

// Red goes in the lowest byte and blue in the highest. For example, 1.0 gives 0xFF and 0.5 gives
// 127.5, which rounds to 0x80. Components splits a colour back the same way.
TEST(BookmarkRules, ColoursAndViewTexts) {
  EXPECT_EQ(BookmarkRules::ColorOf(1.0, 0.5, 0.0), 0x0080FF);
  EXPECT_EQ(BookmarkRules::ColorOf(0.0, 0.0, 1.0), 0xFF0000);
  EXPECT_EQ(BookmarkRules::ColorOf(0.2, 0.002, 0.998), 0xFE0133);  // 0.51 rounds up
  int r = 0, g = 0, b = 0;
  BookmarkRules::Components(0x123456, r, g, b);
  EXPECT_EQ(r, 0x56);
  EXPECT_EQ(g, 0x34);
  EXPECT_EQ(b, 0x12);

  // ToView turns each CRLF into LF and leaves a lone CR alone. FromView turns every LF, bare or
  // already after CR, into CRLF, so the two undo each other.
  EXPECT_EQ(BookmarkRules::ToView("a\r\nb\r\n\r\nc\rd"), "a\nb\n\nc\rd");
  EXPECT_EQ(BookmarkRules::FromView("a\nb\r\n\nc"), "a\r\nb\r\n\r\nc");
  EXPECT_EQ(BookmarkRules::FromView(BookmarkRules::ToView("x\r\ny")), "x\r\ny");
}

TEST(BookmarkRules, FollowingPlaybackSelectsTheTopOfARunAtTheSecond) {
  // Rows at 1, 5, 5.04 (5 in whole seconds), 5.3, 9 and 20 s.
  const NotesModel m =
      ModelOf({Rec(Kind::Note, 1, 1.0), Rec(Kind::Note, 2, 5.0), Rec(Kind::Note, 3, 5.04),
               Rec(Kind::Note, 4, 5.3), Rec(Kind::Note, 5, 9.0), Rec(Kind::Note, 6, 20.0)});
  ASSERT_EQ(m.VisibleCount(), 6u);
  struct Case {
    std::optional<std::size_t> selected;
    double seconds;
    std::optional<std::size_t> target;
  };
  const Case cases[] = {
      {std::nullopt, 0.2, 0},  // before every row: row 0
      {0, 0.2, std::nullopt},  // ... already selected
      {0, 5.2, 1},             // the top of the run at 5 s
      {0, 5.6, 3},             // 6 s: the last row before it (5.3 s is second 5)
      {1, 7.0, 3},             // the last row before 7 s
      {3, 30.0, 5},            // far below the selection: from the last row
      {5, 2.0, 0},             // back above: the last row before 2 s
      {2, 5.0, std::nullopt},  // selection, target and position in one second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(BookmarkRules::FollowTarget(m, c.selected, c.seconds), c.target);
  }
  // An empty model has no target.
  EXPECT_EQ(BookmarkRules::FollowTarget(NotesModel(), std::nullopt, 3.0), std::nullopt);
}

// A list as the find window sees it.
class Rows : public FindWalk::Source {
 public:
  // One row's searchable fields, under the row's bookmark id.
  struct Row {
    std::uint32_t id;
    std::string speaker, note, priv;
  };
  explicit Rows(std::vector<Row> rows) : rows_(std::move(rows)) {}
  std::size_t Count() const override { return rows_.size(); }
  std::uint32_t Id(std::size_t row) const override { return rows_[row].id; }
  // Any field other than the speaker or the public note reads the private note.
  std::string Text(std::size_t row, FindWalk::Field field) const override {
    const Row& r = rows_[row];
    return field == FindWalk::kSpeaker      ? r.speaker
           : field == FindWalk::kPublicNote ? r.note
                                            : r.priv;
  }

 private:
  std::vector<Row> rows_;
};

// The parts of a match the tests compare: row, field and start offset.
struct Found {
  std::size_t row;
  FindWalk::Field field;
  std::size_t start;
  friend bool operator==(const Found&, const Found&) = default;
};

// Builds the terms from the text and searches forward when next is true, backward otherwise.
std::optional<Found> Step(FindWalk& walk, const Rows& rows, std::size_t selected,
                          const std::string& text, bool exact, bool next) {
  const auto m = walk.Search(rows, selected, FindWalk::Terms(text, exact), next);
  if (!m) return std::nullopt;
  return Found{m->row, m->field, m->start};
}

// Matching ignores case, and within a row the fields go speaker, public note, private note. Row 1
// is a StartRecording marker and is skipped.
TEST(FindWalk, NextAndPreviousWalkFieldsThenRowsWithoutWrapping) {
  const Rows rows({{MakeId(Kind::Note, 1), "Smith", "the witness", "witness notes"},
                   {MakeId(Kind::StartRecording, 2), "", "witness marker", ""},
                   {MakeId(Kind::DocketNote, 3), "", "Witness: Jones", ""},
                   {MakeId(Kind::Note, 4), "", "no match", "a witness, a Witness"}});
  FindWalk walk;
  using F = FindWalk::Field;
  // Next from the first row: its public note, its private note, then the
  // docket note (the marker is not searched), then the last row twice.
  const std::vector<Found> forward = {{0, F::kPublicNote, 4},
                                      {0, F::kPrivateNote, 0},
                                      {2, F::kPublicNote, 0},
                                      {3, F::kPrivateNote, 2},
                                      {3, F::kPrivateNote, 13}};
  std::size_t selected = 0;
  for (const Found& f : forward) {
    const std::optional<Found> got = Step(walk, rows, selected, "WITNESS", false, true);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, f);
    selected = got->row;
  }
  // The end: nothing, no wrap, the current match stays.
  EXPECT_FALSE(Step(walk, rows, selected, "witness", false, true));
  ASSERT_TRUE(walk.Current().has_value());
  EXPECT_EQ(walk.Current()->start, 13u);
  // Previous goes back the same way, fields in reverse.
  const std::vector<Found> backward = {{3, F::kPrivateNote, 2},
                                       {2, F::kPublicNote, 0},
                                       {0, F::kPrivateNote, 0},
                                       {0, F::kPublicNote, 4}};
  for (const Found& f : backward) {
    const std::optional<Found> got = Step(walk, rows, selected, "witness", false, false);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, f);
    selected = got->row;
  }
  EXPECT_FALSE(Step(walk, rows, selected, "witness", false, false));
  // Another row selected meanwhile: the walk starts there, Previous from
  // its last field.
  EXPECT_EQ(Step(walk, rows, 3, "witness", false, false), (Found{3, F::kPrivateNote, 13}));
  // Without a selection, terms or rows: nothing.
  EXPECT_FALSE(walk.Search(rows, std::nullopt, {"A"}, true));
  EXPECT_FALSE(walk.Search(rows, 0, {}, true));
  EXPECT_FALSE(walk.Search(Rows({}), 0, {"A"}, true));
}

// Without exact, the text is uppercased and split on runs of whitespace. With exact, it stays one
// term, inner spaces included.
TEST(FindWalk, TermsExactPhraseAndFieldsShown) {
  EXPECT_EQ(FindWalk::Terms("the  Witness x", false),
            (std::vector<std::string>{"THE", "WITNESS", "X"}));
  EXPECT_EQ(FindWalk::Terms("the  Witness", true), (std::vector<std::string>{"THE  WITNESS"}));
  EXPECT_EQ(FindWalk::Trim(" \t\r\nab c\n "), "ab c");
  EXPECT_EQ(FindWalk::Trim(" \t "), "");

  const Rows rows({{MakeId(Kind::Note, 1), "Jones", "exhibit then witness Jones", ""},
                   {MakeId(Kind::Note, 2), "", "witness Jones speaks", ""}});
  FindWalk walk;
  // Words: the first term that occurs gives the match (not the earliest
  // place): "witness" before "jones" in the public note.
  EXPECT_EQ(Step(walk, rows, 0, "witness jones", false, true), (Found{0, FindWalk::kSpeaker, 0}));
  EXPECT_EQ(Step(walk, rows, 0, "witness jones", false, true),
            (Found{0, FindWalk::kPublicNote, 13}));
  walk.Restart();
  // The exact phrase only where the words stand together.
  EXPECT_EQ(Step(walk, rows, 0, "witness jones", true, true),
            (Found{0, FindWalk::kPublicNote, 13}));
  // As a phrase, only "witness Jones" matches: first in row 0 at offset 13, then in row 1 at
  // offset 0.
  EXPECT_EQ(Step(walk, rows, 0, "witness jones", true, true), (Found{1, FindWalk::kPublicNote, 0}));
  // Only the fields shown are searched.
  walk.Restart();
  // The mask has only the public-note bit, so the speaker "Jones" is passed over.
  const auto m =
      walk.Search(rows, 0, FindWalk::Terms("jones", false), true, 1u << FindWalk::kPublicNote);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->field, FindWalk::kPublicNote);
}

// Row 1 carries row 0's id, so the second step goes straight to row 2.
TEST(FindWalk, ARepeatedIdIsSkipped) {
  const std::uint32_t id = MakeId(Kind::Note, 7);
  const Rows rows({{id, "", "one", ""},
                   {id, "", "one again", ""},
                   {MakeId(Kind::Note, 8), "", "one more", ""}});
  FindWalk walk;
  ASSERT_EQ(Step(walk, rows, 0, "one", false, true), (Found{0, FindWalk::kPublicNote, 0}));
  EXPECT_EQ(Step(walk, rows, 0, "one", false, true), (Found{2, FindWalk::kPublicNote, 0}));
}

// Pushing an existing entry moves it to the front. Thirty more pushes leave the twenty newest,
// "29" down to "10".
TEST(FindWalk, HistoryKeepsTwentyMostRecentFirst) {
  std::vector<std::string> history = {"b", "a"};
  FindWalk::PushHistory(history, "a");
  EXPECT_EQ(history, (std::vector<std::string>{"a", "b"}));
  for (int i = 0; i < 30; ++i) FindWalk::PushHistory(history, std::to_string(i));
  ASSERT_EQ(history.size(), FindWalk::kHistoryLimit);
  EXPECT_EQ(history.front(), "29");
  EXPECT_EQ(history.back(), "10");
}

// ChecksOf drops flags that have no box, such as 64 and 2 here, so FlagsOf gives back 4129.
// ProposedName keeps the last path element without its extension or query and adds ".txt". A dot
// in a directory name, as in "/a.b", is not taken as an extension.
TEST(ExportChoices, BoxesFlagsAndName) {
  ExportChoices::Checks all;
  all.fill(true);
  EXPECT_EQ(ExportChoices::FlagsOf(all), 4157u);
  // The default flags check File Notes, Position and Notes in bookmarks;
  // flags without a box are never checked.
  const ExportChoices::Checks d = ExportChoices::ChecksOf(4129 | 64 | 2);
  EXPECT_EQ(d, (ExportChoices::Checks{true, true, false, false, true, false}));
  EXPECT_EQ(ExportChoices::FlagsOf(d), 4129u);
  EXPECT_EQ(ExportChoices::ProposedName("/home/clerk/hearing.ksf"), "hearing.txt");
  EXPECT_EQ(ExportChoices::ProposedName("/a.b/hearing"), "hearing.txt");
  EXPECT_EQ(ExportChoices::ProposedName("https://host/x/day2.ksf?t=1"), "day2.txt");
  EXPECT_TRUE(ExportChoices::OptionsOf(4096, true).includeCaseNotes);
  EXPECT_FALSE(ExportChoices::OptionsOf(33, true).includeCaseNotes);
}

TEST(PropertiesText, SectionsAndSizes) {
  // 1234567890 / 1048576 is 1177.38, with a space as the thousands separator. 512 bytes rounds to
  // 0.00 MB.
  EXPECT_EQ(PropertiesText::SizeText(1234567890), "1 177.38 MB (1 234 567 890 bytes)");
  EXPECT_EQ(PropertiesText::SizeText(512), "0.00 MB (512 bytes)");
  PropertiesText::Facts f;
  f.fileName = "hearing.ksf";
  f.location = "/cases";
  f.size = 3 * 1048576;
  // 3726.2 s is 1 h 2 min 6 s, printed as 1:02:06. Dates not given print as "?".
  f.duration = 3726.2;
  f.channels = 2;
  f.format = "Speex";
  f.streams.push_back({0, 0x7634706D /* "mp4v" */, 320, 240, 10, 24});
  f.streams.push_back({1, 0x34363248 /* "H264" */, 640, 480, 25, 24});
  const std::string text = PropertiesText::Plain(PropertiesText::Build(f));
  EXPECT_EQ(text.substr(0, text.find("\nAudio")),
            "General\nFile name:\t\thearing.ksf\nLocation:\t\t/cases\nSize:\t\t\t3.00 MB "
            "(3 145 728 bytes)\nDuration:\t\t1:02:06\nDate created:\t\t?\nDate modified:\t?");
  EXPECT_NE(text.find("\nAudio\nChannels:\t\t2\nFormat:\t\t\tSpeex"), std::string::npos);
  EXPECT_NE(text.find("\nVideo\nStream #1:\t\tmp4v 320x240, 10 fps, 24 bit\nStream #2:\t\tH264 "
                      "640x480, 25 fps, 24 bit"),
            std::string::npos);
  // The runs carry styles: heading first, then a label and its value.
  const auto runs = PropertiesText::Build(f);
  EXPECT_EQ(runs.front().style, PropertiesText::Style::kHeading);
  EXPECT_EQ(runs[1].style, PropertiesText::Style::kLabel);
  EXPECT_EQ(runs[2].style, PropertiesText::Style::kValue);
}

// In "\r\n\r\nAB\r\nSecond line" the two empty lines and the two-character "AB" are skipped.
TEST(NoteTexts, TheNoteColumnSkipsLinesOfTwoCharactersOrFewer) {
  NotesModel m;
  NoteRow row;
  row.id = MakeId(Kind::Note, 1);
  row.publNote = "\r\n\r\nAB\r\nSecond line";
  EXPECT_EQ(NoteTexts::NoteColumn(m, row), "Second line");
  row.publNote = "AB\r\nThird\r\nrest";
  EXPECT_EQ(NoteTexts::NoteColumn(m, row), "Third");
}

}  // namespace
