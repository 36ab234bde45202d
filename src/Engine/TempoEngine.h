#pragma once
// The core of the tempo change: an overlap-add time-scale modifier that
// finds, for every output block, the input offset most similar to the
// continuation of the previous block by an FFT cross-correlation.
//
// Each block consumes Ha input frames and produces Hs output frames (Hs is
// fixed by the sample rate, Ha = Hs × speed rounded), so the playing speed
// is exactly Ha / Hs. Internally one mono signal of doubles: two channels
// are averaged and the result is written to both.
//
// Threads: one thread at a time. Configure allocates and plans; Step and
// Flush neither allocate nor lock.

#include <cstdint>
#include <memory>

#include "Engine/FftwPlanner.h"

class TempoEngine {
 public:
  // The block geometry for a rate, channel count and speed.
  struct Geometry {
    std::int32_t n = 0;   // FFT size
    std::int32_t w = 0;   // correlation window
    std::int32_t hs = 0;  // synthesis hop = w / 2
    std::int32_t d = 0;   // lag search range
    std::int32_t l = 0;   // analysis buffer length = d + 3 hs
    std::int32_t channels = 0;
    double speed = 0.0;         // clamped to [0.3, 3.0]
    std::int32_t ha = 0;        // analysis hop
    std::int32_t keep = 0;      // l - ha
    std::int32_t inBlock = 0;   // ha × channels samples in per block
    std::int32_t outBlock = 0;  // hs × channels samples out per block
    std::int32_t lead = 0;      // silent frames put before the input (see GeometryFor)
    std::int32_t latency = 0;   // output samples before the first input sample
    // Frames at the end of the flush that are the input unchanged, at least.
    std::int32_t rawTail = 0;
  };
  static constexpr double kMinSpeed = 0.3;
  static constexpr double kMaxSpeed = 3.0;

  // rate in Hz, channels 1 or 2 (anything else counts as 1).
  static Geometry GeometryFor(std::int32_t rate, std::int32_t channels, double speed);

  TempoEngine() = default;
  TempoEngine(const TempoEngine&) = delete;
  TempoEngine& operator=(const TempoEngine&) = delete;

  // Allocates the buffers and FFT plans and clears the state.
  void Configure(std::int32_t rate, std::int32_t channels, double speed);

  const Geometry& Geom() const { return g_; }
  std::int32_t InBlock() const { return g_.inBlock; }
  std::int32_t OutBlock() const { return g_.outBlock; }
  std::int32_t Latency() const { return g_.latency; }
  // Silent samples the owner puts in front of the first input sample.
  std::int32_t LeadSamples() const { return g_.lead * g_.channels; }

  // Consumes InBlock() samples, writes OutBlock() samples.
  void Step(const float* in, float* out);

  // Samples Flush delivers: the rest of the analysis buffer after the last
  // block's continuation point.
  std::int32_t FlushSize() const { return (g_.l - lag_ - g_.hs) * g_.channels; }
  // Writes FlushSize() - skip samples: the flush output without its first
  // `skip` samples (0 <= skip <= FlushSize()).
  void Flush(float* out, std::int32_t skip) const;

  // Whether the first block of output (not the filling zeros) has been made.
  bool Started() const { return countdown_ < 0; }
  // Writes the last `frames` frames (at most l) of the analysis buffer, as
  // they are, to every channel: the input itself while the buffer is still
  // filling.
  void Recent(float* out, std::int32_t frames) const;

 private:
  void SearchLag();
  void SetReference();

  static constexpr std::int32_t kSlideBlocks = 16;

  Geometry g_;
  FftwPlanner::RealArray buf_;  // store_ samples; the analysis buffer is buf_[base_, base_ + l)
  std::int32_t store_ = 0;
  std::int32_t base_ = 0;
  FftwPlanner::RealArray overlap_;   // hs samples
  FftwPlanner::RealArray window_;    // hs values, rising half of a Hann window of w
  FftwPlanner::ComplexArray area_;   // n: reference (real) and buffer (imaginary)
  FftwPlanner::ComplexArray spec_;   // n: transform of area_
  FftwPlanner::ComplexArray cross_;  // n/2 + 1: cross spectrum
  FftwPlanner::RealArray corr_;      // n: circular cross-correlation
  std::unique_ptr<float[]> mono_;    // hs: one block before it goes to two channels
  FftwPlanner::Plan forward_;
  FftwPlanner::Plan inverse_;
  std::int32_t lag_ = 0;
  std::int32_t countdown_ = 0;
};
