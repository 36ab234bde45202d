#include "Engine/SoundTone.h"

void SoundTone::SetUpTone(std::int32_t channels, std::int32_t rate, double toneDb) {
  SetUp(channels, rate);
  core_.Configure(rate, channels, {kLowHz, kMidHz, kHighHz});
  core_.SetGains({-toneDb, 0.0, toneDb});
  toDiscard_ = core_.Latency() * (channels > 0 ? channels : 1);
  AllocInputBlock(core_.Block());
  ReserveOutput(2 * core_.Block());
}

std::int64_t SoundTone::MaxOutputFor(std::int64_t in) const {
  return in + 2 * std::int64_t{blockSize_};
}

void SoundTone::Process(const float* samples, std::int32_t count) {
  ProcessInBlocks(
      samples, count, [this](float* block) { core_.Process(block); }, [](bool) {});
}
