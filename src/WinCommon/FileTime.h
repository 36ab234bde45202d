#pragma once
// A FileTime is an unsigned count of 100-nanosecond ticks since
// 1601-01-01 00:00. UTC stamps hold the UTC instant; local stamps hold the
// local calendar time encoded as if it were UTC.

#include <cstdint>
#include <ctime>

using FileTime = std::uint64_t;

namespace filetime {

inline constexpr FileTime kTicksPerSecond = 10'000'000;
inline constexpr FileTime kTicksPerMs = 10'000;
// Ticks between 1601-01-01 and the Unix epoch 1970-01-01.
inline constexpr FileTime kUnixEpoch = 116'444'736'000'000'000ULL;

inline constexpr FileTime FromUnixSeconds(std::int64_t seconds) {
  return static_cast<FileTime>(seconds) * kTicksPerSecond + kUnixEpoch;
}

// The current instant in UTC.
FileTime NowUtc();
// The current local calendar time (millisecond resolution), as if it were UTC.
FileTime NowLocal();
// Calendar fields of a stamp read as UTC (for local stamps: the local fields).
struct Fields {
  int year, month, day, hour, minute, second, millisecond;
};
Fields Split(FileTime t);
FileTime Join(const Fields& f);

}  // namespace filetime
