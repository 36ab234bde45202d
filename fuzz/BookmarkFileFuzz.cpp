// Arbitrary bytes as a bookmark file ("qbk") to import: read as the import
// reads it, then merged into a recording's case notes and bookmarks as the
// import merges them, in both modes. Any input must end in an error or in
// success: never a crash, a hang or unbounded memory. What was read must
// write a bookmark file that reads back (a writer never produces a file its
// reader refuses), and after that one pass writing and reading again must
// give the same case notes and bookmarks: the writer turns byte sequences
// that are no UTF-8 character, which the repair of windows-1252 texts
// keeps, into '?'. The order of the bookmarks may differ: rows at one
// position whose comparison is not consistent keep the order they were
// read in, and the audio times the reader derives from the time markers
// follow that order (positions, and so audio times, mean nothing in a
// bookmark file).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/CaseNotes.h"
#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/exchange/BookmarkFile.h"
#include "KSFCore/exchange/BookmarkImport.h"
#include "MemoryFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"

namespace {

// The recording's format: 8000 samples and 1900 bytes a second, the extra
// bytes of a Speex record.
constexpr BookmarkFormat kFormat{8000, 1900, 82};
constexpr int kRecordingVersion = 2700;

std::optional<BookmarkFile> ReadBytes(const std::uint8_t* data, std::size_t size) {
  const MemoryFile input(data, size);
  if (!input.ok()) return std::nullopt;
  BookmarkFile file;
  COneErrInfo err(&CReleaseModeDebug::Silent());
  if (!file.Read(input.Path(), &CReleaseModeDebug::Silent(), &err)) return std::nullopt;
  return file;
}

// The imported rows as a recording's own, one a second, so that their time
// markers place what is merged.
NotesModel RecordingOf(const BookmarkFile& file) {
  BookmarkList list = file.bookmarks.ToBookmarkList();
  list.format = kFormat;
  for (std::size_t i = 0; i < list.records.size(); ++i) {
    list.records[i].posMark = static_cast<std::int64_t>(i) * kFormat.avgBytesPerSec;
  }
  list.UpdateFlags();
  NotesModel model;
  model.Build(list, NotesModel::kAllKinds, kRecordingVersion);
  return model;
}

// The records of a bookmark file without the audio times derived from them.
std::vector<Bookmark> Stored(const NotesModel& model) {
  std::vector<Bookmark> records = model.ToBookmarkList().records;
  for (Bookmark& b : records) b.audTime = 0;
  return records;
}

// The file written from what was read, read again; none when it cannot be
// written.
std::optional<BookmarkFile> Rewritten(const BookmarkFile& file) {
  const auto bytes = BookmarkFile::Build(file.notes, file.bookmarks.ToBookmarkList(), file.version);
  if (!bytes) return std::nullopt;
  std::optional<BookmarkFile> again = ReadBytes(bytes->data(), bytes->size());
  if (!again) std::abort();
  return again;
}

void CheckRewrite(const BookmarkFile& file) {
  const std::optional<BookmarkFile> once = Rewritten(file);
  if (!once) return;
  const std::optional<BookmarkFile> twice = Rewritten(*once);
  if (!twice || !(twice->notes == once->notes)) std::abort();
  const std::vector<Bookmark> before = Stored(once->bookmarks);
  const std::vector<Bookmark> after = Stored(twice->bookmarks);
  if (!std::is_permutation(after.begin(), after.end(), before.begin(), before.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<BookmarkFile> file = ReadBytes(data, size);
  if (!file) return 0;
  CheckRewrite(*file);

  for (const bool replace : {false, true}) {
    CaseNotes notes = file->notes;
    (void)BookmarkImport::MergeCaseNotes(notes, file->notes, replace);

    NotesModel empty;
    (void)BookmarkImport::MergeBookmarks(empty, file->bookmarks, replace, 0);
    NotesModel recording = RecordingOf(*file);
    const auto end =
        static_cast<std::int64_t>(file->bookmarks.rows().size()) * kFormat.avgBytesPerSec;
    (void)BookmarkImport::MergeBookmarks(recording, file->bookmarks, replace, end);
    for (const NoteRow& row : recording.rows()) (void)recording.AudioTimeOf(row);
  }
  return 0;
}
