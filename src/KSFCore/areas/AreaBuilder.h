#pragma once
// Pairs begin and end markers into areas (seal areas, redaction areas; the
// same procedure serves participant activity areas).
//
// The candidates are taken in row order; there are at most as many areas
// as begin markers. Area by area, the remaining begin marker with the
// smallest data offset (the first in row order on ties) opens it and the
// remaining end marker with the smallest data offset at or after the
// begin's closes it. A begin without such an end at or after the end of
// the previous area leaves its area open (end offset -1, end time
// 0xFFFFFFFF, end id 0) and ends the pairing; inside the previous area it
// adds nothing and the next begin is looked at. End markers before every
// begin are never used.
//
// Pure functions; any thread.

#include <cstdint>
#include <vector>

#include "KSFCore/annotations/BookmarkFormat.h"
#include "KSFCore/annotations/NoteRow.h"
#include "KSFCore/areas/SealArea.h"

class AreaBuilder {
 public:
  struct Candidate {
    std::int64_t dataOffset = 0;
    std::int64_t position = 0;  // bytes of the decoded stream
    std::uint32_t id = 0;
    std::uint32_t timeMs = 0;
    bool begin = false;
  };

  // The generic procedure; with dropEmpty an area whose begin and end data
  // offsets are equal is left out.
  static std::vector<SealArea> Pair(const std::vector<Candidate>& candidates, bool dropEmpty);

  // From the rows of kinds BeginSeal/EndSeal; empty areas are dropped.
  static std::vector<SealArea> BuildSealAreas(const std::vector<NoteRow>& rows,
                                              const BookmarkFormat& fmt);
  // From the rows of kinds BeginRedaction/EndRedaction.
  static std::vector<RedactionArea> BuildRedactionAreas(const std::vector<NoteRow>& rows,
                                                        const BookmarkFormat& fmt);

  // The area time of a position: trunc(trunc(seconds * 10000 + 0.49) / 10
  // + 0.49) ms, clamped to the u32 range.
  static std::uint32_t TimeMs(std::int64_t position, const BookmarkFormat& fmt);
};
