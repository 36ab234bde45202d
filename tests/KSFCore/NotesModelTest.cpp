// The notes model: which rows a build takes, which are listed, their
// order, audio times around starts, pauses and resumes, the edits, the
// nearest bookmark, the areas, and the list it gives back for saving.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/areas/AreaBuilder.h"

namespace {

using Kind = BookmarkKind;
using bookmark_kind::MakeId;

// 8000 bytes per second: a marker within 4 bytes of a position is a hit.
const BookmarkFormat kFormat{8000, 8000, 0};
// Position units per second for Rec; it matches the 8000 in kFormat, so 1 s is position 8000 and
// 2.5 s is 20000.
constexpr std::int64_t kRate = 8000;

// Base wall-clock time; every audio time the tests expect is built from it by At.
constexpr FileTime kT0 = filetime::FromUnixSeconds(1700000000);
// FileTime counts 10,000,000 ticks per second, so At(1.25) is kT0 plus 12,500,000 and a 5-position
// step (5/8000 s) is 6250 ticks.
constexpr FileTime At(double s) {
  return kT0 + static_cast<FileTime>(s * 10'000'000);
}

// Builds a stored record at a time in seconds: 2 s gives posMark 16000 and fPosMark 48000. Data
// offsets are three times the position, so offset order always follows position order. loc fills
// both the local creation time and the audio time, which is how the audio-time tests place their
// markers on the wall clock.
Bookmark Rec(Kind kind, std::uint32_t seq, double seconds, FileTime loc = 0) {
  Bookmark b;
  b.idMark = MakeId(kind, seq);
  b.posMark = static_cast<std::int64_t>(seconds * kRate);
  b.fPosMark = b.posMark * 3;  // data offsets grow with the position
  b.crTimeLoc = loc;
  b.audTime = loc;
  return b;
}

// Wraps records into a stored list with kFormat and edit version 3; the save tests expect both
// back from ToBookmarkList. UpdateFlags runs after the records are in place.
BookmarkList ListOf(std::vector<Bookmark> records) {
  BookmarkList l;
  l.records = std::move(records);
  l.format = kFormat;
  l.editVer = 3;
  l.UpdateFlags();
  return l;
}

// Every test model is built through here, with version 2100 and all kinds unless a test passes its
// own. The version decides whether seal markers make areas (499 makes none).
NotesModel ModelOf(std::vector<Bookmark> records, int version = 2100,
                   NotesModel::KindMask mask = NotesModel::kAllKinds) {
  NotesModel m;
  m.Build(ListOf(std::move(records)), mask, version);
  return m;
}

// Ids in model order, so a whole sort result or a filter result can be compared in one assertion.
std::vector<std::uint32_t> RowIds(const NotesModel& m) {
  std::vector<std::uint32_t> ids;
  for (const NoteRow& r : m.rows()) ids.push_back(r.id);
  return ids;
}

// Expected ids are built the same way as Rec and Row build them.
std::uint32_t Id(Kind k, std::uint32_t seq) {
  return MakeId(k, seq);
}

// One record of each kind 0 to 15, with sequence k + 1 at k seconds, so each expected id can be
// written from its kind alone.
TEST(NotesModelBuild, KindMaskSelectsRows) {
  std::vector<Bookmark> all;
  // The kind number doubles as the position in seconds, so the rows already start in kind order.
  for (std::uint32_t k = 0; k <= 15; ++k) all.push_back(Rec(static_cast<Kind>(k), k + 1, k));
  // Bits 0 and 3: kinds 0 (Note) and 4 (Pause); bit 4 is kind 2 (Resume).
  EXPECT_EQ(RowIds(ModelOf(all, 2100, 0x9)),
            (std::vector<std::uint32_t>{Id(Kind::Note, 1), Id(Kind::Pause, 5)}));
  // One mask bit can select a kind whose number differs from the bit's index.
  EXPECT_EQ(RowIds(ModelOf(all, 2100, 0x10)), (std::vector<std::uint32_t>{Id(Kind::Resume, 3)}));
  const NotesModel m = ModelOf(all);
  EXPECT_EQ(m.rows().size(), 15u);  // kind 15 never passes
  // The kind-15 row carries sequence 16 but is dropped, so the highest sequence counts only kept
  // rows.
  EXPECT_EQ(m.highestSequence(), 15u);
  EXPECT_TRUE(m.hasTimeMarkers());
  EXPECT_TRUE(m.hasSealMarkers());
  // Two of the sixteen kinds are seal markers, and both pass the full mask.
  EXPECT_EQ(m.sealRows().size(), 2u);
}

// The stored note of a redaction row is stripped of its tags again at build time, so text that was
// stored with an extra set of tags ends up empty.
TEST(NotesModelBuild, RedactionRowsLoseTheirTagsOnceMore) {
  Bookmark r = Rec(Kind::BeginRedaction, 1, 1);
  r.publNote = "Begin Redaction <play_black>";  // as if stored with two sets of tags
  r.playMode = 4;
  const NotesModel m = ModelOf({r});
  EXPECT_EQ(m.rows()[0].publNote, "");
  EXPECT_EQ(m.rows()[0].playMode, 4);  // the record's mode stands
}

// A seal area from 10 s to 20 s and every kind of row around it.
std::vector<Bookmark> SealedList() {
  // At 5 s this attachment lies outside the seal area, but its sealed-attachment flag alone hides
  // it (case 9 below).
  Bookmark sealedAttach = Rec(Kind::AttachedFile, 9, 5);
  sealedAttach.flagMark = Bookmark::kFlagSealedAttach;
  // A row of unknown position sits at 0 and stays visible whatever the areas are.
  Bookmark unknown = Rec(Kind::Note, 12, 0);
  unknown.posMark = 0;
  unknown.positionUnknown = true;
  return {Rec(Kind::BeginSeal, 1, 10),
          Rec(Kind::EndSeal, 2, 20),
          Rec(Kind::Note, 3, 15),
          Rec(Kind::Note, 4, 20),
          Rec(Kind::Note, 5, 10),
          Rec(Kind::Pause, 6, 15),
          Rec(Kind::Muted, 7, 15),
          Rec(Kind::AttachedFile, 8, 15),
          sealedAttach,
          Rec(Kind::DocketNote, 10, 12),
          Rec(Kind::BeginRedaction, 11, 12),
          unknown};
}

// Seal markers, pauses, mutes and plain attachments stay visible inside the area. Notes, docket
// notes, redaction rows and flagged attachments inside it are hidden.
TEST(NotesModelVisibility, SealAreasHideNotesButNotMarkers) {
  const NotesModel m = ModelOf(SealedList());
  ASSERT_EQ(m.sealAreas().size(), 1u);
  // Area times are milliseconds: the BeginSeal at 10 s gives 10000.
  EXPECT_EQ(m.sealAreas()[0].beginTime, 10000u);
  EXPECT_EQ(m.sealAreas()[0].endTime, 20000u);
  struct Case {
    std::uint32_t id;
    bool visible;
  };
  // Seven of the twelve rows are visible here, and the loop below counts them to check
  // VisibleCount.
  const std::vector<Case> cases = {
      {Id(Kind::BeginSeal, 1), true},    {Id(Kind::EndSeal, 2), true},
      {Id(Kind::Note, 3), false},        {Id(Kind::Note, 4), true},  // the end is outside
      {Id(Kind::Note, 5), false},                                    // the begin is inside
      {Id(Kind::Pause, 6), true},        {Id(Kind::Muted, 7), true},
      {Id(Kind::AttachedFile, 8), true}, {Id(Kind::AttachedFile, 9), false},
      {Id(Kind::DocketNote, 10), false}, {Id(Kind::BeginRedaction, 11), false},
      {Id(Kind::Note, 12), true},
  };
  // Tallies the expected visible rows so the count is not written out by hand.
  std::size_t visible = 0;
  for (const Case& c : cases) {
    // Every row, hidden or not, must still be found by id.
    ASSERT_NE(m.Find(c.id), nullptr);
    EXPECT_EQ(m.IsVisible(*m.Find(c.id)), c.visible) << std::hex << c.id;
    visible += c.visible ? 1 : 0;
  }
  EXPECT_EQ(m.VisibleCount(), visible);
  // One past the last visible index gives -1 rather than an id.
  EXPECT_EQ(m.VisibleId(visible), -1);
  // Visible rows in model order, and the way back.
  for (std::size_t i = 0; i < m.VisibleCount(); ++i) {
    // VisibleId returns a signed value so that it can report -1. Inside the range it is cast back
    // to an id.
    const auto id = static_cast<std::uint32_t>(m.VisibleId(i));
    EXPECT_TRUE(m.IsVisible(*m.Find(id)));
    EXPECT_EQ(m.VisibleIndex(id), i);
  }
  // An id the model does not hold maps to visible index 0.
  EXPECT_EQ(m.VisibleIndex(0x12345), 0u);

  // Hidden rows stay in the model and are saved.
  const BookmarkList saved = m.ToBookmarkList();
  // All twelve records are saved, including the five hidden ones.
  EXPECT_EQ(saved.records.size(), SealedList().size());
}

TEST(NotesModelVisibility, SealAreaBuildingByVersionAndMarkers) {
  // Before 5.00 seal markers make no areas.
  EXPECT_TRUE(ModelOf(SealedList(), 499).sealAreas().empty());
  // Three separate models are built here, so the Find result is read from a different model than
  // the one asked about visibility.
  EXPECT_TRUE(
      ModelOf(SealedList(), 499).IsVisible(*ModelOf(SealedList(), 499).Find(Id(Kind::Note, 3))));

  // A BeginSeal without an EndSeal seals everything after it.
  const NotesModel open = ModelOf({Rec(Kind::BeginSeal, 1, 10), Rec(Kind::Note, 2, 5000)});
  // With no EndSeal the area is open-ended, and the note at 5000 s falls inside it.
  ASSERT_EQ(open.sealAreas().size(), 1u);
  // Open() reports an area with no end marker.
  EXPECT_TRUE(open.sealAreas()[0].Open());
  // Only the BeginSeal itself stays visible.
  EXPECT_EQ(open.VisibleCount(), 1u);

  // Begin and end at the same data offset make no area.
  Bookmark end = Rec(Kind::EndSeal, 2, 10);
  // Both markers are at 10 s, so both data offsets are 240000 and the area would have zero length.
  // The note at 50 s lies beyond it either way.
  const NotesModel empty = ModelOf({Rec(Kind::BeginSeal, 1, 10), end, Rec(Kind::Note, 3, 50)});
  EXPECT_TRUE(empty.sealAreas().empty());
  // With no area, nothing is hidden.
  EXPECT_EQ(empty.VisibleCount(), 3u);
}

// Begins and ends are paired by ascending data offset, not by list order or by sequence.
TEST(AreaBuilder, PairsBeginsWithEndsByDataOffset) {
  // Two begins then two ends: first begin with first end, second with second.
  const NotesModel m = ModelOf({Rec(Kind::BeginRedaction, 1, 1), Rec(Kind::BeginRedaction, 2, 2),
                                Rec(Kind::EndRedaction, 4, 4), Rec(Kind::EndRedaction, 3, 3)});
  // The EndRedaction with sequence 4 is listed before the one with sequence 3, but its 4 s offset
  // (96000) is larger than 3 s (72000). So the first begin pairs with the end of sequence 3.
  const auto& a = m.redactionAreas();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].beginId, Id(Kind::BeginRedaction, 1));
  EXPECT_EQ(a[0].endId, Id(Kind::EndRedaction, 3));
  EXPECT_EQ(a[1].beginId, Id(Kind::BeginRedaction, 2));
  EXPECT_EQ(a[1].endId, Id(Kind::EndRedaction, 4));
  // Begin time in milliseconds: 2 s gives 2000.
  EXPECT_EQ(a[1].beginTime, 2000u);
  // The end position is in position units: 4 s gives 32000.
  EXPECT_EQ(a[1].endPosition, 4 * kRate);

  // An end before the first begin is passed over; the last begin stays open.
  using C = AreaBuilder::Candidate;
  // As the assertions use it, a Candidate's first field acts as the data offset and its third as
  // the id, and a true last field marks a begin. The end at 50 comes before any begin and is
  // dropped. The begin at 100 closes at 200, and the begin at 300 has no end.
  const auto areas = AreaBuilder::Pair(
      {C{50, 0, 1, 0, false}, C{100, 0, 2, 0, true}, C{200, 0, 3, 0, false}, C{300, 0, 4, 0, true}},
      true);
  ASSERT_EQ(areas.size(), 2u);
  // The first area runs from offset 100 to offset 200.
  EXPECT_EQ(areas[0].beginOffset, 100);
  EXPECT_EQ(areas[0].endOffset, 200);
  // The unmatched last begin gives an area whose end offset and end time are the open sentinels.
  EXPECT_EQ(areas[1].beginId, 4u);
  EXPECT_EQ(areas[1].endOffset, SealArea::kOpenOffset);
  EXPECT_EQ(areas[1].endTime, SealArea::kOpenTime);

  // A second begin inside an area with no end of its own adds nothing.
  const auto nested = AreaBuilder::Pair(
      {C{100, 0, 1, 0, true}, C{150, 0, 2, 0, true}, C{200, 0, 3, 0, false}}, true);
  // The begin at 150 falls inside 100 to 200, so only one area results, and it still closes at
  // 200.
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested[0].endOffset, 200);
}

// Builds a row directly, without Build, so that position, data offset, audio time and flags can be
// set apart from each other. Rec ties the offset to the position.
NoteRow Row(Kind kind, std::uint32_t seq, std::int64_t position, std::int64_t offset = 0,
            FileTime aud = 0, std::uint32_t flags = 0) {
  NoteRow r;
  r.id = MakeId(kind, seq);
  r.position = position;
  r.dataOffset = offset;
  r.audTime = aud;
  r.flags = flags;
  return r;
}

// Each case states how a compares with b. Redaction and seal markers are placed within the same
// whole second of their neighbour, or one second apart, to show when seconds decide and when kind
// decides.
TEST(NotesModelOrder, Comparison) {
  // An empty model only serves to call Compare.
  NotesModel m = ModelOf({});
  NoteRow unknown = Row(Kind::Note, 9, 0);
  unknown.positionUnknown = true;
  NoteRow unknownLater = Row(Kind::Note, 1, 0, 0, At(10));
  unknownLater.positionUnknown = true;
  NoteRow unknownEarlier = Row(Kind::Note, 2, 0, 0, At(5));
  unknownEarlier.positionUnknown = true;
  // p is 80000, the start of second 10. p + 3000 is still in second 10, and p + kRate is second
  // 11.
  const std::int64_t p = 10 * kRate;
  struct Case {
    const char* name;
    NoteRow a, b;
    int expected;
  };
  // Example from the cases: a BeginRedaction at p against a StartRecording at p + 3000 compares as
  // after, because both are in second 10 and the redaction follows the start. Moved to p + 8000
  // (second 11), it is after by seconds alone.
  const std::vector<Case> cases = {
      {"unknown first", unknown, Row(Kind::Note, 1, 0), NotesModel::kBefore},
      {"unknown by audio time", unknownLater, unknownEarlier, NotesModel::kAfter},
      {"redactions by data offset", Row(Kind::BeginRedaction, 1, p, 10),
       Row(Kind::EndRedaction, 2, 0, 20), NotesModel::kBefore},
      {"end redaction first at one offset", Row(Kind::BeginRedaction, 1, p, 10),
       Row(Kind::EndRedaction, 2, p, 10), NotesModel::kAfter},
      {"redaction after a start in its second", Row(Kind::BeginRedaction, 1, p),
       Row(Kind::StartRecording, 2, p + 3000), NotesModel::kAfter},
      {"redaction after an un-mute in its second", Row(Kind::EndRedaction, 1, p + 3000),
       Row(Kind::Unmuted, 2, p), NotesModel::kAfter},
      {"redaction before a note in its second", Row(Kind::Note, 1, p - 3000),
       Row(Kind::BeginRedaction, 2, p), NotesModel::kAfter},
      {"redaction by whole seconds", Row(Kind::BeginRedaction, 1, p + kRate),
       Row(Kind::StartRecording, 2, p), NotesModel::kAfter},
      {"by position", Row(Kind::Note, 1, p + 1), Row(Kind::Note, 2, p), NotesModel::kAfter},
      {"note after a docket note", Row(Kind::Note, 1, p), Row(Kind::DocketNote, 2, p),
       NotesModel::kAfter},
      {"pause and docket note by sequence", Row(Kind::Pause, 1, p), Row(Kind::DocketNote, 2, p),
       NotesModel::kBefore},
      {"stop after a note with bit 3", Row(Kind::StopRecording, 1, p),
       Row(Kind::Note, 2, p, 0, 0, Bookmark::kFlagBeforeStartStop), NotesModel::kAfter},
      {"start after a note with bit 3", Row(Kind::Note, 2, p, 0, 0, Bookmark::kFlagBeforeStartStop),
       Row(Kind::StartRecording, 1, p), NotesModel::kBefore},
      {"pause and note with bit 3 by sequence", Row(Kind::Pause, 1, p),
       Row(Kind::Note, 2, p, 0, 0, Bookmark::kFlagBeforeStartStop), NotesModel::kBefore},
      {"by sequence", Row(Kind::Note, 7, p), Row(Kind::Note, 6, p), NotesModel::kAfter},
      {"same row", Row(Kind::Note, 7, p), Row(Kind::Note, 7, p), NotesModel::kEqual},
      {"seals by data offset", Row(Kind::EndSeal, 1, 0, 30), Row(Kind::BeginSeal, 2, p, 20),
       NotesModel::kAfter},
      {"end seal first at one offset", Row(Kind::BeginSeal, 1, 0, 20), Row(Kind::EndSeal, 2, p, 20),
       NotesModel::kAfter},
      {"seal by whole seconds", Row(Kind::BeginSeal, 1, p + kRate), Row(Kind::Note, 2, p),
       NotesModel::kAfter},
      {"seal after an earlier-timed marker", Row(Kind::BeginSeal, 1, p, 0, At(3)),
       Row(Kind::Resume, 2, p, 0, At(2)), NotesModel::kAfter},
      {"seal before a later-timed marker", Row(Kind::BeginSeal, 1, p, 0, At(3)),
       Row(Kind::Resume, 2, p, 0, At(4)), NotesModel::kBefore},
      {"seal against a marker by sequence", Row(Kind::BeginSeal, 5, p),
       Row(Kind::Pause, 2, p, 0, At(4)), NotesModel::kAfter},
      {"seal after an un-mute", Row(Kind::Unmuted, 9, p), Row(Kind::EndSeal, 1, p),
       NotesModel::kBefore},
      {"seal before a note in its second", Row(Kind::Note, 1, p), Row(Kind::BeginSeal, 2, p),
       NotesModel::kAfter},
  };
  // Each case is also checked reversed. The result must negate, so the same-row case only passes
  // when kEqual is 0.
  for (const Case& c : cases) {
    EXPECT_EQ(m.Compare(c.a, c.b), c.expected) << c.name;
    EXPECT_EQ(m.Compare(c.b, c.a), -c.expected) << c.name << " (reversed)";
  }
}

// Rows come out ordered by Compare whatever order the records were stored in.
TEST(NotesModelOrder, BuildSortsTheStoredList) {
  // Unknown position sorts first.
  Bookmark unknown = Rec(Kind::Note, 9, 0);
  unknown.positionUnknown = true;
  // The flag makes this note sort before the StopRecording at the same 30 s. Without it the stop,
  // with the lower sequence 8, would come first.
  Bookmark early = Rec(Kind::Note, 10, 30);
  early.flagMark = Bookmark::kFlagBeforeStartStop;
  const NotesModel m = ModelOf({Rec(Kind::Note, 1, 30), Rec(Kind::StopRecording, 8, 30), early,
                                Rec(Kind::DocketNote, 3, 30), Rec(Kind::Note, 4, 2),
                                Rec(Kind::StartRecording, 5, 0), unknown});
  // At 30 s the docket note leads, then the plain notes by sequence, then the flagged note, and
  // the stop comes last.
  EXPECT_EQ(RowIds(m), (std::vector<std::uint32_t>{Id(Kind::Note, 9), Id(Kind::StartRecording, 5),
                                                   Id(Kind::Note, 4), Id(Kind::DocketNote, 3),
                                                   Id(Kind::Note, 1), Id(Kind::Note, 10),
                                                   Id(Kind::StopRecording, 8)}));
}

// Start at 0 s, Pause at 2 s, Resume at 2 s, Stop at 6 s.
std::vector<Bookmark> PauseResumeList() {
  // Between pause and resume, 55 s of wall clock pass at one audio position. Audio after the
  // resume counts from At(60): 3.5 s gives At(61.5).
  return {Rec(Kind::StartRecording, 1, 0, At(0)), Rec(Kind::Pause, 2, 2, At(5)),
          Rec(Kind::Resume, 3, 2, At(60)), Rec(Kind::StopRecording, 4, 6, At(100))};
}

// AudioTimeAt counts forward from the nearest earlier time marker. At a shared position the hint
// picks which marker: -1 the earlier time, +1 or 0 the later one.
TEST(NotesModelAudioTime, AroundStartsPausesAndResumes) {
  const NotesModel m = ModelOf(PauseResumeList());
  struct Case {
    const char* name;
    double seconds;
    // Direction hint used only when markers share a position.
    int hint;
    FileTime expected;
  };
  const std::vector<Case> cases = {
      {"before the resume's position: from the start", 1.25, 0, At(1.25)},
      {"after the resume", 3.5, 0, At(61.5)},
      {"pause and resume at one place: the resume", 2, 0, At(60)},
      {"... looking back: the earlier time", 2, -1, At(5)},
      {"... looking ahead: the later time", 2, +1, At(60)},
      {"within 4 bytes is a hit", 2 + 4.0 / kRate, 0, At(60)},
      {"5 bytes is not", 2 + 5.0 / kRate, 0, At(60) + 6250},
      {"after the stop: none", 7, 0, 0},
      {"at the stop", 6, 0, At(100)},
  };
  // One model serves all cases; AudioTimeAt leaves it unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(m.AudioTimeAt(c.seconds, c.hint), c.expected) << c.name;
  }
}

// How the bracketing markers around a position are chosen when the list holds different kinds of
// time markers.
TEST(NotesModelAudioTime, MarkerBrackets) {
  struct Case {
    const char* name;
    std::vector<Bookmark> markers;
    double seconds;
    FileTime expected;
  };
  // Worked cases: between NoMotion (1 s, At(1)) and Stop (3 s, At(10)), the time at 2 s is counted
  // back from the stop, 1 s before At(10), giving At(9). Between Motion (1 s, At(50)) and Start (0
  // s, At(40)), the time at 2 s is At(51) from the Motion, not At(42).
  const std::vector<Case> cases = {
      {"one second of wall clock, half a second of audio",
       {Rec(Kind::StartRecording, 1, 0, At(0)), Rec(Kind::Pause, 2, 0.5, At(1))},
       0.25,
       At(0.25)},
      {"between a pause and its resume: none",
       {Rec(Kind::StartRecording, 1, 0, At(0)), Rec(Kind::Pause, 2, 2, At(5)),
        Rec(Kind::Resume, 3, 3, At(60))},
       2.5,
       0},
      {"before the first start: none", {Rec(Kind::StartRecording, 1, 1, At(0))}, 0.5, 0},
      {"no time markers: none", {Rec(Kind::Note, 1, 1)}, 0.5, 0},
      {"between two end markers: back from the later",
       {Rec(Kind::NoMotion, 1, 1, At(1)), Rec(Kind::StopRecording, 2, 3, At(10))},
       2,
       At(9)},
      {"before a lone end marker: back from it",
       {Rec(Kind::StopRecording, 1, 2, At(10))},
       1.5,
       At(9.5)},
      {"the latest-timed earlier marker counts, not the last listed",
       {Rec(Kind::Motion, 1, 1, At(50)), Rec(Kind::StartRecording, 2, 0, At(40))},
       2,
       At(51)},
      {"nearest hit at or before the position wins",
       {Rec(Kind::StartRecording, 1, 2 + 2.0 / kRate, At(7)),
        Rec(Kind::Resume, 2, 2 - 2.0 / kRate, At(8))},
       2,
       At(8)},
      {"of two hits before, the nearer",
       {Rec(Kind::Resume, 1, 2 - 1.0 / kRate, At(8)),
        Rec(Kind::StartRecording, 2, 2 - 3.0 / kRate, At(7))},
       2,
       At(8)},
  };
  // A fresh model per case, since each case has its own markers.
  for (const Case& c : cases) {
    EXPECT_EQ(ModelOf(c.markers).AudioTimeAt(c.seconds), c.expected) << c.name;
  }
}

// The new row's id is one past the highest sequence, 41, so it is 42. It gets the passed creation
// times, and its audio time is taken at the given position.
TEST(NotesModelEdit, AddTakesTheNextIdTheStampsAndTheAudioTime) {
  std::vector<Bookmark> list = PauseResumeList();
  list.push_back(Rec(Kind::Note, 41, 4));
  NotesModel m = ModelOf(list);
  std::vector<std::pair<NotesModel::Edit, std::uint32_t>> heard;
  // Records each edit notification in order, so the test can check that one add sends exactly one.
  m.SetEditObserver([&](NotesModel::Edit e, std::uint32_t id) { heard.emplace_back(e, id); });

  // The first time of the pair lands in crTimeUtc and the second in crTimeLoc.
  const TimeStamps::Pair now{At(1000), At(2000)};
  // Position 16000 is 2 s, where the Pause and the Resume share a position.
  const std::uint32_t id = m.AddNote(2 * kRate, now);
  EXPECT_EQ(id, 42u);
  const NoteRow* row = m.Find(42);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->changed);
  EXPECT_EQ(row->crTimeUtc, At(1000));
  EXPECT_EQ(row->crTimeLoc, At(2000));
  // Added after the Pause and the Resume at its place: the Resume's time.
  EXPECT_EQ(row->audTime, At(60));
  EXPECT_TRUE(m.bookmarksModified());
  EXPECT_EQ(
      heard,
      (std::vector<std::pair<NotesModel::Edit, std::uint32_t>>{{NotesModel::Edit::kAdded, 42u}}));
  EXPECT_EQ(m.rows().back().id, 42u);  // appended; the caller sorts

  // With a row already at sequence 0x0FFFFFFF, AddNote returns 0 and adds no row.
  NotesModel full = ModelOf({Rec(Kind::Note, 0x0FFFFFFF, 1)});
  EXPECT_EQ(full.AddNote(0, now), 0u);
  EXPECT_EQ(full.rows().size(), 1u);
}

// Delete skips seal markers and unknown ids, and it removes only one row per listed id.
TEST(NotesModelEdit, DeleteNeverRemovesSealMarkers) {
  Bookmark dup = Rec(Kind::Note, 3, 30);
  NotesModel m = ModelOf({Rec(Kind::BeginSeal, 1, 10), Rec(Kind::EndSeal, 2, 20),
                          Rec(Kind::Note, 3, 25), dup, Rec(Kind::Note, 4, 40)});
  // The list names BeginSeal 1 (kept), the first Note 3, Note 4, and 777, which no row has.
  m.Delete({Id(Kind::BeginSeal, 1), Id(Kind::Note, 3), Id(Kind::Note, 4), 777});
  EXPECT_EQ(RowIds(m), (std::vector<std::uint32_t>{Id(Kind::BeginSeal, 1), Id(Kind::EndSeal, 2),
                                                   Id(Kind::Note, 3)}));
  // The two rows with id Note 3 sort by position, 25 s before 30 s. The earlier one went, so
  // 240000 remains.
  EXPECT_EQ(m.rows()[2].position, 30 * kRate);  // only the first with the id went
  EXPECT_TRUE(m.bookmarksModified());
}

// Move returns false and changes nothing for an unchanged place, a seal marker or an unknown id.
// Otherwise it sets the position and offset and recomputes the audio time.
TEST(NotesModelEdit, MoveRecomputesTheAudioTime) {
  Bookmark unknown = Rec(Kind::Note, 6, 0);
  unknown.positionUnknown = true;
  std::vector<Bookmark> list = PauseResumeList();
  list.push_back(Rec(Kind::Note, 5, 1));
  list.push_back(unknown);
  list.push_back(Rec(Kind::BeginSeal, 7, 5));
  NotesModel m = ModelOf(list);
  const std::uint32_t note = Id(Kind::Note, 5);

  // Rec put this note at position 8000 and offset 24000, so moving it to those same values is no
  // move.
  EXPECT_FALSE(m.Move(note, 1 * kRate, 3 * kRate));  // same place
  EXPECT_FALSE(m.bookmarksModified());
  EXPECT_FALSE(m.Move(Id(Kind::BeginSeal, 7), 0, 0));
  EXPECT_FALSE(m.Move(999, 0, 0));

  // 4 s is 2 s after the Resume at 2 s, whose time is At(60), so the audio time becomes At(62).
  // The offset becomes the 0 passed in.
  ASSERT_TRUE(m.Move(note, 4 * kRate, 0));
  EXPECT_EQ(m.Find(note)->audTime, At(62));
  EXPECT_EQ(m.Find(note)->dataOffset, 0);
  EXPECT_TRUE(m.Find(note)->changed);
  EXPECT_TRUE(m.bookmarksModified());

  // A row of unknown position moved to 0 becomes a known position.
  ASSERT_TRUE(m.Move(Id(Kind::Note, 6), 0, 0));
  // Position 0 lies at the StartRecording, whose time is At(0).
  EXPECT_FALSE(m.Find(Id(Kind::Note, 6))->positionUnknown);
  EXPECT_EQ(m.Find(Id(Kind::Note, 6))->audTime, At(0));
}

// Stands in for the docket template: marks which form it produced.
class FakeFormatter : public DocketTextFormatter {
 public:
  // Prefixes the edited text with "stored" and the docket type, so the test can see which form was
  // kept.
  std::string StoredText(std::string_view edited, std::int32_t dockType) const override {
    return "stored" + std::to_string(dockType) + ":" + std::string(edited);
  }
  // Prefixes with "shown" and the docket type. Applied to the stored text, it shows that display
  // goes through both steps.
  std::string DisplayedText(std::string_view stored, std::int32_t dockType) const override {
    return "shown" + std::to_string(dockType) + ":" + std::string(stored);
  }
};

// Each setter returns true only when the value changes. Only true calls reach the observer and
// mark the model modified.
TEST(NotesModelEdit, TextsAndColourAnswerWhetherTheyChanged) {
  Bookmark docket = Rec(Kind::DocketNote, 2, 1);
  docket.dockType = 1;
  NotesModel m = ModelOf({Rec(Kind::Note, 1, 1), docket});
  const FakeFormatter formatter;
  m.SetDocketFormatter(&formatter);
  int heard = 0;
  m.SetEditObserver([&](NotesModel::Edit, std::uint32_t) { ++heard; });
  const std::uint32_t note = Id(Kind::Note, 1);

  // The note has no public text and color -1, the value that unedited records save with, so
  // neither call changes anything.
  EXPECT_FALSE(m.SetPublicNote(note, ""));
  EXPECT_FALSE(m.SetColor(note, -1));
  EXPECT_FALSE(m.bookmarksModified());
  // An unknown id is a no-op too.
  EXPECT_FALSE(m.SetSpeaker(12345, "x"));
  EXPECT_EQ(heard, 0);

  EXPECT_TRUE(m.SetPublicNote(note, "pub"));
  EXPECT_TRUE(m.SetPrivateNote(note, "priv"));
  EXPECT_TRUE(m.SetSpeaker(note, "Judge"));
  EXPECT_TRUE(m.SetColor(note, 0x00FF00));
  // Setting the same speaker again changes nothing, so the count stays at 4.
  EXPECT_FALSE(m.SetSpeaker(note, "Judge"));
  EXPECT_EQ(heard, 4);
  const NoteRow* r = m.Find(note);
  EXPECT_EQ(r->publNote, "pub");
  EXPECT_EQ(r->privNote, "priv");
  EXPECT_EQ(r->speaker, "Judge");
  EXPECT_EQ(m.Color(note), 0x00FF00);
  EXPECT_TRUE(r->changed);
  EXPECT_TRUE(m.bookmarksModified());

  // Docket notes are stored and shown through the template.
  EXPECT_TRUE(m.SetPublicNote(Id(Kind::DocketNote, 2), "Judge: A"));
  const NoteRow* d = m.Find(Id(Kind::DocketNote, 2));
  EXPECT_EQ(d->publNote, "stored1:Judge: A");
  // Display runs DisplayedText over the stored form.
  EXPECT_EQ(m.DisplayedPublicNote(*d), "shown1:stored1:Judge: A");
  // The same edited text maps to the same stored text, so it is no change.
  EXPECT_FALSE(m.SetPublicNote(Id(Kind::DocketNote, 2), "Judge: A"));
  // Non-docket rows show their stored text unchanged.
  EXPECT_EQ(m.DisplayedPublicNote(*r), "pub");

  // ClearModified resets both the model flag and each row's changed flag.
  m.ClearModified();
  EXPECT_FALSE(m.bookmarksModified());
  EXPECT_FALSE(m.Find(note)->changed);
}

// Distances are compared in whole seconds. Hidden rows never win, and a tie goes to the earlier
// row.
TEST(NotesModelNearest, NearerVisibleRowEarlierOnTies) {
  const NotesModel m =
      ModelOf({Rec(Kind::Note, 1, 1.0), Rec(Kind::Note, 2, 3.04), Rec(Kind::BeginSeal, 3, 10),
               Rec(Kind::EndSeal, 4, 20), Rec(Kind::Note, 5, 15)});
  struct Case {
    double x;
    std::uint32_t id;
  };
  // At 6 s the note at 3 s (3 away) beats the BeginSeal at 10 s (4 away). At 7 s the BeginSeal
  // wins, 3 to 4.
  for (const Case& c :
       {Case{2.0, Id(Kind::Note, 1)},  // 3.04 counts as 3.0: a tie
        Case{2.1, Id(Kind::Note, 2)}, Case{0.2, Id(Kind::Note, 1)}, Case{3.0, Id(Kind::Note, 2)},
        Case{6.0, Id(Kind::Note, 2)}, Case{7.0, Id(Kind::BeginSeal, 3)},
        Case{14.0, Id(Kind::BeginSeal, 3)},  // the note at 15 s is hidden
        Case{99.0, Id(Kind::EndSeal, 4)}}) {
    EXPECT_EQ(m.NearestVisible(c.x), c.id) << c.x;
  }
  // A model with no rows answers 0.
  EXPECT_EQ(ModelOf({}).NearestVisible(1.0), 0u);
}

// Non-seal rows are saved in model order. Seal rows follow in the order they were stored: EndSeal
// 6 before BeginSeal 5, although the begin's 8 s is earlier.
TEST(NotesModelSave, ConvertsBackWithSealRowsLast) {
  Bookmark redaction = Rec(Kind::BeginRedaction, 2, 3);
  redaction.publNote = "why";
  redaction.playMode = 4;
  redaction.distortion->channelMask = 6;
  Bookmark cad = Rec(Kind::Note, 3, 4);
  cad.flagMark = Bookmark::kFlagCad;
  // The CAD data rides along and must come back unchanged, together with the flag that marks it.
  cad.cad = {0x99, {1, 2}};
  Bookmark attach = Rec(Kind::AttachedFile, 4, 5);
  // The attachment's flags must survive as its attachFlag.
  attach.flagMark = attach.attachFlag = 2;
  attach.attachName = "a.txt";
  attach.attachSize = 10;
  const std::vector<Bookmark> stored = {Rec(Kind::EndSeal, 6, 9), redaction, cad, attach,
                                        Rec(Kind::BeginSeal, 5, 8)};
  NotesModel m = ModelOf(stored);
  const BookmarkList list = m.ToBookmarkList();
  // The edit version and format are the ones ListOf gave the stored list.
  EXPECT_EQ(list.editVer, 3u);
  EXPECT_EQ(list.format, kFormat);
  std::vector<std::uint32_t> ids;
  for (const Bookmark& b : list.records) ids.push_back(b.idMark);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{Id(Kind::BeginRedaction, 2), Id(Kind::Note, 3),
                                             Id(Kind::AttachedFile, 4), Id(Kind::EndSeal, 6),
                                             Id(Kind::BeginSeal, 5)}));
  // What the records were read with comes back (the positions' milliseconds too).
  for (const Bookmark& b : list.records) {
    const auto it = std::find_if(stored.begin(), stored.end(),
                                 [&](const Bookmark& s) { return s.idMark == b.idMark; });
    Bookmark expected = *it;
    // Saving fills positionMs from posMark through the format, so the expected record is given the
    // same value.
    expected.positionMs = kFormat.PositionMsOf(expected.posMark);
    expected.attachFlag = expected.flagMark;  // saved from the row's flags
    EXPECT_EQ(b, expected) << std::hex << b.idMark;
  }
  // An empty model saves an empty list.
  EXPECT_TRUE(ModelOf({}).ToBookmarkList().records.empty());
}

// Seal marker rows accept color and text edits, unlike Delete and Move, and the edits reach the
// saved list.
TEST(NotesModelSave, EditsOfSealMarkersAreSaved) {
  NotesModel m = ModelOf({Rec(Kind::BeginSeal, 1, 2), Rec(Kind::EndSeal, 2, 4)});
  const std::uint32_t begin = Id(Kind::BeginSeal, 1);
  EXPECT_TRUE(m.SetColor(begin, 0x00FF00));
  EXPECT_TRUE(m.SetPublicNote(begin, "sealed by order"));
  // Edits to seal rows are tracked by their own flag.
  EXPECT_TRUE(m.sealRowsModified());
  const BookmarkList list = m.ToBookmarkList();
  ASSERT_EQ(list.records.size(), 2u);
  EXPECT_EQ(list.records[0].idMark, begin);
  EXPECT_EQ(list.records[0].color, 0x00FF00);
  EXPECT_EQ(list.records[0].publNote, "sealed by order");
  // The untouched EndSeal keeps the color -1 that records start with.
  EXPECT_EQ(list.records[1].color, -1);
}

}  // namespace
