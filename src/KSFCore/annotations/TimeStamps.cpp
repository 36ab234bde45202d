/*
 * Converts between seconds since 1970 and 64-bit tick stamps (FileTime), builds creation and
 * change stamps, compares and shifts stamps, and formats stamps and stream positions as text. The
 * helpers in the anonymous namespace clamp every conversion. StampOf saturates to 0 or the largest
 * stamp, and TruncToI64 saturates doubles to the int64 range, so no public function returns a
 * wrapped value. Each "Now" function reads the clock and hands the second to its "At" twin, so
 * that the twin can be called with a fixed second. A local stamp is made by breaking the second
 * down with localtime_r and then reading those fields back with timegm as if they were UTC.
 */
#include "KSFCore/annotations/TimeStamps.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/time.h>

#include <cstdio>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

constexpr std::int64_t kTicksPerSecond = static_cast<std::int64_t>(filetime::kTicksPerSecond);
constexpr std::int64_t kTicksPerMs = static_cast<std::int64_t>(filetime::kTicksPerMs);
constexpr std::int64_t kEpochSeconds =
    static_cast<std::int64_t>(filetime::kUnixEpoch / filetime::kTicksPerSecond);
// Seconds since 1970 of the largest stamp (the 64-bit tick range).
constexpr std::int64_t kLastUnixSeconds =
    static_cast<std::int64_t>(std::numeric_limits<FileTime>::max() / filetime::kTicksPerSecond) -
    kEpochSeconds;

// The stamp of a second since 1970 plus milliseconds: 0 before 1601, the
// largest stamp past the 64-bit range, so no caller sees a wrapped value.
FileTime StampOf(std::int64_t unixSeconds, int milliseconds) {
  // A second before stamp zero would give negative ticks, so it maps to 0 before any
  // multiplication.
  if (unixSeconds < -kEpochSeconds) return 0;
  if (unixSeconds >= kLastUnixSeconds) return std::numeric_limits<FileTime>::max();
  const std::int64_t ticks =
      (unixSeconds + kEpochSeconds) * kTicksPerSecond + std::int64_t{milliseconds} * kTicksPerMs;
  // A negative millisecond count can still pull the sum below zero; it is clamped to 0 like a
  // second before 1601.
  return ticks < 0 ? 0 : static_cast<FileTime>(ticks);
}

// trunc(x) as a 64-bit integer: toward zero, NaN 0, saturated at the range.
std::int64_t TruncToI64(double x) {
  if (std::isnan(x)) return 0;
  // A double at or beyond ±2^63 has no int64 value and cannot be converted, so it is saturated
  // before the cast.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (x >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (x <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// Marks a result that TruncToI64 clamped, so callers return it unchanged instead of rounding it
// again.
bool Saturated(std::int64_t v) {
  return v == std::numeric_limits<std::int64_t>::max() ||
         v == std::numeric_limits<std::int64_t>::min();
}

bool LocalFields(std::int64_t unixSeconds, tm& out) {
  const auto secs = static_cast<time_t>(unixSeconds);
  // A false result means no local fields; BookmarkStampsAt then leaves the local stamp at 0, and
  // ChangeStampAt gives none.
  return localtime_r(&secs, &out) != nullptr;
}

}  // namespace

TimeStamps::Pair TimeStamps::NowForBookmark() {
  return BookmarkStampsAt(static_cast<std::int64_t>(time(nullptr)));
}

TimeStamps::Pair TimeStamps::BookmarkStampsAt(std::int64_t unixSeconds) {
  Pair p;
  p.utc = StampOf(unixSeconds, 0);
  tm local{};
  // On failure p.local stays 0 while p.utc is still set.
  if (LocalFields(unixSeconds, local)) {
    // The local calendar fields read as if they were UTC.
    p.local = StampOf(static_cast<std::int64_t>(timegm(&local)), 0);
  }
  return p;
}

std::optional<FileTime> TimeStamps::NowForChange() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return ChangeStampAt(static_cast<std::int64_t>(tv.tv_sec), static_cast<int>(tv.tv_usec / 1000));
}

std::optional<FileTime> TimeStamps::ChangeStampAt(std::int64_t unixSeconds, int milliseconds) {
  tm local{};
  if (!LocalFields(unixSeconds, local)) return std::nullopt;
  // tm_gmtoff is the offset east of UTC in seconds; subtracting it from the local fields read as
  // UTC gives the UTC second. Example: local 12:00 at +3600 gives 11:00 UTC.
  const std::int64_t offset = static_cast<std::int64_t>(local.tm_gmtoff);
  const std::int64_t localSeconds = static_cast<std::int64_t>(timegm(&local));
  const std::int64_t utcSeconds = localSeconds - offset;
  // This range check gives none, where StampOf alone would clamp to 0 or the largest stamp.
  if (utcSeconds < -kEpochSeconds || utcSeconds >= kLastUnixSeconds) return std::nullopt;
  return StampOf(utcSeconds, milliseconds);
}

std::int64_t TimeStamps::UnixSeconds(FileTime t) {
  // Both branches divide magnitudes, which truncates toward zero.
  if (t >= filetime::kUnixEpoch) {
    // Example: a stamp 1.5 s after 1970 gives 1, and one 1.5 s before gives -1, not -2.
    return static_cast<std::int64_t>((t - filetime::kUnixEpoch) / filetime::kTicksPerSecond);
  }
  return -static_cast<std::int64_t>((filetime::kUnixEpoch - t) / filetime::kTicksPerSecond);
}

int TimeStamps::Compare(FileTime a, FileTime b) {
  const std::int64_t sa = UnixSeconds(a);
  const std::int64_t sb = UnixSeconds(b);
  // Because of that truncation, stamps 0.5 s on either side of 1970 compare equal.
  return sa < sb ? -1 : (sa > sb ? 1 : 0);
}

FileTime TimeStamps::Shift(FileTime t, double seconds) {
  if (std::isnan(seconds) || seconds == 0) return t;
  constexpr double kTickRange = 18446744073709551616.0;  // 2^64
  // The +0.49 rounds only fractions of at least 0.51 tick up. Example: 1.5 s gives
  // trunc(15,000,000.49) = 15,000,000 ticks.
  const double ticks = std::fabs(seconds) * static_cast<double>(kTicksPerSecond) + 0.49;
  const FileTime step =
      ticks >= kTickRange ? std::numeric_limits<FileTime>::max() : static_cast<FileTime>(ticks);
  if (seconds > 0) {
    // The step is checked against the headroom above t before adding, so the sum never wraps.
    return step > std::numeric_limits<FileTime>::max() - t ? std::numeric_limits<FileTime>::max()
                                                           : t + step;
  }
  return step > t ? 0 : t - step;
}

const char* TimeStamps::Pattern(Layout layout, bool clock24) {
  switch (layout) {
    case Layout::kTimeOnly:
      return clock24 ? "%T" : "%r";
    case Layout::kDateAndTime:
      return clock24 ? "%Y.%m.%d %T" : "%Y.%m.%d %r";
    case Layout::kDateOnly:
      // kDateOnly falls through to the shared date-only pattern below.
      break;
  }
  return "%Y.%m.%d";
}

std::string TimeStamps::Format(FileTime t, Layout layout, bool clock24) {
  // Broken down with gmtime_r because a local stamp already holds its local fields encoded as UTC.
  const auto secs = static_cast<time_t>(UnixSeconds(t));
  tm fields{};
  if (gmtime_r(&secs, &fields) == nullptr) return {};
  char text[128];
  // The pattern is always one of Pattern's literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const std::size_t n = strftime(text, sizeof text, Pattern(layout, clock24), &fields);
#pragma GCC diagnostic pop
  // strftime gives 0 when the text does not fit in 128 bytes, which yields an empty string.
  return std::string(text, n);
}

bool TimeStamps::FormatIsOn24HourClock(std::string_view timeFormat) {
  for (std::size_t i = 0; i < timeFormat.size(); ++i) {
    if (timeFormat[i] != '%') continue;
    ++i;
    // Skips an E or O modifier so that "%EI" is judged as "%I"; a trailing "%" or "%E" ends the
    // scan.
    if (i < timeFormat.size() && (timeFormat[i] == 'E' || timeFormat[i] == 'O')) ++i;
    if (i >= timeFormat.size()) break;
    switch (timeFormat[i]) {
      case 'p':
      case 'P':
      case 'r':
      case 'I':
      case 'l':
        return false;
      default:
        break;  // "%%" and every other conversion
    }
  }
  return true;
}

bool TimeStamps::Uses24HourClock() {
  // The user's locale, without touching the process-wide one.
  locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  // Without the user's locale, the current locale of the thread or process is asked instead; that
  // path allocates nothing to free.
  if (user == static_cast<locale_t>(nullptr)) {
    const char* own = nl_langinfo(T_FMT);
    return FormatIsOn24HourClock(own != nullptr ? own : "");
  }
  const char* format = nl_langinfo_l(T_FMT, user);
  const bool clock24 = FormatIsOn24HourClock(format != nullptr ? format : "");
  freelocale(user);
  return clock24;
}

double TimeStamps::PositionSeconds(std::int64_t position, std::uint32_t bytesPerSecond) {
  if (bytesPerSecond == 0) return 0;
  return static_cast<double>(position) / static_cast<double>(bytesPerSecond);
}

std::int64_t TimeStamps::WholeSeconds(double seconds) {
  // Example: 2.56 s gives trunc(26.09) = 26 tenths, then trunc(3.09) = 3 seconds, while 2.51 s
  // gives 25 tenths, then 2.
  const std::int64_t tenths = TruncToI64(seconds * 10 + 0.49);
  if (Saturated(tenths)) return tenths;
  return TruncToI64(static_cast<double>(tenths) / 10 + 0.49);
}

std::int64_t TimeStamps::Milliseconds(double seconds) {
  // Example: 0.0123456 s gives trunc(123.946) = 123 tenths of a ms, then trunc(12.79) = 12 ms.
  const std::int64_t tenthsOfMs = TruncToI64(seconds * 1000 * 10 + 0.49);
  if (Saturated(tenthsOfMs)) return tenthsOfMs;
  return TruncToI64(static_cast<double>(tenthsOfMs) / 10 + 0.49);
}

std::string TimeStamps::PositionText(double milliseconds, int decimals, int minimum) {
  // Each entry is just under half a unit, so an exact half rounds down. Example: 1500 ms with no
  // decimals becomes 1999.999, which shows as second 1.
  static constexpr double kHalfUnit[] = {499.999, 49.9999, 4.99999, 0.499999};
  if (decimals < 0) decimals = 0;
  if (decimals > 3) decimals = 3;
  if (std::isnan(milliseconds)) milliseconds = 0;
  const bool negative = milliseconds < 0;
  // Kept well inside the exact range of a double; hours then have 10 digits.
  constexpr double kLargest = 9.0e15;
  // The clamp keeps the cast to uint64 exact and inside its range.
  double raised = std::fabs(milliseconds) + kHalfUnit[decimals];
  if (raised > kLargest) raised = kLargest;
  const auto total = static_cast<std::uint64_t>(raised);

  const std::uint64_t ms = total % 1000;
  const std::uint64_t secs = total / 1000;
  char digits[64];
  const int n = snprintf(
      digits, sizeof digits, "%04llu:%02llu:%02llu.%03llu",
      static_cast<unsigned long long>(secs / 3600), static_cast<unsigned long long>(secs / 60 % 60),
      static_cast<unsigned long long>(secs % 60), static_cast<unsigned long long>(ms));
  const std::string full(digits, static_cast<std::size_t>(n));
  const std::size_t point = full.size() - 4;
  const std::size_t lastSecond = point - 1;

  // Example: 754900 ms with no decimals gives "0000:12:35.399". The first non-zero digit is at
  // index 5, and minimum 4 points to index 6, so the text starts at index 5: "12:35".
  std::size_t start = lastSecond;
  for (std::size_t i = 0; i < lastSecond; ++i) {
    if (full[i] >= '1' && full[i] <= '9') {
      start = i;
      break;
    }
  }
  if (minimum > 0) {
    const std::size_t fromMinimum =
        static_cast<std::size_t>(minimum) >= point ? 0 : point - static_cast<std::size_t>(minimum);
    if (fromMinimum < start) start = fromMinimum;
  }
  // With no decimals the text stops before the '.'; otherwise it keeps the '.' and that many
  // digits.
  const std::size_t end = decimals == 0 ? point : point + 1 + static_cast<std::size_t>(decimals);
  std::string text = full.substr(start, end - start);
  // A value that shows as zero gets no sign.
  if (negative && text.find_first_of("123456789") != std::string::npos) text.insert(0, 1, '-');
  return text;
}
