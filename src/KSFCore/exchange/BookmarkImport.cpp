#include "KSFCore/exchange/BookmarkImport.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "KSFCore/annotations/LocalStampPosition.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/container/KSFFile.h"

namespace {

// An existing Note that equals the candidate in every field but id, colour
// and the changed flag, creation stamps compared in whole seconds. The
// audio time is not compared: it follows from the place, and a note at a
// pause that is also a resume is given the resume's time when it is added
// but reads back from a file before 27.00 with the pause's, so comparing it
// would import such a note again after every save.
bool HasTwin(const NotesModel& model, const NoteRow& candidate) {
  for (const NoteRow& row : model.rows()) {
    if (row.Kind() != BookmarkKind::Note) continue;
    // Recordings from 27.00 on store no UTC creation time: a row read back
    // from one has none, and its UTC time cannot tell it apart.
    const bool bothUtc = row.crTimeUtc != 0 && candidate.crTimeUtc != 0;
    if ((bothUtc && TimeStamps::Compare(row.crTimeUtc, candidate.crTimeUtc) != 0) ||
        TimeStamps::Compare(row.crTimeLoc, candidate.crTimeLoc) != 0) {
      continue;
    }
    NoteRow same = row;
    same.id = candidate.id;
    same.color = candidate.color;
    same.changed = candidate.changed;
    same.crTimeUtc = candidate.crTimeUtc;
    same.crTimeLoc = candidate.crTimeLoc;
    same.audTime = candidate.audTime;
    if (same == candidate) return true;
  }
  return false;
}

}  // namespace

bool BookmarkImport::MergeCaseNotes(CaseNotes& target, const CaseNotes& imported, bool replace) {
  return target.MergeImported(imported, !replace);
}

std::int64_t BookmarkImport::PlaceOf(const NotesModel& model, FileTime localStamp,
                                     std::int64_t end) {
  const LocalStampPosition::Result r = LocalStampPosition::Find(model, localStamp, end);
  std::int64_t position = end;
  switch (r.outcome) {
    case LocalStampPosition::Outcome::kPosition:
      position = r.position;
      break;
    case LocalStampPosition::Outcome::kGap:
      if (r.earlier) {
        position = r.earlier->position;
      } else if (r.later) {
        position = r.later->position;
      }
      break;
    case LocalStampPosition::Outcome::kNone:
      break;
  }
  return std::min(position, end);
}

BookmarkImport::Summary BookmarkImport::MergeBookmarks(NotesModel& model,
                                                       const NotesModel& imported, bool replace,
                                                       std::int64_t end) {
  Summary s;
  if (replace) {
    std::vector<std::uint32_t> notes;
    for (const NoteRow& row : model.rows()) {
      if (row.Kind() == BookmarkKind::Note) notes.push_back(row.id);
    }
    model.Delete(notes);
    s.removed = notes.size();
  }

  for (const NoteRow& source : imported.rows()) {
    if (model.highestSequence() >= bookmark_kind::kSequenceMask) {
      ++s.unplaced;
      continue;
    }
    NoteRow row;
    row.id = bookmark_kind::MakeId(BookmarkKind::Note, model.highestSequence() + 1);
    row.changed = true;
    row.crTimeUtc = source.crTimeUtc;
    row.crTimeLoc = source.crTimeLoc;
    row.publNote = source.publNote;
    row.position = PlaceOf(model, source.crTimeLoc, end);
    row.audTime = model.AudioTimeOf(row);
    if (HasTwin(model, row)) {
      ++s.duplicates;
      continue;
    }
    // AddNote builds the same row (id, place, stamps, audio time); the
    // note follows as an edit of it.
    const std::uint32_t id = model.AddNote(row.position, {row.crTimeUtc, row.crTimeLoc});
    if (id == 0) {
      ++s.unplaced;
      continue;
    }
    model.SetPublicNote(id, row.publNote);
    ++s.added;
  }
  model.Sort();
  return s;
}

BookmarkImport::Summary BookmarkImport::Merge(KSFFile& file, const BookmarkFile& imported,
                                              bool replaceNotes, bool replaceBookmarks) {
  const bool notesChanged = MergeCaseNotes(file.Container().Notes(), imported.notes, replaceNotes);
  if (notesChanged) file.SetCaseInfoChanged();
  const std::uint64_t length = file.AudioLength();
  const std::int64_t end =
      length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
          ? std::numeric_limits<std::int64_t>::max()
          : static_cast<std::int64_t>(length);
  Summary s = MergeBookmarks(file.Notes(), imported.bookmarks, replaceBookmarks, end);
  s.notesChanged = notesChanged;
  file.SetBookmarksChanged();
  return s;
}
