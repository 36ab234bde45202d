/*
 * Converts bookmark positions between stored sample indexes, in-memory byte offsets, seconds and
 * milliseconds. Each conversion rounds with +0.49 and guards against zero rates and out-of-range
 * results.
 */
#include "KSFCore/annotations/BookmarkFormat.h"

#include <cmath>
#include <limits>

namespace {

// trunc(v) as a 64-bit integer; NaN gives 0, values beyond the range saturate.
std::int64_t TruncSaturated(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

BookmarkFormat BookmarkFormat::FromWave(const AudioFormatInfo::WaveFields& wave) {
  BookmarkFormat f;
  f.samplesPerSec = wave.samplesPerSec;
  f.avgBytesPerSec = wave.avgBytesPerSec;
  // Non-PCM formats keep the size of their extra bytes; PCM counts as 0 whatever the record holds.
  f.extraSize = wave.formatTag == AudioFormatInfo::kTagPcm ? 0 : wave.extraSize;
  return f;
}

std::int64_t BookmarkFormat::PositionFromSamples(std::int64_t posMark) const {
  if (samplesPerSec == 0) return 0;
  // Example: S = 8000, B = 16000 and POSMARK 4000 give 16000 * 0.5 + 0.49, so 8000 bytes;
  // SamplesFromPosition maps 8000 back to 4000.
  return TruncSaturated(double(avgBytesPerSec) * (double(posMark) / double(samplesPerSec)) + 0.49);
}

std::int64_t BookmarkFormat::SamplesFromPosition(std::int64_t position) const {
  if (avgBytesPerSec == 0) return 0;
  return TruncSaturated(double(samplesPerSec) * (double(position) / double(avgBytesPerSec)) + 0.49);
}

double BookmarkFormat::Seconds(std::int64_t position) const {
  return avgBytesPerSec == 0 ? 0.0 : double(position) / double(avgBytesPerSec);
}

std::uint32_t BookmarkFormat::PositionMs(double seconds) {
  const double ms = seconds * 1000.0 + 0.49;
  // Written as a negated comparison so that NaN also gives 0, as do zero and negative times.
  if (!(ms > 0)) return 0;
  if (ms >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(ms);
}
