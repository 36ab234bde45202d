#pragma once
// The transport's speed steps and step sizes, as every front end offers
// them: speeds 0.3 to 3.0 kept in hundredths; a step down from above normal
// speed stops at 1.0, and so does a step up from below it; the step table
// of the left and right keys.
//
// Pure functions; any thread.

#include <array>
#include <optional>
#include <string_view>

class SpeedSteps {
 public:
  static constexpr double kMinSpeed = 0.3;
  static constexpr double kMaxSpeed = 3.0;

  // One row of the step table: its text and seconds.
  struct Step {
    std::string_view text;
    double seconds;
  };
  static constexpr std::array<Step, 13> kStepTable = {{{"1 sec", 1},
                                                       {"2 sec", 2},
                                                       {"5 sec", 5},
                                                       {"10 sec", 10},
                                                       {"30 sec", 30},
                                                       {"1 min", 60},
                                                       {"2 min", 120},
                                                       {"5 min", 300},
                                                       {"10 min", 600},
                                                       {"30 min", 1800},
                                                       {"1 hour", 3600},
                                                       {"3 hours", 10800},
                                                       {"8 hours", 28800}}};
  // The step a window shows when the stored one is not in the table.
  static constexpr double kDefaultStepSeconds = 10;

  // The row whose seconds equal `seconds`, or none.
  static std::optional<std::size_t> StepIndex(double seconds);

  // x in hundredths: x / 0.01 ± 0.499999 (by its sign), truncated, × 0.01.
  static double Quantise(double speed);
  // One step slower than s with the steps below (less) and above (more)
  // normal speed; a missing step setting counts as 0.
  static double Less(double s, double stepLess, double stepMore);
  static double More(double s, double stepLess, double stepMore);
  // The speed a stopped transport starts at when a speed key is pressed.
  static double StartLess(double stepLess);
  static double StartMore(double stepMore);
};
