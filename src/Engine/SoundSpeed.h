#pragma once
// The tempo algorithm of the sound chain: plays its input faster or slower
// without changing the pitch. Two cores do the work, chosen by a quality
// number (SoundSettings::TempoQuality): 1, the default, RefinedTempoEngine
// (normalised linear similarity search, finer frame hop); 0 TempoEngine,
// the plain one.
//
// Output starts with the first input sample: the core's start-up latency is
// dropped. At the end of data the rest of the analysis buffer and the
// samples of the incomplete last block are delivered; data that ends before
// the core's first block (less than about 50 ms) is delivered as it is.
//
// Positions: the output advances exactly InBlock / OutBlock (= Ha / Hs) times
// slower in frames than the input (TempoRatio, the same for both cores);
// the player converts played frames to source frames with that ratio.

#include <cstdint>
#include <memory>

#include "Engine/RefinedTempoEngine.h"
#include "Engine/SoundAlg.h"
#include "Engine/SoundSettings.h"
#include "Engine/TempoEngine.h"

class SoundSpeed : public SoundAlg {
 public:
  // Quality numbers (SoundSettings::TempoQuality): kPlainQuality runs
  // TempoEngine, kRefinedQuality RefinedTempoEngine.
  static constexpr std::int32_t kPlainQuality = SoundSettings::kTempoPlain;
  static constexpr std::int32_t kRefinedQuality = SoundSettings::kTempoRefined;
  static constexpr std::int32_t kDefaultQuality = kRefinedQuality;

  SoundSpeed() : SoundAlg(kTempo) {}

  // Sets the algorithm up for channels (1 or 2), rate in Hz and speed (1.0
  // normal; clamped to [0.3, 3.0]) with the core of `quality` (any number
  // but kPlainQuality means the refined core). Allocates everything it will
  // use.
  void SetUpSpeed(std::int32_t channels, std::int32_t rate, double speed,
                  std::int32_t quality = kDefaultQuality);

  // The speed actually played for a requested speed: Ha / Hs of the core
  // (0 when undefined), whatever the quality. Source frames = played frames
  // × ratio.
  static double TempoRatio(std::int32_t channels, std::int32_t rate, double speed);

  double Speed() const { return speed_; }
  bool Refined() const { return refined_; }
  // The geometry of the core in use (the refined one's extends the plain one's).
  const TempoEngine::Geometry& Geom() const;
  std::int64_t MaxOutputFor(std::int64_t in) const override;

 protected:
  void Process(const float* samples, std::int32_t count) override;

 private:
  void RunBlock();
  void StepCore(float* out);
  std::int32_t CoreFlushSize() const;

  TempoEngine core_;
  RefinedTempoEngine refinedCore_;
  bool refined_ = true;
  double speed_ = 1.0;
  std::int64_t stepped_ = 0;  // frames the core has taken in, its silent lead included
  std::unique_ptr<float[]> outBlock_;
};
