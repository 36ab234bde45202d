#include "Engine/LimiterUnit.h"

void LimiterUnit::SetUp(double thresholdDb, double attackMs, double releaseMs, std::int32_t rate) {
  t_ = std::pow(10.0, thresholdDb / 20.0) / 2.0;
  invT_ = 1.0 / t_;
  attack_ = attackMs > 0.0 && rate > 0 ? std::exp(-1000.0 / (rate * attackMs)) : 0.0;
  release_ = releaseMs > 0.0 && rate > 0 ? std::exp(-1000.0 / (rate * releaseMs)) : 0.0;
  env_ = 0.0;
}
