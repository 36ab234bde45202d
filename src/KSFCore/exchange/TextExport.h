#pragma once
// The export of a recording's case notes and bookmarks to a plain text
// file (UTF-8, lines ended by "\r\n").
//
// The file: "File name: <output path>\r\n"; then "\r\n" when notes or
// bookmark lines follow; the case notes text (CaseNotes::Text, trimmed of
// spaces, tabs, CR and LF) followed by "\r\n " (CR, LF, space), when there
// are any; "\r\n" when bookmark lines follow (also without case notes);
// then one line per bookmark.
//
// Rows taken: the visible rows (NotesModel::IsVisible) that pass the id
// filter and are either markers (time, seal and mute markers) with
// kAutoBookmarks set, or any other row with kNotes, kPrivateNotes or
// kSpeaker set; in the notes model's order.
//
// One bookmark line, its parts joined by " ~ ":
//   kPosition       the position as the list view shows it (whole seconds,
//                   at least minutes and seconds) right-aligned in 8
//                   characters (a longer text keeps its last 8)
//   kTime / kDate   the audio time, "%T" / "%Y.%m.%d" / "%Y.%m.%d %T" ("%r"
//                   on a 12-hour clock); the separator stands even when the
//                   row has no audio time
//   text            the public note (kNotes, or kAutoBookmarks for a
//                   marker; a DocketNote as displayed; a BeginRedaction or
//                   an AttachedFile as its kind's name, then ": " and the
//                   note when there is one), the private note after " / "
//                   (kPrivateNotes), the speaker before it with " ~ "
//                   (kSpeaker); each part trimmed, line breaks turned into
//                   single spaces
// A line that stays empty is not written.
//
// The file is written as a whole or not at all (FileReplacer). Failures
// follow the reporting convention: *err is filled (kind 4 with the failing
// call) and false returned, or a COneErrInfo is thrown by value when err is
// null. Main thread (the notes model's thread).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KSFCore/annotations/CaseNotes.h"
#include "KSFCore/annotations/NotesModel.h"

class COneErrInfo;
class CReleaseModeDebug;
class KSFFile;

class TextExport {
 public:
  // Export flags (the "ExpTxtFlags" setting).
  static constexpr std::uint32_t kNotes = 1;          // "Notes in bookmarks"
  static constexpr std::uint32_t kPrivateNotes = 2;   // "Private notes in bookmarks"
  static constexpr std::uint32_t kAutoBookmarks = 4;  // "Auto-bookmarks"
  static constexpr std::uint32_t kTime = 8;           // "Time"
  static constexpr std::uint32_t kDate = 16;          // "Date"
  static constexpr std::uint32_t kPosition = 32;      // "Position"
  static constexpr std::uint32_t kSpeaker = 64;       // "Speaker"
  static constexpr std::uint32_t kFileNotes = 4096;   // "File Notes"

  struct Options {
    bool includeCaseNotes = true;
    std::uint32_t flags = 0;
    // Only rows with these ids, when given.
    std::optional<std::vector<std::uint32_t>> ids;
    bool clock24 = true;
  };

  // True for the rows kAutoBookmarks selects: time, seal and mute markers.
  static bool IsMarker(BookmarkKind kind);

  // The line of one row (without its line end); empty when nothing of the
  // row is selected.
  static std::string BookmarkLine(const NotesModel& model, const NoteRow& row, std::uint32_t flags,
                                  bool clock24);

  // The whole text of the file written to outputPath.
  static std::string Text(const NotesModel& model, const CaseNotes& notes,
                          const std::string& outputPath, const Options& options);

  // Writes Text to path. The log gets "CopyTxtToFile [path]: notes=%d, f=0x%x".
  static bool Export(const NotesModel& model, const CaseNotes& notes, const std::string& path,
                     const Options& options, CReleaseModeDebug* logger, COneErrInfo* err);
  // The same for an open recording (its notes model, case notes and logger).
  static bool Export(const KSFFile& file, const std::string& path, const Options& options,
                     COneErrInfo* err);
};
