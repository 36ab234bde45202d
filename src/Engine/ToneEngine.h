#pragma once
// The core of the tone stage: a linear-phase FFT equaliser whose response
// is interpolated in dB between control points with half-cosine steps, flat
// below the first point and above the last.
//
// Blocks of Block() samples (Block() / channels frames, interleaved) are
// filtered in place by overlap-add FFT convolution; the output lags the
// input by Latency() frames (a quarter of the FFT size less one).
//
// Threads: one thread at a time. Configure and SetGains allocate, plan and
// design; Process neither allocates nor locks.

#include <cstdint>
#include <vector>

#include "Engine/FftwPlanner.h"

class ToneEngine {
 public:
  ToneEngine() = default;
  ToneEngine(const ToneEngine&) = delete;
  ToneEngine& operator=(const ToneEngine&) = delete;

  // The FFT size used at a rate for control points spaced at least
  // minSpacingHz apart.
  static std::int32_t FftSizeFor(std::int32_t rate, double minSpacingHz);

  // rate in Hz; channels ≥ 1; control-point frequencies in Hz, ascending.
  // Gains are 0 dB until SetGains.
  void Configure(std::int32_t rate, std::int32_t channels, const std::vector<double>& freqsHz);
  // One gain in dB per control point; designs the filter.
  void SetGains(const std::vector<double>& gainsDb);

  // The designed response in dB at frequency f (what the filter aims at).
  double TargetDb(double f) const;

  std::int32_t FftSize() const { return n_; }
  std::int32_t Block() const { return n_ / 2 * channels_; }
  std::int32_t Latency() const { return n_ / 4 - 1; }  // frames

  // Filters one block of Block() samples in place.
  void Process(float* block);

 private:
  std::int32_t rate_ = 0;
  std::int32_t channels_ = 1;
  std::int32_t n_ = 0;
  std::vector<double> freqs_;
  std::vector<double> gains_;
  FftwPlanner::RealArray time_;       // n
  FftwPlanner::ComplexArray spec_;    // n/2 + 1
  FftwPlanner::ComplexArray filter_;  // n/2 + 1, scaled by 1/n
  FftwPlanner::RealArray overlap_;    // n/2 per channel
  FftwPlanner::Plan forward_;
  FftwPlanner::Plan inverse_;
};
