/*
 * Places a local wall-clock stamp at a byte position in a recording. It first scans the model's
 * time markers for the nearest one on each side of the stamp. Where a side is missing, the
 * recording's start and end stand in for it. It then checks for a gap, and otherwise turns the
 * time distance to one marker into bytes. The helpers convert tick differences to seconds and
 * seconds to bytes, and they clamp or round the results so that extreme inputs cannot overflow.
 */
#include "KSFCore/annotations/LocalStampPosition.h"

#include <cmath>
#include <limits>

#include "KSFCore/annotations/TimeStamps.h"

namespace {

using bookmark_kind::IsBeginMarker;
using bookmark_kind::IsEndMarker;
using bookmark_kind::IsTimeMarker;
using Marker = LocalStampPosition::Marker;

// Seconds from b to a, with fractions.
double SecondsBetween(FileTime a, FileTime b) {
  // Taking the difference in long double gives a signed result whichever stamp is the later one.
  const long double ticks = static_cast<long double>(a) - static_cast<long double>(b);
  return static_cast<double>(ticks / static_cast<long double>(filetime::kTicksPerSecond));
}

// trunc(seconds * B + 0.49) bytes, saturated.
std::int64_t Bytes(double seconds, std::uint32_t bytesPerSec) {
  // The 0.49 rounds almost to nearest: 1.5 s at 16000 B/s gives 24000.49, truncated to 24000, and
  // 0.0001 s at 8000 B/s gives 1.29, so 1 byte.
  const double v = seconds * static_cast<double>(bytesPerSec) + 0.49;
  if (std::isnan(v)) return 0;
  // 9.2233720368547758e18 is 2^63; a double at or beyond it cannot convert to int64, so it is
  // clamped.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Rounds up to a multiple of `unit` when it is 2 or more.
std::int64_t RoundUp(std::int64_t x, std::uint16_t unit) {
  // For example, x = 10 and unit = 4 leaves rest 2 and step 2, giving 12.
  if (unit < 2 || x <= 0) return x;
  const std::int64_t rest = x % unit;
  if (rest == 0) return x;
  const std::int64_t step = unit - rest;
  // When adding the step would overflow, the value is rounded down to the multiple below instead.
  return x > std::numeric_limits<std::int64_t>::max() - step ? x - rest : x + step;
}

std::int64_t SaturatedAdd(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return a + b;
}

}  // namespace

LocalStampPosition::Result LocalStampPosition::Find(const NotesModel& model, FileTime stamp,
                                                    std::optional<std::int64_t> end) {
  Result result;
  std::optional<Marker> earlier;
  std::optional<Marker> later;
  for (const NoteRow& row : model.rows()) {
    const BookmarkKind kind = row.Kind();
    // Only markers of known position can tie a byte position to a time.
    if (!IsTimeMarker(kind) || row.positionUnknown) continue;
    const Marker m{row.position, row.crTimeLoc, kind};
    const int c = TimeStamps::Compare(m.time, stamp);
    if (c == 0) {
      result.outcome = Outcome::kPosition;
      result.position = m.position;
      result.time = m.time;
      return result;
    }
    if (c < 0) {
      // With no earlier candidate yet, e = 1 and the first marker before the stamp is always
      // taken.
      const int e = earlier ? TimeStamps::Compare(m.time, earlier->time) : 1;
      if (e > 0 || (e == 0 && IsBeginMarker(kind))) earlier = m;
    } else {
      const int l = later ? TimeStamps::Compare(m.time, later->time) : -1;
      if (l < 0 || (l == 0 && IsEndMarker(kind))) later = m;
    }
  }
  // No time marker on either side leaves the default kNone.
  if (!earlier && !later) return result;

  const BookmarkFormat& format = model.format();
  if (!earlier) {
    const FileTime t0 = model.AudioTimeAt(0.0, +1);
    if (t0 != 0) {
      const Marker start{0, t0, BookmarkKind::StartRecording};
      if (TimeStamps::Compare(stamp, t0) < 0) {
        later = start;
      } else {
        earlier = start;
      }
    }
  }
  if (!later && end) {
    const FileTime te = model.AudioTimeAt(format.Seconds(*end), -1);
    if (te != 0) {
      const Marker stop{*end, te, BookmarkKind::StopRecording};
      if (TimeStamps::Compare(te, stamp) < 0) {
        earlier = stop;
      } else {
        later = stop;
      }
    }
  }

  const auto isKind = [](const std::optional<Marker>& m, bool (*test)(BookmarkKind)) {
    return m && test(m->kind);
  };
  // A Pause or NoMotion at the same byte position as the stop leaves no audio between them.
  const bool pauseBeforeStop =
      earlier && later &&
      (earlier->kind == BookmarkKind::NoMotion || earlier->kind == BookmarkKind::Pause) &&
      later->kind == BookmarkKind::StopRecording && earlier->position == later->position;
  const bool gap =
      (!earlier && isKind(later, IsBeginMarker)) || (!later && isKind(earlier, IsEndMarker)) ||
      (isKind(earlier, IsEndMarker) && isKind(later, IsBeginMarker)) || pauseBeforeStop;
  if (gap) {
    result.outcome = Outcome::kGap;
    result.earlier = earlier;
    result.later = later;
    return result;
  }

  const std::uint32_t rate = format.avgBytesPerSec;
  std::int64_t position;
  int hint;
  if (!earlier || (!IsBeginMarker(earlier->kind) && isKind(later, IsEndMarker))) {
    // The audio before the stamp had stopped: count back from the later
    // marker (there is one: without an earlier marker the later one stays).
    if (!later) return result;
    const std::int64_t v = Bytes(SecondsBetween(later->time, stamp), rate);
    // For example, with the later marker at 48000 bytes, the stamp 2 s before it and 16000 B/s, v
    // = 32000 and the position is 16000 before rounding.
    position = v < later->position ? RoundUp(later->position - v, format.extraSize) : 0;
    hint = -1;
  } else {
    position =
        RoundUp(SaturatedAdd(earlier->position, Bytes(SecondsBetween(stamp, earlier->time), rate)),
                format.extraSize);
    if (end && *end < position) position = *end;
    hint = +1;
  }
  // An earlier marker with a negative position plus a negative distance could fall below zero.
  if (position < 0) position = 0;
  result.outcome = Outcome::kPosition;
  result.position = position;
  // When the audio time at the chosen position is zero, the stamp itself is reported.
  const FileTime t = model.AudioTimeAt(format.Seconds(position), hint);
  result.time = t != 0 ? t : stamp;
  return result;
}
