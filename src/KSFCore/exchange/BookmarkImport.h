#pragma once
// Merges what a bookmark file holds (BookmarkFile) into an open recording:
// its case note text and its bookmarks.
//
// Case notes: replace mode takes the imported note text; append mode adds
// it after "\r\n\r\n" when both texts are not empty. The recording's fields
// stay as they are.
//
// Bookmarks: replace mode first removes every Note (kind 0) of the
// recording. Then each imported row, in the imported model's order, becomes
// a new Note with the next sequence number, the imported creation stamps
// and public note, placed where its local creation stamp lies in this
// recording (LocalStampPosition; a stamp in a gap goes to the gap's earlier
// marker, else its later one; a stamp no marker places goes to the end;
// never past the end). A new row that equals an existing Note in every
// field but id, colour, the changed flag and the audio time (which follows
// from the place) is dropped, texts compared byte for byte and creation
// stamps in whole seconds; so importing the same file twice adds its
// bookmarks once, before or after a save.
//
// Works on the models in memory; saving afterwards is the caller's
// (KSFFile::SaveChanges). Main thread (the models' thread).

#include <cstddef>
#include <cstdint>

#include "KSFCore/annotations/CaseNotes.h"
#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/exchange/BookmarkFile.h"
#include "WinCommon/FileTime.h"

class KSFFile;

class BookmarkImport {
 public:
  struct Summary {
    std::size_t removed = 0;     // Notes removed by replace mode
    std::size_t added = 0;       // new rows
    std::size_t duplicates = 0;  // imported rows dropped as already there
    std::size_t unplaced = 0;    // imported rows left out: sequence numbers used up
    bool notesChanged = false;   // the case note text changed
  };

  // True when the note text changed (and target.modified is set).
  static bool MergeCaseNotes(CaseNotes& target, const CaseNotes& imported, bool replace);

  // The position (bytes) of a bookmark created at `localStamp` in the
  // recording of `model`, whose audio ends at `end` bytes.
  static std::int64_t PlaceOf(const NotesModel& model, FileTime localStamp, std::int64_t end);

  // Adds the imported rows to model as described above and sorts it.
  static Summary MergeBookmarks(NotesModel& model, const NotesModel& imported, bool replace,
                                std::int64_t end);

  // Both merges into an open recording (its case notes, its notes model,
  // its audio length as the end), then sorts the model and marks the
  // changes for the next save.
  static Summary Merge(KSFFile& file, const BookmarkFile& imported, bool replaceNotes,
                       bool replaceBookmarks);
};
