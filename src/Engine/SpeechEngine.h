#pragma once
// The core of the speech stage: spectral noise reduction (a log-spectral
// amplitude estimator with minimum-statistics noise tracking and a
// speech-presence weighting), a band-energy voice detector, and an automatic
// gain control that looks 3 seconds ahead through a delay line.
//
// Samples come in hops of Hop() frames (Block() samples, interleaved when
// there are two channels) and are processed in place; the output is the
// input delayed by exactly Latency() frames (one hop of overlap-add plus the
// gain control's delay line, 3 seconds in all).
//
// Priming: a new core keeps a copy of its last 3 seconds of input. When the
// owner has thrown away the first Latency() frames of output it calls
// LeavePriming: the kept copy — the recording's first 3 seconds — runs
// through everything once more with the estimates the first pass built, so
// that those seconds leave the delay line processed with settled noise,
// level and voice estimates.
//
// Threads: one thread at a time. Configure and the setters allocate;
// Process and LeavePriming neither allocate nor lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "Engine/FftwPlanner.h"

class SpeechEngine {
 public:
  struct GainPoint {
    double inDb;
    double outDb;
  };
  static constexpr std::int32_t kSubWindows = 12;
  static constexpr std::int32_t kWarmUpHops = 36;
  static constexpr double kHistorySec = 3.0;

  SpeechEngine();
  ~SpeechEngine();
  SpeechEngine(const SpeechEngine&) = delete;
  SpeechEngine& operator=(const SpeechEngine&) = delete;

  // rate in Hz, channels 1 or 2. Resets every estimate; starts priming.
  void Configure(std::int32_t rate, std::int32_t channels);

  // Gain curve, output level against input level in dBFS (any order); beyond
  // the first and last point the output follows the input with the same
  // offset. Needed gain = curve(level) − level.
  void SetGainCurve(std::vector<GainPoint> points);
  // Look-ahead windows of the gain control, in seconds.
  void SetAttackRelease(double attackSec, double releaseSec);
  // The gain only rises on hops marked as speech, and decays to 0 dB on
  // the others.
  void SetVadSteering(bool on) { vadSteer_ = on; }
  void SetNoiseReduction(bool on) { noiseReduction_ = on; }
  // Strength of the noise reduction, 0 (none) … 1 (full).
  void SetNoiseLevel(double level) { noiseLevel_ = level; }

  std::int32_t FrameSize() const { return b_; }
  std::int32_t Hop() const { return hop_; }
  std::int32_t Block() const { return hop_ * channels_; }
  std::int32_t HistoryHops() const { return historyHops_; }
  std::int32_t Latency() const { return hop_ * historyHops_; }  // frames
  bool Priming() const { return priming_; }

  // Processes one hop of Block() samples in place.
  void Process(float* block);
  // Replays the kept input (outputs discarded) and stops keeping it.
  void LeavePriming();

  // Current gain of the gain control in dB, and whether the last analysed
  // hop was marked as speech, per channel.
  double GainDb(std::int32_t channel) const;
  bool LastSpeech(std::int32_t channel) const;

 private:
  struct Channel;
  void ProcessHop(float* block);
  // Analyses frame [previous hop, cur] of channel c; writes the processed
  // previous hop to out; returns whether the hop is speech.
  bool Analyse(Channel& ch, const double* cur, double* out);
  void GainControl(Channel& ch, const double* hop, float* block, std::int32_t c);
  double NeededGain(double peak, double previous) const;

  std::int32_t rate_ = 0;
  std::int32_t channels_ = 1;
  std::int32_t b_ = 0;
  std::int32_t hop_ = 0;
  std::int32_t bins_ = 0;
  std::int32_t historyHops_ = 0;
  std::int32_t subLen_ = 0;
  std::int32_t bandLo_ = 0;
  std::int32_t bandHi_ = 0;
  std::int32_t attackHops_ = 0;
  std::int32_t releaseHops_ = 0;
  double synthScale_ = 0.0;

  std::vector<GainPoint> curve_;
  bool vadSteer_ = false;
  bool noiseReduction_ = true;
  double noiseLevel_ = 0.8;

  std::int64_t hops_ = 0;      // hops since reset
  std::int32_t subCount_ = 0;  // hops into the current sub-window
  std::int32_t subCurrent_ = 0;
  bool priming_ = false;
  std::vector<float> primeCopy_;  // historyHops × Block() samples, a ring
  std::int32_t primePos_ = 0;     // next hop slot to write
  std::int32_t primeCount_ = 0;

  std::vector<double> window_;
  std::vector<double> cur_;    // one hop of one channel
  std::vector<double> out_;    // one hop of one channel
  std::vector<float> replay_;  // one block
  FftwPlanner::RealArray time_;
  FftwPlanner::ComplexArray spec_;
  FftwPlanner::Plan forward_;
  FftwPlanner::Plan inverse_;
  std::vector<std::unique_ptr<Channel>> ch_;
};
