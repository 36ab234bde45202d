// Stamps: now, comparing, shifting, formatting; whole seconds, milliseconds
// and position texts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "KSFCore/annotations/TimeStamps.h"

namespace {

using Layout = TimeStamps::Layout;
constexpr FileTime kSecond = filetime::kTicksPerSecond;
constexpr FileTime kMax = std::numeric_limits<FileTime>::max();

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
    tzset();
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

FileTime Stamp(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return filetime::Join({y, mo, d, h, mi, s, ms});
}

TEST(TimeStampsTest, ComparesInWholeSecondsSince1970) {
  const FileTime t = Stamp(2020, 5, 1, 12, 0, 0);
  struct Case {
    FileTime a, b;
    int expected;
  } cases[] = {
      {t + 100, t + 9 * kSecond / 10, 0},       // 0.9 s apart, same second
      {t + 9 * kSecond / 10, t + kSecond, -1},  // next second
      {t + 2 * kSecond, t, 1},
      {0, kMax, -1},
      // Before 1970 seconds are truncated toward zero: -0.5 s and +0.5 s
      // both count as second 0.
      {filetime::kUnixEpoch - kSecond / 2, filetime::kUnixEpoch + kSecond / 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeStamps::Compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(TimeStamps::UnixSeconds(0), -11644473600LL);
  EXPECT_EQ(TimeStamps::UnixSeconds(kMax), 1844674407370LL - 11644473600LL);
}

TEST(TimeStampsTest, ShiftRoundsTicksAndClampsAtBothEnds) {
  const FileTime t = Stamp(2020, 5, 1, 12, 0, 0);
  struct Case {
    FileTime from;
    double seconds;
    FileTime expected;
  } cases[] = {
      {3 * kSecond, -5, 0},  // before 1601 clamps to 0
      {t, 1.5, t + 15 * kSecond / 10},
      {t, -1.5, t - 15 * kSecond / 10},
      {t, 0.00000005, t},      // 0.5 + 0.49 ticks: truncated to 0
      {t, 0.00000006, t + 1},  // 0.6 + 0.49 ticks: 1
      {t, 0, t},
      {t, std::nan(""), t},
      {kMax - 5, 1, kMax},  // no wrap past the last stamp
      {t, 1e300, kMax},
      {t, -1e300, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeStamps::Shift(c.from, c.seconds), c.expected) << c.seconds;
  }
}

TEST(TimeStampsTest, FormatsLocalStampsIndependentlyOfTheTimeZone) {
  // 02:30 on this day does not exist in New York (clocks jump to 03:00), so
  // any conversion through the local zone would show it wrongly.
  ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
  const FileTime local = Stamp(2014, 3, 9, 2, 30, 0, 700);
  struct Case {
    FileTime t;
    Layout layout;
    bool clock24;
    const char* expected;
  } cases[] = {
      {local, Layout::kTimeOnly, true, "02:30:00"},
      {local, Layout::kDateAndTime, true, "2014.03.09 02:30:00"},
      {local, Layout::kDateOnly, true, "2014.03.09"},
      {local, Layout::kDateOnly, false, "2014.03.09"},
      // The process runs in the C locale: %r is "%I:%M:%S %p".
      {local, Layout::kTimeOnly, false, "02:30:00 AM"},
      {Stamp(2014, 3, 9, 14, 5, 9), Layout::kDateAndTime, false, "2014.03.09 02:05:09 PM"},
      {0, Layout::kDateAndTime, true, "1601.01.01 00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeStamps::Format(c.t, c.layout, c.clock24), c.expected);
  }
  // The last stamp of the range still breaks down.
  EXPECT_EQ(TimeStamps::Format(kMax, Layout::kDateOnly, true).substr(0, 6), "60056.");
}

TEST(TimeStampsTest, TellsTwelveFromTwentyFourHourClocks) {
  struct Case {
    const char* format;
    bool clock24;
  } cases[] = {
      {"%H:%M:%S", true},     {"%T", true},        {"%r", false},
      {"%I:%M:%S %p", false}, {"%l.%M %P", false}, {"%OI", false},
      {"%%p %H", true},       {"", true},          {"%", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeStamps::FormatIsOn24HourClock(c.format), c.clock24) << c.format;
  }
  ScopedEnv lc("LC_ALL", "C");
  EXPECT_TRUE(TimeStamps::Uses24HourClock());
}

TEST(TimeStampsTest, BookmarkStampsTakeTheLocalFieldsOfTheSameSecond) {
  const std::int64_t summer = 1404216000;  // 2014-07-01 12:00:00 UTC
  {
    ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
    const TimeStamps::Pair p = TimeStamps::BookmarkStampsAt(summer);
    EXPECT_EQ(p.utc, filetime::FromUnixSeconds(summer));
    EXPECT_EQ(p.local, Stamp(2014, 7, 1, 8, 0, 0));  // daylight time, UTC-4
    // A time of change is the UTC instant, with its milliseconds.
    EXPECT_EQ(TimeStamps::ChangeStampAt(summer, 123),
              filetime::FromUnixSeconds(summer) + 123 * filetime::kTicksPerMs);
    // Nothing before 1601 can be a stamp.
    EXPECT_EQ(TimeStamps::ChangeStampAt(-11644473600LL - 1, 0), std::nullopt);
  }
  ScopedEnv tz("TZ", "XYZ-5");  // five hours east of UTC, no daylight time
  const std::int64_t before = static_cast<std::int64_t>(time(nullptr));
  const TimeStamps::Pair now = TimeStamps::NowForBookmark();
  EXPECT_EQ(now.utc % kSecond, 0u);
  EXPECT_EQ(now.local - now.utc, 5 * 3600 * kSecond);
  EXPECT_LE(TimeStamps::UnixSeconds(now.utc) - before, 1);
  const std::optional<FileTime> change = TimeStamps::NowForChange();
  ASSERT_TRUE(change.has_value());
  EXPECT_LE(TimeStamps::UnixSeconds(*change) - before, 1);
  EXPECT_GE(TimeStamps::UnixSeconds(*change), before);
}

TEST(TimeStampsTest, WholeSecondsGoThroughTenths) {
  struct Case {
    double seconds;
    std::int64_t whole;
  } cases[] = {
      {10.46, 10},
      {10.5, 10},  // tenths 105, then 10.5 + 0.49 truncates to 10
      {10.56, 11},
      {10.6, 11},
      {0, 0},
      {-2.7, -2},  // truncation toward zero
      {std::nan(""), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeStamps::WholeSeconds(c.seconds), c.whole) << c.seconds;
  }
  EXPECT_EQ(TimeStamps::Milliseconds(1.2345), 1234);
  EXPECT_EQ(TimeStamps::Milliseconds(1.2346), 1235);
  EXPECT_EQ(TimeStamps::Milliseconds(0.00006), 0);
  EXPECT_EQ(TimeStamps::PositionSeconds(88200, 44100), 2.0);
  EXPECT_EQ(TimeStamps::PositionSeconds(88200, 0), 0.0);
}

TEST(TimeStampsTest, PositionTexts) {
  struct Case {
    double ms;
    int decimals;
    int minimum;
    const char* text;
  } cases[] = {
      {7200, 0, 4, "0:07"},
      {754900, 0, 4, "12:35"},
      {3726000, 0, 4, "1:02:06"},
      {3599600, 0, 4, "1:00:00"},  // rounds up across the hour
      {0, 0, 4, "0:00"},
      {36000000, 0, 4, "10:00:00"},
      {7200, 3, 4, "0:07.200"},
      {7199.6, 2, 4, "0:07.20"},
      {59999.6, 3, 4, "1:00.000"},
      {7240, 1, 4, "0:07.2"},
      {7250, 1, 4, "0:07.2"},  // 7250 + 49.9999 stays below 7300
      {5000, 1, 2, "05.0"},
      {5000, 1, 0, "5.0"},
      {5000, 0, 7, "0:00:05"},
      {5000, 0, 20, "0000:00:05"},
      {7200, 9, 4, "0:07.200"},              // decimals clamped to 3
      {36000000000.0, 0, 4, "10000:00:00"},  // the hour field widens
      {-7200, 0, 4, "-0:07"},
      {-0.1, 0, 4, "0:00"},  // no sign on a zero text
      {std::nan(""), 0, 4, "0:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeStamps::PositionText(c.ms, c.decimals, c.minimum), c.text)
        << c.ms << " ms, " << c.decimals << " decimals, minimum " << c.minimum;
  }
  // Huge values stay finite text.
  EXPECT_FALSE(TimeStamps::PositionText(1e300, 0).empty());
}

}  // namespace
