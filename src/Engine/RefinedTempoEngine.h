#pragma once
// The refined core of the tempo change: waveform-similarity overlap-add
// with a normalised, linear similarity search and a finer frame hop than
// TempoEngine, on the same block geometry.
//
// Blocks: like TempoEngine, each block consumes Ha input frames and
// produces Hs output frames with the same Ha and Hs, so the playing speed
// is exactly the same Ha / Hs (TempoEngine::GeometryFor gives it) and
// positions convert the same way. Inside a block, four Hann-windowed frames
// of w = Hs samples are laid down at a hop of Hs / 4 output samples (three
// quarters overlap); their analysis positions split Ha as evenly as whole
// samples allow, so they advance by exactly Ha per block.
//
// Search: each frame goes to the offset, within d samples after its
// nominal position, whose w samples are most like the continuation of the
// previous frame: the cross-correlation divided by the square root of the
// candidate's energy (one FFT of n >= w + d - 1 points, so that no lag sees
// the wrapped start of the buffer; the energies as running sums). When that
// continuation itself is within reach it is the best match there can be,
// and it is taken without a search: the input then plays as it is until
// the frames drift out of reach, and only the splices cost a search.
//
// Start and end: the first output block is the input's first Hs samples
// unchanged and the frames continue from there; the flush delivers the rest
// of the analysis buffer after the last frame's continuation point,
// completing the pending overlap on that continuation (no fade-out).
//
// Internally one mono signal of doubles: two channels are averaged and the
// result is written to both.
//
// Threads: one thread at a time. Configure allocates and plans; Step and
// Flush neither allocate nor lock.

#include <cstdint>
#include <memory>

#include "Engine/FftwPlanner.h"
#include "Engine/TempoEngine.h"

class RefinedTempoEngine {
 public:
  // The block geometry. Fields as in TempoEngine::Geometry (ha, hs, d,
  // speed, inBlock, outBlock and channels identical to it); w, n, l, keep,
  // latency and rawTail are this engine's own, lead is always 0.
  struct Geometry : TempoEngine::Geometry {
    std::int32_t frames = 0;  // frames per block
    std::int32_t hop = 0;     // output hop of the frames = hs / frames
  };

  // rate in Hz, channels 1 or 2 (anything else counts as 1).
  static Geometry GeometryFor(std::int32_t rate, std::int32_t channels, double speed);

  RefinedTempoEngine() = default;
  RefinedTempoEngine(const RefinedTempoEngine&) = delete;
  RefinedTempoEngine& operator=(const RefinedTempoEngine&) = delete;

  // Allocates the buffers and FFT plans and clears the state.
  void Configure(std::int32_t rate, std::int32_t channels, double speed);

  const Geometry& Geom() const { return g_; }
  std::int32_t InBlock() const { return g_.inBlock; }
  std::int32_t OutBlock() const { return g_.outBlock; }
  std::int32_t Latency() const { return g_.latency; }
  std::int32_t LeadSamples() const { return 0; }

  // Consumes InBlock() samples, writes OutBlock() samples.
  void Step(const float* in, float* out);

  // Samples Flush delivers.
  std::int32_t FlushSize() const { return (g_.l - last_ - g_.hop) * g_.channels; }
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
  // The offset in [0, d) of the candidates b[0, d + w - 1) most like the
  // reference r[0, w).
  std::int32_t Search(const double* r, const double* b);
  // Adds the frame at buf[pos, pos + w) to the output at `outAt`.
  void Place(const double* buf, std::int32_t pos, std::int32_t outAt);
  // The state after a block that followed the input as it is.
  void SetNatural(const double* buf);

  static constexpr std::int32_t kSlideBlocks = 16;
  static constexpr std::int32_t kFrames = 4;   // frames per block
  static constexpr std::int32_t kOverlap = 4;  // frame length in hops

  Geometry g_;
  std::int32_t offsets_[kFrames] = {};  // nominal offset of each frame in the buffer
  FftwPlanner::RealArray buf_;          // store_ samples; the buffer is buf_[base_, base_ + l)
  std::int32_t store_ = 0;
  std::int32_t base_ = 0;
  std::int32_t history_ = 0;         // samples kept before the buffer
  FftwPlanner::RealArray window_;    // w values, sum 1 at the hop
  FftwPlanner::RealArray before_;    // w - hop: weight of the earlier frames past a frame's hop
  FftwPlanner::RealArray acc_;       // hs + w - hop: output being summed
  FftwPlanner::ComplexArray area_;   // n: reference (real) and candidates (imaginary)
  FftwPlanner::ComplexArray spec_;   // n: transform of area_
  FftwPlanner::ComplexArray cross_;  // n/2 + 1: cross spectrum
  FftwPlanner::RealArray corr_;      // n: cross-correlation
  std::unique_ptr<float[]> mono_;    // hs: one block before it goes to two channels
  FftwPlanner::Plan forward_;
  FftwPlanner::Plan inverse_;
  std::int32_t last_ = 0;  // buffer offset of the last frame laid down
  std::int32_t countdown_ = 0;
};
