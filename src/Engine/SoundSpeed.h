#pragma once
// The tempo algorithm of the sound chain: plays its input faster or slower
// without changing the pitch (TempoEngine does the work).
//
// Output starts with the first input sample: the core's start-up latency is
// dropped. At the end of data the rest of the analysis buffer and the
// samples of the incomplete last block are delivered.
//
// Positions: the output advances exactly InBlock / OutBlock (= Ha / Hs) times
// slower in frames than the input (TempoRatio); the player converts played
// frames to source frames with that ratio.

#include <cstdint>
#include <memory>

#include "Engine/SoundAlg.h"
#include "Engine/TempoEngine.h"

class SoundSpeed : public SoundAlg {
 public:
  SoundSpeed() : SoundAlg(kTempo) {}

  // Sets the algorithm up for channels (1 or 2), rate in Hz and speed (1.0
  // normal; clamped to [0.3, 3.0]). Allocates everything it will use.
  void SetUpSpeed(std::int32_t channels, std::int32_t rate, double speed);

  // The speed actually played for a requested speed: Ha / Hs of the core
  // (0 when undefined). Source frames = played frames × ratio.
  static double TempoRatio(std::int32_t channels, std::int32_t rate, double speed);

  double Speed() const { return speed_; }
  std::int64_t MaxOutputFor(std::int64_t in) const override;

 protected:
  void Process(const float* samples, std::int32_t count) override;

 private:
  void RunBlock();

  TempoEngine core_;
  double speed_ = 1.0;
  std::unique_ptr<float[]> outBlock_;
};
