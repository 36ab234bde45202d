#pragma once
// The speech stage of the sound chain: noise reduction, automatic gain
// control and the voice detector that steers it (SpeechEngine does the
// work).
//
// The output is aligned with the input: the core's 3-second latency is
// dropped at the start, and at the end of data the stage runs silence
// through until every input sample has come out. At the moment the start-up
// latency is used up, the core leaves priming (reprocesses the first 3
// seconds with settled estimates), so the output starts with the
// recording's first samples, already processed with good estimates.

#include <cstdint>

#include "Engine/SoundAlg.h"
#include "Engine/SpeechEngine.h"

class SoundSpeech : public SoundAlg {
 public:
  static constexpr double kAgcTargetDb = -2.0;
  static constexpr double kAgcFloorDb = -50.0;
  static constexpr double kAttackSec = 0.5;
  static constexpr double kReleaseSec = 0.5;

  SoundSpeech() : SoundAlg(kSpeech) {}

  // channels 1 or 2, rate in Hz; noiseLevel 0…1 is the strength of the
  // noise reduction. The voice detector steers the gain control only when
  // both agc and vadForAgc are on.
  void SetUpSpeech(std::int32_t channels, std::int32_t rate, bool noiseReduction, bool agc,
                   bool vadForAgc, double noiseLevel);

  bool NoiseReduction() const { return noiseReduction_; }
  bool Agc() const { return agc_; }
  bool VadForAgc() const { return vadForAgc_; }
  double NoiseLevel() const { return noiseLevel_; }
  const SpeechEngine& Core() const { return core_; }
  std::int64_t MaxOutputFor(std::int64_t in) const override;

 protected:
  void Process(const float* samples, std::int32_t count) override;

 private:
  SpeechEngine core_;
  std::int32_t latency_ = 0;  // samples
  bool noiseReduction_ = false;
  bool agc_ = false;
  bool vadForAgc_ = false;
  double noiseLevel_ = 0.8;
};
