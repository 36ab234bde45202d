#include "WinCommon/FileTime.h"

#include <sys/time.h>

namespace filetime {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

}  // namespace

FileTime NowUtc() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return FromUnixSeconds(tv.tv_sec) + static_cast<FileTime>(tv.tv_usec / 1000) * kTicksPerMs;
}

FileTime NowLocal() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  return Join({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
               local.tm_sec, static_cast<int>(tv.tv_usec / 1000)});
}

Fields Split(FileTime t) {
  const auto totalMs = static_cast<std::int64_t>(t / kTicksPerMs) -
                       static_cast<std::int64_t>(kUnixEpoch / kTicksPerMs);
  std::int64_t days = totalMs / 86'400'000;
  std::int64_t msOfDay = totalMs % 86'400'000;
  if (msOfDay < 0) {
    msOfDay += 86'400'000;
    --days;
  }
  Fields f{};
  CivilFromDays(days, f.year, f.month, f.day);
  f.hour = static_cast<int>(msOfDay / 3'600'000);
  f.minute = static_cast<int>(msOfDay / 60'000 % 60);
  f.second = static_cast<int>(msOfDay / 1000 % 60);
  f.millisecond = static_cast<int>(msOfDay % 1000);
  return f;
}

FileTime Join(const Fields& f) {
  const std::int64_t days =
      DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  const std::int64_t ms =
      ((days * 24 + f.hour) * 60 + f.minute) * 60'000 + std::int64_t{f.second} * 1000 + f.millisecond;
  return static_cast<FileTime>(ms + static_cast<std::int64_t>(kUnixEpoch / kTicksPerMs)) * kTicksPerMs;
}

}  // namespace filetime
