#include "document/ui/SpeedSteps.h"

#include <algorithm>
#include <cmath>

std::optional<std::size_t> SpeedSteps::StepIndex(double seconds) {
  for (std::size_t i = 0; i < kStepTable.size(); ++i) {
    if (kStepTable[i].seconds == seconds) return i;
  }
  return std::nullopt;
}

double SpeedSteps::Quantise(double speed) {
  const double hundredths = speed / 0.01;
  return std::trunc(hundredths + (speed >= 0 ? 0.499999 : -0.499999)) * 0.01;
}

double SpeedSteps::Less(double s, double stepLess, double stepMore) {
  const double step = s > 1.0 ? stepMore : stepLess;
  double t = std::max(Quantise(s - step), kMinSpeed);
  if (s > 1.0) t = std::max(t, 1.0);
  return t;
}

double SpeedSteps::More(double s, double stepLess, double stepMore) {
  const double step = s < 1.0 ? stepLess : stepMore;
  double t = std::min(Quantise(s + step), kMaxSpeed);
  if (s < 1.0) t = std::min(t, 1.0);
  return t;
}

double SpeedSteps::StartLess(double stepLess) {
  return std::max(Quantise(1 - stepLess), kMinSpeed);
}

double SpeedSteps::StartMore(double stepMore) {
  return std::min(Quantise(1 + stepMore), kMaxSpeed);
}
