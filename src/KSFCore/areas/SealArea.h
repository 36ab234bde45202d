#pragma once
// An area between a begin marker and the next end marker: a seal area
// (BeginSeal/EndSeal) or a redaction area (BeginRedaction/EndRedaction),
// both of this layout. Data offsets are bytes from the start of the data
// payload, positions bytes of the decoded stream, times milliseconds
// (trunc(trunc(seconds * 10000 + 0.49) / 10 + 0.49)). An area without an
// end marker is open: end data offset -1, end time 0xFFFFFFFF, end id 0.
//
// A plain value; any thread.

#include <cstdint>

struct SealArea {
  static constexpr std::int64_t kOpenOffset = -1;
  static constexpr std::uint32_t kOpenTime = 0xFFFFFFFFu;

  std::int64_t beginOffset = 0;
  std::int64_t beginPosition = 0;
  std::uint32_t beginId = 0;
  std::uint32_t beginTime = 0;
  std::int64_t endOffset = kOpenOffset;
  std::int64_t endPosition = 0;
  std::uint32_t endId = 0;
  std::uint32_t endTime = kOpenTime;

  friend bool operator==(const SealArea&, const SealArea&) = default;

  bool Open() const { return endId == 0 && endOffset == kOpenOffset; }
};

// The same layout for the areas of redaction markers.
using RedactionArea = SealArea;
