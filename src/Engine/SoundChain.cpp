#include "Engine/SoundChain.h"

#include <algorithm>
#include <limits>

SoundChain::SoundChain(std::int32_t maxPush)
    : scratch_(std::make_unique<float[]>(kScratch)),
      maxPush_(std::max<std::int32_t>(maxPush, 1)),
      burst_(maxPush_) {}

void SoundChain::Append(std::unique_ptr<SoundAlg> alg) {
  if (!alg) return;
  const std::int64_t out = alg->MaxOutputFor(burst_);
  const auto cap = static_cast<std::int32_t>(
      std::min<std::int64_t>(out, std::numeric_limits<std::int32_t>::max() / 2));
  if (cap > alg->OutputCapacity()) alg->ReserveOutput(cap);
  burst_ = out;
  algs_.push_back(std::move(alg));
}

void SoundChain::Push(const float* samples, std::int32_t count) {
  if (algs_.empty()) return;
  const bool end = samples == nullptr || count <= 0;
  if (end) {
    algs_.front()->Push(nullptr, 0);
  } else {
    algs_.front()->Push(samples, count);
  }
  float* scratch = scratch_.get();
  for (std::size_t i = 1; i < algs_.size(); ++i) {
    SoundAlg& from = *algs_[i - 1];
    SoundAlg& to = *algs_[i];
    for (;;) {
      const std::int32_t n = from.Pull(scratch, kScratch);
      if (n == 0) break;
      to.Push(scratch, n);
    }
    if (end) to.Push(nullptr, 0);
  }
}

std::int32_t SoundChain::Pull(float* dest, std::int32_t max) {
  if (algs_.empty() || algs_.back()->Available() == 0) return 0;
  return algs_.back()->Pull(dest, max);
}

void SoundChain::Clear() {
  algs_.clear();
  burst_ = maxPush_;
}
