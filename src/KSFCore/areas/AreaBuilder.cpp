#include "KSFCore/areas/AreaBuilder.h"

#include <limits>

#include "KSFCore/annotations/TimeStamps.h"

namespace {

// The index of the remaining candidate of that side with the smallest data
// offset >= floor (the first in row order on ties), or -1.
long Smallest(const std::vector<AreaBuilder::Candidate>& c, const std::vector<bool>& taken,
              bool begin, std::int64_t floor) {
  long best = -1;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (taken[i] || c[i].begin != begin || c[i].dataOffset < floor) continue;
    if (best < 0 || c[i].dataOffset < c[static_cast<std::size_t>(best)].dataOffset) {
      best = static_cast<long>(i);
    }
  }
  return best;
}

std::vector<SealArea> FromRows(const std::vector<NoteRow>& rows, const BookmarkFormat& fmt,
                               BookmarkKind beginKind, BookmarkKind endKind, bool dropEmpty) {
  std::vector<AreaBuilder::Candidate> c;
  for (const NoteRow& r : rows) {
    const BookmarkKind k = r.Kind();
    if (k != beginKind && k != endKind) continue;
    AreaBuilder::Candidate cand;
    cand.dataOffset = r.dataOffset;
    cand.position = r.position;
    cand.id = r.id;
    cand.timeMs = AreaBuilder::TimeMs(r.position, fmt);
    cand.begin = k == beginKind;
    c.push_back(cand);
  }
  return AreaBuilder::Pair(c, dropEmpty);
}

}  // namespace

std::uint32_t AreaBuilder::TimeMs(std::int64_t position, const BookmarkFormat& fmt) {
  const std::int64_t ms = TimeStamps::Milliseconds(fmt.Seconds(position));
  if (ms <= 0) return 0;
  if (ms >= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(ms);
}

std::vector<SealArea> AreaBuilder::Pair(const std::vector<Candidate>& candidates, bool dropEmpty) {
  std::size_t count = 0;
  for (const Candidate& c : candidates) count += c.begin ? 1 : 0;
  std::vector<SealArea> areas;
  std::vector<bool> taken(candidates.size(), false);
  std::int64_t floor = 0;  // the end of the previous area
  for (std::size_t i = 0; i < count; ++i) {
    // Begins are taken in data-offset order even when one lies before the
    // end of the previous area, so that overlapping areas pair first begin
    // with first end and second with second and no marked stretch is lost.
    const long b = Smallest(candidates, taken, true, 0);
    if (b < 0) break;
    const Candidate& begin = candidates[static_cast<std::size_t>(b)];
    taken[static_cast<std::size_t>(b)] = true;
    SealArea area;
    area.beginOffset = begin.dataOffset;
    area.beginPosition = begin.position;
    area.beginId = begin.id;
    area.beginTime = begin.timeMs;
    // An end at the begin's own offset closes it (an empty area), so that a
    // begin and an end written at one place never leave an open area.
    const long e = Smallest(candidates, taken, false, begin.dataOffset);
    if (e < 0) {
      // No end remains for this begin nor for any later one. A begin at or
      // after the previous area's end leaves its area open; one inside that
      // area adds nothing, and a later begin may still open an area.
      if (begin.dataOffset >= floor) {
        areas.push_back(area);
        break;
      }
      continue;
    }
    const Candidate& end = candidates[static_cast<std::size_t>(e)];
    taken[static_cast<std::size_t>(e)] = true;
    area.endOffset = end.dataOffset;
    area.endPosition = end.position;
    area.endId = end.id;
    area.endTime = end.timeMs;
    floor = end.dataOffset;
    if (!(dropEmpty && area.beginOffset == area.endOffset)) areas.push_back(area);
  }
  return areas;
}

std::vector<SealArea> AreaBuilder::BuildSealAreas(const std::vector<NoteRow>& rows,
                                                  const BookmarkFormat& fmt) {
  return FromRows(rows, fmt, BookmarkKind::BeginSeal, BookmarkKind::EndSeal, true);
}

std::vector<RedactionArea> AreaBuilder::BuildRedactionAreas(const std::vector<NoteRow>& rows,
                                                            const BookmarkFormat& fmt) {
  return FromRows(rows, fmt, BookmarkKind::BeginRedaction, BookmarkKind::EndRedaction, false);
}
