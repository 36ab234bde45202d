#pragma once
// Merges the annotation edits of this program with those another program
// saved to the same recording meanwhile (a three-way merge from the state
// both started from).
//
// Bookmarks are matched by their id (IDMARK; the n-th record with an id in
// one list matches the n-th with that id in another). Against the base,
// each side has added, deleted and changed bookmarks; a record counts as
// changed when its stored form differs (the record as the "mark" writer
// writes it at the recording's version, read back: fields the version does
// not store and values derived on reading never count). The merged list is
// the other program's list with this program's changes applied:
//   - a bookmark only this program changed or deleted takes its change;
//   - a bookmark both changed, or one deleted and the other changed, is a
//     conflict (unless both made the same change or both deleted it);
//   - a bookmark only this program added is appended; when the other
//     program used its id for a bookmark of its own (both add "the next
//     number"), it gets the next free sequence number of its kind;
//   - a bookmark neither changed keeps this program's record (which may
//     hold values computed after reading, such as positions of old seal
//     markers).
// The case notes are taken from this program when it changed them and the
// other did not, from the other program otherwise; both changed them (to
// different notes) is a conflict.
//
// Pure functions on values; any thread.

#include <cstdint>
#include <utility>
#include <vector>

#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/CaseNotes.h"

class AnnotationMerge {
 public:
  enum class Conflict { kNone, kBookmark, kCaseNotes, kNoSequenceLeft };

  struct Result {
    BookmarkList bookmarks;  // the merged list (records in the other program's order, adds last)
    CaseNotes notes;         // the merged case notes
    // Whether the merged result differs from the other program's: this
    // program's changes are still to be saved.
    bool bookmarksChanged = false;
    bool notesChanged = false;
    // (id in this program's list, id in the merged list) of added
    // bookmarks that were renumbered.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> renumbered;
    // The first conflict; the merged values are then not to be used.
    Conflict conflict = Conflict::kNone;
    std::uint32_t conflictId = 0;  // the bookmark's id for kBookmark and kNoSequenceLeft
  };

  // base: what both programs started from (this program's last reading or
  // saving); ours: this program's state now; theirs: the recording as the
  // other program saved it. version: the recording's V. False with
  // out.conflict set when the edits cannot be merged.
  static bool Merge(const BookmarkList& base, const BookmarkList& ours, const BookmarkList& theirs,
                    const CaseNotes& baseNotes, const CaseNotes& ourNotes,
                    const CaseNotes& theirNotes, int version, Result& out);

  // The records as a file of `version` stores them (written with the
  // list's format and read back), in the same order.
  static std::vector<Bookmark> StoredForm(const BookmarkList& list, int version);
};
