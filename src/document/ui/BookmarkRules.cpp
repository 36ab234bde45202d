/*
 * Decides, without widgets, what the selected bookmark permits, which icon a row shows, where
 * bookmarks may go, how picker colours pack into one integer and back, and how note line ends
 * convert between storage and views. FollowTarget compares list rows through RowSecond to find the
 * row the list moves to during playback.
 */
#include "document/ui/BookmarkRules.h"

#include <cmath>

#include "KSFCore/annotations/NotesModel.h"
#include "KSFCore/container/KSFFile.h"

BookmarkRules::Fields BookmarkRules::ForSelection(std::optional<BookmarkKind> kind, bool writable) {
  Fields f;
  if (!kind) return f;
  f.empty = false;
  const BookmarkKind k = *kind;
  f.publicEditable = writable && (k == BookmarkKind::Note || k == BookmarkKind::DocketNote ||
                                  k == BookmarkKind::AttachedFile);
  f.privateEditable = writable && k == BookmarkKind::Note;
  f.canDelete = writable && (k == BookmarkKind::Note || k == BookmarkKind::DocketNote);
  return f;
}

int BookmarkRules::IconOf(const NoteRow& row) {
  const BookmarkKind kind = row.Kind();
  switch (kind) {
    case BookmarkKind::AttachedFile:
      return kIconAttach;
    case BookmarkKind::BeginRedaction:
      return kIconRedactionBegin;
    case BookmarkKind::EndRedaction:
      return kIconRedactionEnd;
    case BookmarkKind::DocketNote:
      return kIconDocket;
    case BookmarkKind::BeginSeal:
      return kIconSealBegin;
    case BookmarkKind::EndSeal:
      return kIconSealEnd;
    case BookmarkKind::Muted:
    case BookmarkKind::Unmuted:
      return kIconEmpty;
    default:
      break;
  }
  // Kinds the switch does not handle reach here: time markers get the automatic icon, and a note
  // with bit 0 of its flags set gets the speak icon.
  if (bookmark_kind::IsTimeMarker(kind)) return kIconAuto;
  if (kind == BookmarkKind::Note && (row.flags & 1u) != 0) return kIconSpeak;
  return kIconManual;
}

bool BookmarkRules::PlacementAllowed(const KSFFile& file, double seconds) {
  return !file.Plan().PlacementRefused(seconds);
}

std::int32_t BookmarkRules::ColorOf(double red, double green, double blue) {
  auto byte = [](double c) {
    // Clamps first, so 1.2 gives 255; 0.5 gives 127.5, rounded to 128.
    const double v = std::round(std::fmax(0.0, std::fmin(1.0, c)) * 255.0);
    return static_cast<std::int32_t>(v);
  };
  // Red 0.5, green 1, blue 0 give 128 + 255 * 256 = 65408.
  return byte(red) | (byte(green) << 8) | (byte(blue) << 16);
}

void BookmarkRules::Components(std::int32_t color, int& red, int& green, int& blue) {
  // Unsigned, so -1 gives 255 for each component.
  const auto c = static_cast<std::uint32_t>(color);
  red = static_cast<int>(c & 0xFFu);
  green = static_cast<int>((c >> 8) & 0xFFu);
  blue = static_cast<int>((c >> 16) & 0xFFu);
}

std::int64_t BookmarkRules::RowSecond(double seconds) {
  // Rounds to tenths first, then to whole seconds: 12.56 gives 126 tenths, so 12.6, then 13; 12.44
  // gives 12.4, then 12.
  const double tenths = std::trunc(seconds * 10.0 + 0.49) / 10.0;
  return static_cast<std::int64_t>(std::trunc(tenths + 0.499999));
}

std::optional<std::size_t> BookmarkRules::FollowTarget(const NotesModel& notes,
                                                       std::optional<std::size_t> selected,
                                                       double seconds) {
  const std::size_t count = notes.VisibleCount();
  if (count == 0) return std::nullopt;
  // The position is rounded straight to whole seconds, without the tenths step that RowSecond
  // takes.
  const auto x = static_cast<std::int64_t>(std::trunc(seconds + 0.499999));
  const std::size_t last = count - 1;
  const std::size_t s = selected && *selected < count ? *selected : 0;
  auto second = [&notes](std::size_t i) {
    return RowSecond(notes.SecondsOf(*notes.VisibleRow(i)));
  };

  // Looking up from a little below the selection to it, the first row
  // after X starts the walk upwards; the last row when none is (the
  // position is further down the list).
  std::size_t start = last;
  // Scans at most four rows, from s + 3 (or the last row) down to s: with s = 5, rows 8, 7, 6 and
  // 5.
  for (std::size_t i = std::min(last, s + 3) + 1; i-- > s;) {
    if (second(i) > x) {
      start = i;
      break;
    }
  }
  // Upwards: every row at X's second becomes the candidate (the top of a
  // run wins); the first row before X ends the walk.
  std::optional<std::size_t> candidate;
  std::optional<std::size_t> before;
  for (std::size_t i = start + 1; i-- > 0;) {
    const std::int64_t sec = second(i);
    if (sec == x) {
      candidate = i;
    } else if (sec < x) {
      before = i;
      break;
    }
  }
  const std::size_t target = candidate ? *candidate : before ? *before : 0;
  // No move when the target is already selected, nor when the selected row and the target both sit
  // at X, so the selection may stay anywhere within the run.
  if (selected && target == *selected) return std::nullopt;
  if (selected && *selected < count && second(*selected) == x && second(target) == x) {
    return std::nullopt;
  }
  return target;
}

std::string BookmarkRules::ToView(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays.
    if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n') continue;
    out += stored[i];
  }
  return out;
}

std::string BookmarkRules::FromView(std::string_view shown) {
  std::string out;
  out.reserve(shown.size() + shown.size() / 16);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // An LF already preceded by CR is left alone, so "a\r\nb" stays as it is and "a\nb" becomes
    // "a\r\nb".
    if (shown[i] == '\n' && (i == 0 || shown[i - 1] != '\r')) out += '\r';
    out += shown[i];
  }
  return out;
}
