#pragma once
// The texts qebplay shows for bookmarks: kind names (as ksf-synth's
// descriptions write them), colours "RRGGBB", play modes, and the three
// columns of the player's bookmark list (audio time, note, position).
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KSFCore/annotations/BookmarkKind.h"
#include "KSFCore/annotations/NoteRow.h"

class NotesModel;

class NoteTexts {
 public:
  // "note", "startRecording", ... "endRedaction"; "kind15" for kind 15.
  static const char* KindName(BookmarkKind kind);
  // 0x00BBGGRR -> "RRGGBB" (upper case); none for -1.
  static std::optional<std::string> ColorText(std::int32_t color);
  // "RRGGBB" (hex digits, either case) -> 0x00BBGGRR; none when malformed.
  static std::optional<std::int32_t> ParseColor(std::string_view text);
  // "Play", "Skip", "Black", "Distort"; the number for any other mode.
  static std::string PlayModeName(std::int32_t mode);

  // The list's "time" column: the row's audio time on the user's clock
  // ("%T" or "%r"), empty when it has none.
  static std::string TimeColumn(const NoteRow& row, bool clock24);
  // The list's "note" column: the first line of the shown note longer than
  // two characters (the rest of the text when no such line ends); for a
  // BeginRedaction or an AttachedFile the kind's name first (a redaction's
  // play mode in brackets), then ": " and the line when there is one.
  static std::string NoteColumn(const NotesModel& notes, const NoteRow& row);
  // The list's "pos" column: the position in whole seconds, "0:07",
  // "12:30", "1:02:06".
  static std::string PositionColumn(double seconds);
};
