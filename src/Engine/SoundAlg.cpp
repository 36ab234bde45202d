#include "Engine/SoundAlg.h"

#include <algorithm>

SoundAlg::~SoundAlg() = default;

void SoundAlg::SetUp(std::int32_t channels, std::int32_t rate) {
  channels_ = channels;
  rate_ = rate;
  setUp_ = true;
  firstBlock_ = true;
  flushed_ = false;
  samplesIn_ = samplesOut_ = 0;
  blockFill_ = blockSize_ = 0;
  available_ = outCapacity_ = 0;
  toDiscard_ = 0;
  inBlock_.reset();
  outBuf_.reset();
}

void SoundAlg::AllocInputBlock(std::int32_t n) {
  inBlock_ = std::make_unique<float[]>(static_cast<std::size_t>(n));
  blockSize_ = n;
  blockFill_ = 0;
}

void SoundAlg::Push(const float* samples, std::int32_t count) {
  if (!inBlock_ || !outBuf_ || flushed_) return;
  if (samples == nullptr || count <= 0) {
    Process(nullptr, 0);
    flushed_ = true;
    return;
  }
  samplesIn_ += count;
  Process(samples, count);
}

void SoundAlg::Process(const float*, std::int32_t) {}

std::int32_t SoundAlg::Pull(float* dest, std::int32_t max) {
  if (!outBuf_ || dest == nullptr || max <= 0) return 0;
  const std::int32_t n = std::min(available_, max);
  if (n == 0) return 0;
  std::memcpy(dest, outBuf_.get(), sizeof(float) * n);
  available_ -= n;
  if (available_ > 0) std::memmove(outBuf_.get(), outBuf_.get() + n, sizeof(float) * available_);
  samplesOut_ += n;
  return n;
}

void SoundAlg::ReserveOutput(std::int32_t n) {
  n = std::max(n, available_);
  auto fresh = std::make_unique<float[]>(static_cast<std::size_t>(n > 0 ? n : 1));
  if (available_ > 0) std::memcpy(fresh.get(), outBuf_.get(), sizeof(float) * available_);
  outBuf_ = std::move(fresh);
  outCapacity_ = n;
}

float* SoundAlg::OutputSpace(std::int32_t n) {
  if (available_ + n > outCapacity_) {
    // Only when a burst exceeds what set-up reserved; grow geometrically so
    // that it happens rarely.
    ReserveOutput(std::max(available_ + n, outCapacity_ + outCapacity_ / 2));
  }
  return outBuf_.get() + available_;
}

void SoundAlg::AppendDiscarding(const float* src, std::int32_t n) {
  if (toDiscard_ > 0) {
    const std::int32_t d = std::min(toDiscard_, n);
    toDiscard_ -= d;
    src += d;
    n -= d;
  }
  if (n <= 0) return;
  std::memcpy(OutputSpace(n), src, sizeof(float) * n);
  Commit(n);
}
