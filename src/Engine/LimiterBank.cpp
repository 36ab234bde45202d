#include "Engine/LimiterBank.h"

#include <algorithm>

void LimiterBank::SetUpLimiter(std::int32_t channels, std::int32_t rate) {
  channels_ = std::clamp(channels, 0, kMaxChannels);
  for (std::int32_t k = 0; k < channels_; ++k) {
    units_[static_cast<std::size_t>(k)].SetUp(kChannelThresholdDb, 0.0, kReleaseMs, rate);
  }
  mix_.SetUp(kMixThresholdDb, 0.0, kReleaseMs, rate);
}
