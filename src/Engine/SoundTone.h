#pragma once
// The tone stage of the sound chain: a tilt equaliser around 1500 Hz. With
// ToneDB = t the response is −t dB at 750 Hz and below, 0 dB at 1500 Hz and
// +t dB at 3000 Hz and above, with half-cosine steps between.
//
// The output is aligned with the input (the filter's delay is dropped) and
// as long as the input: at the end of data the held-back tail comes out.

#include <cstdint>

#include "Engine/SoundAlg.h"
#include "Engine/ToneEngine.h"

class SoundTone : public SoundAlg {
 public:
  static constexpr double kLowHz = 750.0;
  static constexpr double kMidHz = 1500.0;
  static constexpr double kHighHz = 3000.0;

  SoundTone() : SoundAlg(kTone) {}

  // channels ≥ 1, rate in Hz, toneDb the tilt in dB.
  void SetUpTone(std::int32_t channels, std::int32_t rate, double toneDb);

  const ToneEngine& Core() const { return core_; }
  std::int64_t MaxOutputFor(std::int64_t in) const override;

 protected:
  void Process(const float* samples, std::int32_t count) override;

 private:
  ToneEngine core_;
};
