/*
 * Checks the three-way merge of bookmark lists and case notes. Each test builds two copies of a
 * three-note base, applies Edit closures to one or both, and passes base, ours and theirs to
 * AnnotationMerge::Merge with a file version. A false return is checked for its conflict kind and,
 * for bookmarks, the id of the note both sides touched. A true return is checked through the
 * merged list, the changed flags and the renumbered id pairs. Notes are looked up by the id built
 * from kind and sequence, the same id the conflict reports.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KSFCore/annotations/AnnotationMerge.h"

namespace {

constexpr int kVersion = 2400;
constexpr BookmarkFormat kFormat{8000, 16000, 0};

// Builds a note whose id combines the Note kind with `sequence`. Adding the sequence to the local
// creation time keeps every note's time distinct.
Bookmark Note(std::uint32_t sequence, std::int64_t position, const std::string& text) {
  Bookmark b;
  b.idMark = bookmark_kind::MakeId(BookmarkKind::Note, sequence);
  b.posMark = position;
  b.publNote = text;
  b.crTimeLoc = 133000000000000000ull + sequence;
  return b;
}

// UpdateFlags runs only after the records are in place, so whatever it works out covers the whole
// list.
BookmarkList ListOf(std::vector<Bookmark> records) {
  BookmarkList l;
  l.format = kFormat;
  l.records = std::move(records);
  l.UpdateFlags();
  return l;
}

// The base both programs read: three notes.
BookmarkList Base() {
  // Notes 1 to 3 sit at 16000, 32000 and 48000. Each call returns a fresh copy, so edits to ours
  // or theirs never reach the base passed to Merge.
  return ListOf({Note(1, 16000, "one"), Note(2, 32000, "two"), Note(3, 48000, "three")});
}

// Returns a pointer into `l`. It is valid only while that list is alive and unmodified, and is
// null when no note has that sequence.
const Bookmark* Find(const BookmarkList& l, std::uint32_t sequence) {
  for (const Bookmark& b : l.records) {
    if (b.idMark == bookmark_kind::MakeId(BookmarkKind::Note, sequence)) return &b;
  }
  return nullptr;
}

std::string NoteOf(const BookmarkList& l, std::uint32_t sequence) {
  const Bookmark* b = Find(l, sequence);
  return b != nullptr ? b->publNote : "<none>";
}

using Edit = std::function<void(BookmarkList&)>;

// The closure captures by value, so `sequence` and `text` outlive this call. The edit changes
// every record with that sequence and does nothing when none matches.
Edit SetNote(std::uint32_t sequence, const std::string& text) {
  return [=](BookmarkList& l) {
    for (Bookmark& b : l.records) {
      if (b.Sequence() == sequence) b.publNote = text;
    }
  };
}

// Erases every record with the sequence, so the list shrinks by the number of matches, which may
// be zero.
Edit Remove(std::uint32_t sequence) {
  return [=](BookmarkList& l) {
    std::erase_if(l.records, [&](const Bookmark& b) { return b.Sequence() == sequence; });
  };
}

// The position is derived from the sequence: 4 gives 32000 and 5 gives 40000.
Edit Add(std::uint32_t sequence, const std::string& text) {
  return [=](BookmarkList& l) { l.records.push_back(Note(sequence, 8000 * sequence, text)); };
}

struct ConflictCase {
  const char* name;
  Edit ours;
  Edit theirs;
  std::uint32_t conflictSequence;
};

// Edits of the same bookmark on both sides never merge: the conflict names
// the bookmark.
TEST(AnnotationMerge, EditsOfTheSameBookmarkConflict) {
  // Each case edits the same note on both sides. In the moved case, records[1] of the base is note
  // 2 (positions 16000, 32000, 48000 in order), and its shift of 1600 conflicts with theirs' new
  // text for note 2.
  const ConflictCase cases[] = {
      {"BothChangedTheNote", SetNote(2, "ours"), SetNote(2, "theirs"), 2},
      {"WeDeletedTheyChanged", Remove(3), SetNote(3, "theirs"), 3},
      {"WeChangedTheyDeleted", SetNote(1, "ours"), Remove(1), 1},
      {"WeMovedTheyChanged", [](BookmarkList& l) { l.records[1].posMark += 1600; },
       SetNote(2, "theirs"), 2},
  };
  for (const ConflictCase& c : cases) {
    BookmarkList ours = Base();
    BookmarkList theirs = Base();
    c.ours(ours);
    c.theirs(theirs);
    AnnotationMerge::Result r;
    // The three empty CaseNotes leave the notes unchanged on every side, so only the bookmarks can
    // conflict.
    EXPECT_FALSE(AnnotationMerge::Merge(Base(), ours, theirs, {}, {}, {}, kVersion, r)) << c.name;
    EXPECT_EQ(r.conflict, AnnotationMerge::Conflict::kBookmark) << c.name;
    EXPECT_EQ(r.conflictId, bookmark_kind::MakeId(BookmarkKind::Note, c.conflictSequence))
        << c.name;
  }
}

TEST(AnnotationMerge, EditsOfDifferentBookmarksMerge) {
  BookmarkList ours = Base();
  BookmarkList theirs = Base();
  SetNote(1, "ours")(ours);
  Remove(3)(ours);
  SetNote(2, "theirs")(theirs);
  Add(4, "theirs added")(theirs);
  AnnotationMerge::Result r;
  ASSERT_TRUE(AnnotationMerge::Merge(Base(), ours, theirs, {}, {}, {}, kVersion, r));
  EXPECT_EQ(r.conflict, AnnotationMerge::Conflict::kNone);
  EXPECT_EQ(NoteOf(r.bookmarks, 1), "ours");
  EXPECT_EQ(NoteOf(r.bookmarks, 2), "theirs");
  EXPECT_EQ(Find(r.bookmarks, 3), nullptr) << "our deletion applies";
  EXPECT_EQ(NoteOf(r.bookmarks, 4), "theirs added");
  // Three notes remain: 1 and 2 changed, 4 added, and 3 removed.
  EXPECT_EQ(r.bookmarks.records.size(), 3u);
  EXPECT_TRUE(r.bookmarksChanged);
  // No id is taken on both sides, so nothing is renumbered.
  EXPECT_TRUE(r.renumbered.empty());
}

// Both programs add "the next number": the other's keeps it, ours takes the
// next free one; both are kept.
TEST(AnnotationMerge, BothAddingTheSameIdKeepsBothAndRenumbersOurs) {
  BookmarkList ours = Base();
  BookmarkList theirs = Base();
  Add(4, "ours")(ours);
  Add(4, "theirs")(theirs);
  // Theirs now holds 4 and 5, so the next free sequence for our note 4 is 6.
  Add(5, "theirs too")(theirs);
  AnnotationMerge::Result r;
  ASSERT_TRUE(AnnotationMerge::Merge(Base(), ours, theirs, {}, {}, {}, kVersion, r));
  EXPECT_EQ(NoteOf(r.bookmarks, 4), "theirs");
  EXPECT_EQ(NoteOf(r.bookmarks, 5), "theirs too");
  EXPECT_EQ(NoteOf(r.bookmarks, 6), "ours");
  // The single pair maps our old id (note 4) to its new id (note 6).
  ASSERT_EQ(r.renumbered.size(), 1u);
  EXPECT_EQ(r.renumbered[0].first, bookmark_kind::MakeId(BookmarkKind::Note, 4));
  EXPECT_EQ(r.renumbered[0].second, bookmark_kind::MakeId(BookmarkKind::Note, 6));
}

// The same change on both sides, or both deleting one bookmark, is no conflict.
TEST(AnnotationMerge, TheSameChangeOnBothSidesMerges) {
  BookmarkList ours = Base();
  BookmarkList theirs = Base();
  SetNote(1, "alike")(ours);
  SetNote(1, "alike")(theirs);
  Remove(2)(ours);
  Remove(2)(theirs);
  AnnotationMerge::Result r;
  ASSERT_TRUE(AnnotationMerge::Merge(Base(), ours, theirs, {}, {}, {}, kVersion, r));
  EXPECT_EQ(NoteOf(r.bookmarks, 1), "alike");
  EXPECT_EQ(Find(r.bookmarks, 2), nullptr);
  // Both sides made the same edits, so the merge matches theirs and our side has nothing to save.
  EXPECT_FALSE(r.bookmarksChanged) << "nothing of ours is left to save";
}

// Values the file does not store never count as changes: from 27.00 the
// creation time in UTC is not written, and positions are compared as the
// stored sample index.
TEST(AnnotationMerge, OnlyStoredFieldsCountAsChanges) {
  BookmarkList ours = Base();
  BookmarkList theirs = Base();
  // This field and positionMs differ from the base only in ours, while theirs changes note 1. At
  // 2700 neither counts, so theirs' text merges without conflict.
  ours.records[0].crTimeUtc = 133000000100000000ull;  // not stored at 27.00
  ours.records[0].positionMs = 999;                   // derived from the position
  SetNote(1, "theirs")(theirs);
  AnnotationMerge::Result r;
  ASSERT_TRUE(AnnotationMerge::Merge(Base(), ours, theirs, {}, {}, {}, 2700, r));
  EXPECT_EQ(NoteOf(r.bookmarks, 1), "theirs");
  // Before 27.00 the same time is stored, and it is a change of ours.
  EXPECT_FALSE(AnnotationMerge::Merge(Base(), ours, theirs, {}, {}, {}, 2600, r));
  // At 2600 the UTC time counts as our change to note 1, which clashes with theirs' new text. `r`
  // is reused from the first merge.
  EXPECT_EQ(r.conflictId, bookmark_kind::MakeId(BookmarkKind::Note, 1));
}

TEST(AnnotationMerge, CaseNotesMergeUnlessBothChangedThem) {
  CaseNotes base;
  base.noteText = "base";
  CaseNotes ours = base;
  CaseNotes theirs = base;
  ours.noteText = "ours";
  AnnotationMerge::Result r;
  // Only ours differs from the base, so its text wins and notesChanged is set.
  ASSERT_TRUE(AnnotationMerge::Merge(Base(), Base(), Base(), base, ours, theirs, kVersion, r));
  EXPECT_EQ(r.notes.noteText, "ours");
  EXPECT_TRUE(r.notesChanged);

  // Here only the third argument, theirs, differs from the base. Its text is kept, and
  // notesChanged stays false because ours has nothing new.
  ASSERT_TRUE(AnnotationMerge::Merge(Base(), Base(), Base(), base, base, ours, kVersion, r));
  EXPECT_EQ(r.notes.noteText, "ours") << "the other program's change stays";
  EXPECT_FALSE(r.notesChanged);

  theirs.noteText = "theirs";
  // Ours is still "ours" and theirs is now "theirs", both different from "base", so the case notes
  // conflict.
  EXPECT_FALSE(AnnotationMerge::Merge(Base(), Base(), Base(), base, ours, theirs, kVersion, r));
  EXPECT_EQ(r.conflict, AnnotationMerge::Conflict::kCaseNotes);
}

}  // namespace
