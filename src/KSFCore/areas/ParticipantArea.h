#pragma once
// A participant activity area: the stretch between a begin phase and the
// next end phase of one remote participant (phases paired by data offset
// like seal and redaction markers). Data offsets are bytes from the start
// of the data payload, positions bytes of the decoded stream, times
// milliseconds (trunc(trunc(seconds * 10000 + 0.49) / 10 + 0.49)). An area
// whose end phase is missing is open: end data offset -1, end time
// 0xFFFFFFFF, end id 0.
//
// A plain value (the stream information is owned and copied with it); any
// thread.

#include <cstdint>
#include <optional>

#include "KSFCore/formats/VideoStreamDesc.h"

struct ParticipantArea {
  static constexpr std::int64_t kOpenOffset = -1;
  static constexpr std::uint32_t kOpenTime = 0xFFFFFFFFu;

  std::int64_t beginOffset = 0;
  std::int64_t beginPosition = 0;
  std::uint32_t beginId = 0;  // bm of the begin phase
  std::uint32_t beginTime = 0;
  std::int64_t endOffset = kOpenOffset;
  std::int64_t endPosition = 0;
  std::uint32_t endId = 0;  // bm of the end phase
  std::uint32_t endTime = kOpenTime;
  std::uint32_t audioMask = 0;            // channels of the begin phase
  std::uint32_t videoMask = 0;            // streams of the begin phase
  std::optional<VideoStreamDesc> stream;  // stream information of the begin phase

  friend bool operator==(const ParticipantArea&, const ParticipantArea&) = default;

  bool Open() const { return endOffset == kOpenOffset; }
  // begin <= offset < end, the open end lying beyond every offset.
  bool ContainsOffset(std::uint64_t offset) const {
    return beginOffset >= 0 && static_cast<std::uint64_t>(beginOffset) <= offset &&
           offset < static_cast<std::uint64_t>(endOffset);
  }
  bool ContainsMs(std::int64_t ms) const {
    return static_cast<std::int64_t>(beginTime) <= ms && ms < static_cast<std::int64_t>(endTime);
  }
};
