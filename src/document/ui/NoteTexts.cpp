/*
 * Turns bookmark data into display text: kind names by table, colours between a 0x00BBGGRR integer
 * and "RRGGBB" hex, play modes, and the bookmark list's time, note and position columns. The
 * functions keep no state. NoteColumn reads the shown note through NotesModel and cuts it to one
 * line with FirstLine. The time and position columns leave their formatting to TimeStamps.
 * ColorText and ParseColor are inverses, so a colour written out reads back to the same value.
 */
#include "document/ui/NoteTexts.h"

#include <cstdio>

#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "KSFCore/areas/PlayTags.h"

namespace {

// The first line longer than two characters, lines ending in CR LF; the
// rest of the text when no such line ends.
std::string FirstLine(const std::string& text) {
  // Worked example: "ab\r\nhello\r\n" skips "ab" (only two characters) and returns "hello";
  // "x\r\n" leaves nothing after its CR LF, so the empty remainder is returned.
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return text.substr(at);
    if (end - at > 2) return text.substr(at, end - at);
    at = end + 2;
  }
}

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

const char* NoteTexts::KindName(BookmarkKind kind) {
  static constexpr const char* kNames[] = {
      "note",      "startRecording", "resume",       "stopRecording", "pause",        "docketNote",
      "beginSeal", "endSeal",        "muted",        "unmuted",       "attachedFile", "noMotion",
      "motion",    "beginRedaction", "endRedaction", "kind15"};
  // Masking with 15 keeps any value inside the sixteen-entry table, so a kind outside 0..15 takes
  // the name of its low four bits.
  return kNames[static_cast<std::uint32_t>(kind) & 15u];
}

std::optional<std::string> NoteTexts::ColorText(std::int32_t color) {
  if (color == -1) return std::nullopt;
  const auto c = static_cast<std::uint32_t>(color);
  char text[8];
  // The low byte is printed first: 0x000080FF becomes "FF8000".
  std::snprintf(text, sizeof text, "%02X%02X%02X", c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu);
  return std::string(text);
}

std::optional<std::int32_t> NoteTexts::ParseColor(std::string_view text) {
  if (text.size() != 6) return std::nullopt;
  std::int32_t color = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Hex pair i lands in byte i, so "FF8000" gives 0x000080FF, the value ColorText turns into
    // that same text.
    color |= (high * 16 + low) << (8 * i);
  }
  return color;
}

std::string NoteTexts::PlayModeName(std::int32_t mode) {
  switch (static_cast<PlayMode>(mode)) {
    case PlayMode::Play:
      return "Play";
    case PlayMode::Skip:
      return "Skip";
    case PlayMode::Black:
      return "Black";
    case PlayMode::Distort:
      return "Distort";
  }
  // A mode matching none of the named PlayMode values falls out of the switch and is shown as its
  // decimal number.
  return std::to_string(mode);
}

std::string NoteTexts::TimeColumn(const NoteRow& row, bool clock24) {
  // An audio time of zero stands for a row without one.
  if (row.audTime == 0) return {};
  return TimeStamps::Format(row.audTime, TimeStamps::Layout::kTimeOnly, clock24);
}

std::string NoteTexts::NoteColumn(const NotesModel& notes, const NoteRow& row) {
  const std::string line = FirstLine(notes.DisplayedPublicNote(row));
  const BookmarkKind kind = row.Kind();
  if (kind != BookmarkKind::BeginRedaction && kind != BookmarkKind::AttachedFile) return line;
  std::string text = bookmark_kind::DisplayName(kind);
  if (kind == BookmarkKind::BeginRedaction) {
    static constexpr const char* kModes[] = {"play]", "skip]", "black]", "distorted]"};
    text += " [";
    // Modes 1 to 4 index kModes from zero, so mode 3 reads " [black]"; any other mode shows "
    // [?]". Each entry carries its own closing bracket.
    text += row.playMode >= 1 && row.playMode <= 4 ? kModes[row.playMode - 1] : "?]";
  }
  if (!line.empty()) text += ": " + line;
  return text;
}

std::string NoteTexts::PositionColumn(double seconds) {
  return TimeStamps::PositionText(double(TimeStamps::WholeSeconds(seconds)) * 1000.0, 0);
}
