#pragma once
// One limiter: an envelope follower with a soft knee that holds loud input
// under its threshold. With T = 10^(threshold dB / 20) / 2 the output of a
// steady full-scale signal is T × (2 − T), approaching 2T (the threshold
// itself) for louder input; below T the signal passes unchanged.
//
// Threads: one thread (the decoder's). Limit is inline: it runs per sample
// of every channel in the mix.

#include <cmath>
#include <cstdint>

class LimiterUnit {
 public:
  // thresholdDb in dBFS; attackMs 0 is instant; releaseMs the envelope's
  // decay time constant; rate in Hz. Resets the envelope to 0.
  void SetUp(double thresholdDb, double attackMs, double releaseMs, std::int32_t rate);

  float Limit(float x) {
    const double a = std::fabs(double{x});
    const double c = a > env_ ? attack_ : release_;
    env_ = c * env_ + (1.0 - c) * a;
    if (env_ <= t_) return x;
    const double over = env_ - t_;
    return static_cast<float>(x * (2.0 * over + t_) / ((over * invT_ + 1.0) * env_));
  }

  double Threshold() const { return t_; }
  double Envelope() const { return env_; }

 private:
  double t_ = 0.5;
  double invT_ = 2.0;
  double attack_ = 0.0;
  double release_ = 0.0;
  double env_ = 0.0;
};
