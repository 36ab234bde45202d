#pragma once
// Wall-clock stamps of the annotations and the clock-like texts of positions.
//
// A UTC stamp holds the UTC instant; a local stamp holds the local calendar
// fields encoded as if they were UTC (CRTIMELOC, AUDTIME and the times of
// time markers are local stamps; CRTIMEUTC and TIMECH are UTC stamps), so a
// local stamp is shown by breaking it down as UTC, whatever the time zone.
//
// Stamps are compared in whole seconds since 1970, truncated toward zero,
// because the recorder stores some of them with and some without fractions.
//
// Every function is static and may be called from any thread; the "now"
// functions read the process's time zone (TZ) through localtime_r.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "WinCommon/FileTime.h"

class TimeStamps {
 public:
  // What a formatted stamp shows.
  enum class Layout { kTimeOnly, kDateAndTime, kDateOnly };

  // The two creation stamps of a new bookmark, taken from the same second.
  struct Pair {
    FileTime utc = 0;
    FileTime local = 0;
  };

  // Now, in whole seconds: the UTC stamp and the local stamp of this second.
  static Pair NowForBookmark();
  // The same for a given second since 1970 (the local fields come from the
  // time zone in force at that second).
  static Pair BookmarkStampsAt(std::int64_t unixSeconds);

  // Now, for a time of change: the local calendar fields with milliseconds,
  // turned back into UTC by the offset from UTC in force at that moment.
  // None when the local time cannot be taken or the result would lie before
  // 1601.
  static std::optional<FileTime> NowForChange();
  static std::optional<FileTime> ChangeStampAt(std::int64_t unixSeconds, int milliseconds);

  // Whole seconds since 1970 of a stamp, truncated toward zero (negative
  // for stamps before 1970).
  static std::int64_t UnixSeconds(FileTime t);
  // -1, 0 or +1 by whole seconds (stamps within one second compare equal).
  static int Compare(FileTime a, FileTime b);

  // Moves a stamp by s seconds: trunc(|s| * 10^7 + 0.49) ticks forward for
  // s > 0, backward for s < 0 (never below 0, never past the largest stamp).
  // s = 0 and a NaN leave it.
  static FileTime Shift(FileTime t, double seconds);

  // The strftime pattern of a layout: "%T", "%Y.%m.%d %T", "%Y.%m.%d" on a
  // 24-hour clock, "%r" in place of "%T" on a 12-hour clock.
  static const char* Pattern(Layout layout, bool clock24);
  // The stamp's whole seconds broken down as UTC and formatted with Pattern
  // in the process's LC_TIME locale; empty when the stamp cannot be broken
  // down.
  static std::string Format(FileTime t, Layout layout, bool clock24);

  // True when the user's locale (LC_ALL, LC_TIME, LANG) writes the time of
  // day without an am/pm marker; an unavailable user locale is judged by the
  // process's own locale.
  static bool Uses24HourClock();
  // True when a strftime time format has no 12-hour conversion (%p, %P, %r,
  // %I, %l, also with the E or O modifier).
  static bool FormatIsOn24HourClock(std::string_view timeFormat);

  // Seconds of a PCM byte position: position / bytesPerSecond, 0 when the
  // rate is 0.
  static double PositionSeconds(std::int64_t position, std::uint32_t bytesPerSecond);
  // Whole seconds of s seconds, through tenths: t = trunc(s * 10 + 0.49),
  // whole = trunc(t / 10 + 0.49). Truncation is toward zero; NaN gives 0 and
  // values beyond the 64-bit range saturate.
  static std::int64_t WholeSeconds(double seconds);
  // Milliseconds of s seconds: trunc(trunc(s * 10000 + 0.49) / 10 + 0.49),
  // with the same truncation rules.
  static std::int64_t Milliseconds(double seconds);

  // The clock text of a number of milliseconds on the pattern
  // "0000:60:60.000" (four hour digits, base-6 tens of minutes and seconds).
  // The value is raised by half a unit of the last kept decimal (499.999,
  // 49.9999, 4.99999 or 0.499999 ms for 0 to 3 decimals) and cut after
  // `decimals` decimals (before the '.' for none). The text starts at the
  // earliest of: its first non-zero digit, the last seconds digit, and the
  // character `minimum` places before the decimal point (4: the minutes
  // digit). Examples with no decimals: 7200 ms "0:07", 754900 ms "12:35",
  // 3726000 ms "1:02:06".
  // Decimals are clamped to 0..3; hours beyond 9999 widen the hour field; a
  // negative value is written as '-' and the text of its magnitude; NaN is 0.
  static std::string PositionText(double milliseconds, int decimals, int minimum = 4);
};
