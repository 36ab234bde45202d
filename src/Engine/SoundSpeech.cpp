#include "Engine/SoundSpeech.h"

void SoundSpeech::SetUpSpeech(std::int32_t channels, std::int32_t rate, bool noiseReduction,
                              bool agc, bool vadForAgc, double noiseLevel) {
  SetUp(channels, rate);
  noiseReduction_ = noiseReduction;
  agc_ = agc;
  vadForAgc_ = vadForAgc;
  noiseLevel_ = noiseLevel;
  core_.Configure(rate, channels);
  if (agc) {
    core_.SetGainCurve({{0.0, kAgcTargetDb}, {kAgcFloorDb, kAgcTargetDb}});
  } else {
    core_.SetGainCurve({{0.0, 0.0}});
  }
  core_.SetAttackRelease(kAttackSec, kReleaseSec);
  core_.SetVadSteering(agc && vadForAgc);
  core_.SetNoiseReduction(noiseReduction);
  core_.SetNoiseLevel(noiseLevel);
  latency_ = core_.Latency() * (channels == 2 ? 2 : 1);
  toDiscard_ = latency_;
  AllocInputBlock(core_.Block());
  ReserveOutput(2 * core_.Block());
}

std::int64_t SoundSpeech::MaxOutputFor(std::int64_t in) const {
  return in + latency_ + 2 * std::int64_t{blockSize_};
}

void SoundSpeech::Process(const float* samples, std::int32_t count) {
  ProcessInBlocks(
      samples, count, [this](float* block) { core_.Process(block); },
      [this](bool latencyUsedUp) {
        if (latencyUsedUp) core_.LeavePriming();
      });
}
