/*
 * Finds the wall-clock time of a position from a list's time markers. MarkersOf extracts the
 * markers once, from stored records or from note rows. Compute then scans them for one query. A
 * marker within tolerance of the position is a hit, and Replaces settles between several hits.
 * Otherwise the markers before and after the position bracket it, and their time is shifted by the
 * byte distance at the given rate.
 */
#include "KSFCore/annotations/BookmarkAudioTime.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "KSFCore/annotations/TimeStamps.h"

namespace {

using Marker = BookmarkAudioTime::Marker;
using Rule = BookmarkAudioTime::Rule;
using bookmark_kind::IsBeginMarker;
using bookmark_kind::IsEndMarker;

// Truncates toward zero, saturating at the int64 range and giving 0 for NaN, so huge or invalid
// seconds * rate products never reach an out-of-range cast.
std::int64_t TruncBytes(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// |a - b| <= tolerance without overflow.
bool Within(std::int64_t a, std::int64_t b, std::int64_t tolerance) {
  const long double diff = static_cast<long double>(a) - static_cast<long double>(b);
  return std::fabs(diff) <= static_cast<long double>(tolerance);
}

// kBookmark and kStoredList accept a hit only when its sequence lies between lastReplacer and
// q.sequence. For kBarePosition with hint 0 and two positions, take d = 1000: a current hit at 990
// is kept against one at 1005, because at or before wins. Hits at 1003 and 1006 give 1003, and
// hits at 995 and 998 give 998.
bool Replaces(const Marker& hit, const Marker& current, std::uint32_t lastReplacer, std::int64_t d,
              const BookmarkAudioTime::Query& q) {
  switch (q.rule) {
    case Rule::kBookmark:
    case Rule::kStoredList:
      if (hit.sequence > q.sequence || hit.sequence < lastReplacer) return false;
      return q.rule == Rule::kBookmark || hit.position != current.position;
    case Rule::kBarePosition:
      break;
  }
  const int byTime = TimeStamps::Compare(hit.time, current.time);
  if (q.hint < 0) return byTime < 0;
  if (q.hint > 0) return byTime > 0;
  if (hit.position == current.position) {
    return current.position <= d ? byTime > 0 : byTime < 0;
  }
  if (current.position > d || hit.position > d) return hit.position < current.position;
  return hit.position > current.position;
}

// Keeps only time markers, in list order; records hold the byte position in posMark, note rows in
// position.
template <typename T>
std::vector<Marker> Collect(const std::vector<T>& items) {
  std::vector<Marker> out;
  for (const T& item : items) {
    if (!bookmark_kind::IsTimeMarker(item.Kind())) continue;
    Marker m;
    if constexpr (std::is_same_v<T, Bookmark>) {
      m.position = item.posMark;
    } else {
      m.position = item.position;
    }
    m.time = item.crTimeLoc;
    m.kind = item.Kind();
    m.sequence = item.Sequence();
    out.push_back(m);
  }
  return out;
}

}  // namespace

std::vector<Marker> BookmarkAudioTime::MarkersOf(const std::vector<Bookmark>& records) {
  return Collect(records);
}

std::vector<Marker> BookmarkAudioTime::MarkersOf(const std::vector<NoteRow>& rows) {
  return Collect(rows);
}

FileTime BookmarkAudioTime::Compute(const std::vector<Marker>& markers, std::uint32_t bytesPerSec,
                                    const Query& q) {
  // Example with B = 16000: 1.5 s gives d = trunc(24000.49) = 24000, and the tolerance is
  // trunc(7.84 + 0.49) = 8 bytes.
  if (markers.empty()) return 0;
  const double rate = static_cast<double>(bytesPerSec);
  const std::int64_t d = TruncBytes(q.seconds * rate + 0.49);
  const std::int64_t tolerance = TruncBytes(0.00049 * rate + 0.49);

  const Marker* hit = nullptr;
  // Stays 0 until a hit actually replaces another, so the first replacement only needs a sequence
  // not above q.sequence.
  std::uint32_t lastReplacer = 0;
  const Marker* before = nullptr;
  const Marker* after = nullptr;
  for (const Marker& m : markers) {
    if (Within(m.position, d, tolerance)) {
      if (hit == nullptr) {
        hit = &m;
      } else if (Replaces(m, *hit, lastReplacer, d, q)) {
        hit = &m;
        lastReplacer = m.sequence;
      }
      continue;
    }
    // Once a hit exists, later markers outside the tolerance are skipped, since the hit's own time
    // is what gets returned.
    if (hit != nullptr) continue;
    // before is the latest-timed marker below d, with begin markers winning ties; after is the
    // earliest-timed marker beyond d + tolerance, with end markers winning ties.
    if (m.position < d) {
      const int c = before ? TimeStamps::Compare(m.time, before->time) : 1;
      if (c > 0 || (c == 0 && IsBeginMarker(m.kind))) before = &m;
    } else {
      const int c = after ? TimeStamps::Compare(m.time, after->time) : -1;
      if (c < 0 || (c == 0 && IsEndMarker(m.kind))) after = &m;
    }
  }
  if (hit != nullptr) return hit->time;

  // Before the recording started.
  if (before == nullptr && (after == nullptr || IsBeginMarker(after->kind))) return 0;
  // Inside a pause.
  if (IsEndMarker(before ? before->kind : BookmarkKind::Note) &&
      (after == nullptr || IsBeginMarker(after->kind))) {
    return 0;
  }
  const auto seconds = [rate](long double bytes) {
    return rate == 0 ? 0.0 : static_cast<double>(bytes / rate);
  };
  // Every time marker is a begin or an end marker. So this branch means either no marker before,
  // or an end marker before followed by another end marker. Example: after at 32000 with d = 24000
  // and B = 16000 gives after's time minus 0.5 s; a zero rate gives no shift.
  if (before == nullptr ||
      (!IsBeginMarker(before->kind) && after != nullptr && IsEndMarker(after->kind))) {
    // The audio before the position had stopped: count back from the later marker.
    return TimeStamps::Shift(after->time, -seconds(static_cast<long double>(after->position) - d));
  }
  // Audio has run since a begin marker: with before at 0, d = 24000 and B = 16000, this is
  // before's time plus 1.5 s.
  return TimeStamps::Shift(before->time, seconds(d - static_cast<long double>(before->position)));
}
