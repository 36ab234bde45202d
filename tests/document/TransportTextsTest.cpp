// The speed steps and the transport's texts: what every front end shows and
// steps through.

#include <gtest/gtest.h>

#include <vector>

#include "document/ui/SpeedSteps.h"
#include "document/ui/TransportTexts.h"

namespace {

TEST(SpeedSteps, UpwardAndDownwardStopAtNormalSpeedAndAtTheEnds) {
  // The settings' defaults: 0.1 below normal speed, 0.5 above it.
  const double less = 0.1, more = 0.5;
  std::vector<double> up = {0.9};
  // Six calls from 0.9 give seven values: steps of 0.1 below normal speed reach 1.0 exactly, steps
  // of 0.5 above it run 1.5 to 3.0, and the last call repeats 3.0, so 3.0 is the top.
  for (int i = 0; i < 6; ++i) up.push_back(SpeedSteps::More(up.back(), less, more));
  const std::vector<double> expectedUp = {0.9, 1.0, 1.5, 2.0, 2.5, 3.0, 3.0};
  ASSERT_EQ(up.size(), expectedUp.size());
  for (std::size_t i = 0; i < up.size(); ++i) EXPECT_NEAR(up[i], expectedUp[i], 1e-9) << i;

  std::vector<double> down = {1.5};
  // Ten calls from 1.5 drop to 1.0, then by 0.1 down to 0.3, where the last two calls stay.
  for (int i = 0; i < 10; ++i) down.push_back(SpeedSteps::Less(down.back(), less, more));
  const std::vector<double> expectedDown = {1.5, 1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.3, 0.3};
  ASSERT_EQ(down.size(), expectedDown.size());
  for (std::size_t i = 0; i < down.size(); ++i) EXPECT_NEAR(down[i], expectedDown[i], 1e-9) << i;

  // A step from above normal speed stops at 1.0, also with a big step.
  EXPECT_NEAR(SpeedSteps::Less(1.2, 0.1, 1.0), 1.0, 1e-9);
  // From 0.95 a step of 0.5 would give 1.45, but an upward step from below normal also stops at
  // 1.0.
  EXPECT_NEAR(SpeedSteps::More(0.95, 0.5, 0.5), 1.0, 1e-9);
  EXPECT_NEAR(SpeedSteps::StartLess(less), 0.9, 1e-9);
  EXPECT_NEAR(SpeedSteps::StartMore(more), 1.5, 1e-9);
}

TEST(SpeedSteps, QuantisesToHundredthsAndFindsTheStepRow) {
  // Quantise rounds to the nearest hundredth, negatives away from zero. StepIndex answers only for
  // values it has a row for, so 7 gets none.
  EXPECT_NEAR(SpeedSteps::Quantise(1.234), 1.23, 1e-9);
  EXPECT_NEAR(SpeedSteps::Quantise(1.236), 1.24, 1e-9);
  EXPECT_NEAR(SpeedSteps::Quantise(-0.016), -0.02, 1e-9);
  EXPECT_EQ(SpeedSteps::StepIndex(10), 3u);
  EXPECT_EQ(SpeedSteps::StepIndex(28800), 12u);
  EXPECT_FALSE(SpeedSteps::StepIndex(7));
}

TEST(TransportTexts, TimesPositionsDurationsAndStates) {
  struct Case {
    double seconds;
    const char* text;
  };
  // An exact half second is not rounded up, but a hair above it is. Hours appear only from 3600 s
  // on. Negative times clamp to 0:00 and huge ones to 9999:00:00.
  for (const Case c : {Case{0, "0:00"}, Case{5, "0:05"}, Case{4.5, "0:04"}, Case{4.5001, "0:05"},
                       Case{725, "12:05"}, Case{3720, "1:02:00"}, Case{-3, "0:00"},
                       Case{1e300, "9999:00:00"}}) {
    EXPECT_EQ(TransportTexts::Time(c.seconds), c.text) << c.seconds;
  }
  // The remaining 3812.6 - 12.4 = 3800.2 s shows as 1:03:21, one second above its whole part. A
  // position past the end shows -0:00, never a negative remainder.
  EXPECT_EQ(TransportTexts::Position(12.4, 3812.6), "0:12 [-1:03:21]");
  EXPECT_EQ(TransportTexts::Position(30, 10), "0:30 [-0:00]");
  EXPECT_EQ(TransportTexts::WithBlanks(1234567), "1 234 567");
  EXPECT_EQ(TransportTexts::WithBlanks(123), "123");
  // 3 * 1048576 + 524288 bytes is 3.5 MiB, shown with two decimals. The 1048575-byte case shows
  // 0.99, so the fraction is cut, not rounded.
  EXPECT_EQ(TransportTexts::Duration(65, 3u * 1048576 + 524288), "1:05 (3.50 MB)");
  // A remainder that rounds up to a whole megabyte never shows ".100".
  EXPECT_EQ(TransportTexts::Duration(1, 1048575), "0:01 (0.99 MB)");
  EXPECT_EQ(TransportTexts::Duration(1, 1234ull * 1048576 * 1000), "0:01 (1 234 000.00 MB)");
  // The status is empty while not playing, whatever the speed. A speed suffix with one decimal
  // appears only for speeds other than 1.0. A buffering value of 0 shows no percentage.
  EXPECT_EQ(TransportTexts::Status(false, 1.5), "");
  EXPECT_EQ(TransportTexts::Status(true, 1.0), "Playing");
  EXPECT_EQ(TransportTexts::Status(true, 0.7), "Playing x0.7");
  EXPECT_EQ(TransportTexts::Status(true, 1.0, 0), "Playing (Buffering)");
  EXPECT_EQ(TransportTexts::Status(true, 2.0, 42), "Playing x2.0 (Buffering 42%)");
}

TEST(TransportTexts, BufferingShowsOnlyAfterTheOutputWentWithoutFramesForHalfASecond) {
  struct Case {
    std::uint64_t now, lastRender;
    int source, shown;
  };
  for (const Case c :
       {Case{10'000, 9'600, 40, -1}, Case{10'000, 9'500, 40, 40}, Case{10'000, 9'000, 0, 0},
        Case{10'000, 9'000, -1, -1}, Case{10'000, 0, 12, 12}, Case{10'000, 10'200, 30, -1}}) {
    // A gap of 400 ms hides buffering (-1), while exactly 500 ms shows it. A source value of -1
    // stays hidden. A last render time after now counts as no gap.
    EXPECT_EQ(TransportTexts::Buffering(c.now, c.lastRender, c.source), c.shown)
        << c.now << " " << c.lastRender << " " << c.source;
  }
}

}  // namespace
