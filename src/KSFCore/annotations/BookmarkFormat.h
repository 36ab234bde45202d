#pragma once
// The three values of a recording's audio format through which bookmarks see
// the audio: samples per second S, average bytes per second B and the size
// of the format record's extra bytes. The "mark" reader and writer, the
// edit history and the notes model use the same values.
//
// Positions of bookmarks are stored as sample indexes (POSMARK) and kept in
// memory as byte offsets into the decoded stream at B bytes per second.
//
// A plain value; any thread.

#include <cstdint>

#include "KSFCore/formats/AudioFormatInfo.h"

struct BookmarkFormat {
  std::uint32_t samplesPerSec = 0;   // S
  std::uint32_t avgBytesPerSec = 0;  // B
  std::uint16_t extraSize = 0;       // 0 for PCM (format tag 1)

  friend bool operator==(const BookmarkFormat&, const BookmarkFormat&) = default;

  // Takes the values from a loaded format record; the extra size counts as
  // 0 for PCM.
  static BookmarkFormat FromWave(const AudioFormatInfo::WaveFields& wave);

  // Stored sample index -> position in bytes: trunc(B * (P / S) + 0.49),
  // 0 when S is 0. Results beyond the 64-bit range saturate.
  std::int64_t PositionFromSamples(std::int64_t posMark) const;
  // Position in bytes -> stored sample index: trunc(S * (p / B) + 0.49),
  // 0 when B is 0.
  std::int64_t SamplesFromPosition(std::int64_t position) const;
  // Seconds of a position: p / B, 0 when B is 0.
  double Seconds(std::int64_t position) const;
  // trunc(seconds * 1000 + 0.49), clamped to the u32 range.
  static std::uint32_t PositionMs(double seconds);
  std::uint32_t PositionMsOf(std::int64_t position) const { return PositionMs(Seconds(position)); }
};
