#pragma once
// A bookmark file ("qbk"): case notes and bookmarks that other programs of
// the family write, for import into a recording.
//
// Layout (little-endian):
//   0        "FLDRQBKS"
//   8        version, 8 bytes; its low 32 bits, unsigned, lie in 2..27
//   16       chunks in the recording's envelope: "info" (case notes) and
//            "mark" (bookmarks), both in the layout of a version 2.00
//            recording; either may be missing
//   ...      the directory as in a recording: 24-byte entries, then the
//            20-byte terminator "head", directory offset (u64), directory
//            size S (u64)
// So the last 16 bytes hold the directory's offset and size: S is not 0,
// the file length less the offset is S, and the directory lies after the
// header. Bookmark positions in such a file mean nothing: they are read
// with an all-zero BookmarkFormat (every position 0); the import places
// the bookmarks by their local creation times. A directory or chunk that
// claims more than ChunkRules::kMaxChunkBytes makes the file damaged before
// it is read (ext "chunk=KIND size=N limit=L").
//
// Read follows the reporting convention: on failure it fills *err (kind
// 255 with code 0 not a bookmark file, 1 unsupported version, 2 damaged;
// kind 4 for a system error; a location tag per step, the detail in ext)
// and returns false, or throws a COneErrInfo by value when err is null. The
// user text of every failure is kTextCannotOpen (kTextSuggestion is the
// advice to show with it). Contents change only on success. One thread at
// a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/annotations/CaseNotes.h"
#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/container/KSFVersion.h"

class COneErrInfo;
class CReleaseModeDebug;
class DataSource;

class BookmarkFile {
 public:
  static constexpr std::string_view kMagic = "FLDRQBKS";
  static constexpr std::uint32_t kMinVersion = 2;
  static constexpr std::uint32_t kMaxVersion = 27;
  // The chunks are read and written as those of a recording of this version.
  static constexpr int kContentVersion = KSFVersion::kOldest;
  static constexpr std::size_t kHeaderBytes = 16;
  static constexpr std::size_t kTrailerBytes = 16;
  static constexpr const char* kTextCannotOpen = "The file cannot be opened.";
  static constexpr const char* kTextSuggestion =
      "Failed to open the file or the file has an unsupported format.";

  // Empty unless the file has an "info" chunk.
  CaseNotes notes;
  // Built with all kinds and sorted; empty unless the file has a "mark" chunk.
  NotesModel bookmarks;
  // The low 32 bits of the header's version field.
  std::uint32_t version = 0;

  // Reads the file at path (through DataSourceFile::OpenForReading).
  bool Read(const std::string& path, CReleaseModeDebug* logger, COneErrInfo* err);
  // Reads from an open source, from its start.
  bool Read(DataSource& source, CReleaseModeDebug* logger, COneErrInfo* err);

  // The bytes of a bookmark file of `fileVersion` (2..27) holding the notes
  // ("info" only when they are not empty) and the bookmarks ("mark" only
  // when there are any; positions converted with the list's format). None
  // when a chunk cannot be written.
  static std::optional<std::vector<std::uint8_t>> Build(const CaseNotes& notes,
                                                        const BookmarkList& bookmarks,
                                                        std::uint32_t fileVersion = kMinVersion);
  // Build, written as a whole or not at all (FileReplacer). Failures are
  // reported by the convention above (kind 4 for the file, kind 255 code 0
  // for a file version out of range or contents that cannot be written).
  static bool Write(const std::string& path, const CaseNotes& notes, const BookmarkList& bookmarks,
                    std::uint32_t fileVersion, COneErrInfo* err);
};
