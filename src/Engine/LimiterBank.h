#pragma once
// The limiter of the decoder's mix: one unit per recording channel, held
// under −3 dBFS, and one for the mix, held under 0 dBFS; instant attack,
// 300 ms release.
//
// How the decoder uses it (decoder thread): SetUpLimiter at every seek when
// UseLimiter is on (otherwise it has none); in the mix each channel's
// sample x goes through LimitChannel(k, x) before its gain is applied (no
// division by the channel count then), and the sum through LimitMix before
// the clamp to [−1, 1] and the sound chain.
//
// Holds no heap memory: units for all 32 channels live inside.

#include <array>
#include <cstdint>

#include "Engine/LimiterUnit.h"

class LimiterBank {
 public:
  static constexpr std::int32_t kMaxChannels = 32;
  static constexpr double kChannelThresholdDb = -3.0;
  static constexpr double kMixThresholdDb = 0.0;
  static constexpr double kReleaseMs = 300.0;

  // Discards the previous units' state; channels is clamped to [0, 32].
  void SetUpLimiter(std::int32_t channels, std::int32_t rate);

  // Channel k outside [0, channels) passes unchanged.
  float LimitChannel(std::int32_t k, float x) {
    if (k < 0 || k >= channels_) return x;
    // channels_ <= 32 already; the mask only tells the compiler so.
    return units_[static_cast<std::size_t>(k) & (kMaxChannels - 1)].Limit(x);
  }
  float LimitMix(float x) { return mix_.Limit(x); }

  std::int32_t Channels() const { return channels_; }

 private:
  std::array<LimiterUnit, kMaxChannels> units_{};
  LimiterUnit mix_;
  std::int32_t channels_ = 0;
};
