#include "Engine/SoundSpeed.h"

#include <algorithm>

void SoundSpeed::SetUpSpeed(std::int32_t channels, std::int32_t rate, double speed,
                            std::int32_t quality) {
  SetUp(channels, rate);
  refined_ = quality != kPlainQuality;
  if (refined_) {
    refinedCore_.Configure(rate, channels, speed);
  } else {
    core_.Configure(rate, channels, speed);
  }
  speed_ = speed;
  stepped_ = 0;
  const TempoEngine::Geometry& g = Geom();
  toDiscard_ = g.latency;
  AllocInputBlock(g.inBlock);
  blockFill_ = g.lead * g.channels;  // already zero
  outBlock_ = std::make_unique<float[]>(static_cast<std::size_t>(g.outBlock));
  ReserveOutput(g.outBlock);
}

const TempoEngine::Geometry& SoundSpeed::Geom() const {
  return refined_ ? refinedCore_.Geom() : core_.Geom();
}

void SoundSpeed::StepCore(float* out) {
  if (refined_) {
    refinedCore_.Step(inBlock_.get(), out);
  } else {
    core_.Step(inBlock_.get(), out);
  }
}

std::int32_t SoundSpeed::CoreFlushSize() const {
  return refined_ ? refinedCore_.FlushSize() : core_.FlushSize();
}

double SoundSpeed::TempoRatio(std::int32_t channels, std::int32_t rate, double speed) {
  const TempoEngine::Geometry g = TempoEngine::GeometryFor(rate, channels, speed);
  if (g.inBlock <= 0 || g.outBlock <= 0) return 0.0;
  return static_cast<double>(g.inBlock) / g.outBlock;
}

std::int64_t SoundSpeed::MaxOutputFor(std::int64_t in) const {
  const TempoEngine::Geometry& g = Geom();
  const std::int64_t blocks = (in + g.inBlock - 1) / g.inBlock + 1;
  return blocks * g.outBlock + std::int64_t{g.l} * g.channels + g.inBlock;
}

void SoundSpeed::RunBlock() {
  const std::int32_t ob = Geom().outBlock;
  firstBlock_ = false;
  stepped_ += Geom().ha;
  if (toDiscard_ == 0) {
    StepCore(OutputSpace(ob));
    Commit(ob);
  } else if (toDiscard_ >= ob) {
    StepCore(outBlock_.get());
    toDiscard_ -= ob;
  } else {
    StepCore(outBlock_.get());
    AppendDiscarding(outBlock_.get(), ob);
  }
  blockFill_ = 0;
}

void SoundSpeed::Process(const float* samples, std::int32_t count) {
  if (count > 0) {
    const std::int32_t block = blockSize_;
    while (count > 0) {
      const std::int32_t take = std::min(count, block - blockFill_);
      std::memcpy(inBlock_.get() + blockFill_, samples, sizeof(float) * take);
      blockFill_ += take;
      samples += take;
      count -= take;
      if (blockFill_ == block) RunBlock();
    }
    return;
  }
  flushed_ = true;
  const TempoEngine::Geometry& g = Geom();
  std::int32_t partialFrom = 0;
  if (!(refined_ ? refinedCore_.Started() : core_.Started())) {
    // The data ended while the core was still filling its buffer (all its
    // output so far was the dropped latency): too little to stretch. The
    // flush would lose the data's start (slower speeds) or put silence
    // before it (faster ones); it goes out as it is instead.
    const std::int64_t frames = std::max<std::int64_t>(0, stepped_ - g.lead);
    const auto n = static_cast<std::int32_t>(frames) * g.channels;
    if (refined_) {
      refinedCore_.Recent(OutputSpace(n), static_cast<std::int32_t>(frames));
    } else {
      core_.Recent(OutputSpace(n), static_cast<std::int32_t>(frames));
    }
    Commit(n);
    toDiscard_ = 0;
    if (stepped_ == 0) partialFrom = std::min(blockFill_, g.lead * g.channels);
  } else {
    const std::int32_t n = CoreFlushSize();
    if (refined_) {
      refinedCore_.Flush(OutputSpace(n), 0);
    } else {
      core_.Flush(OutputSpace(n), 0);
    }
    Commit(n);
  }
  // The incomplete last block goes out as it is (without the silent lead).
  const std::int32_t rest = blockFill_ - partialFrom;
  if (rest > 0) {
    std::memcpy(OutputSpace(rest), inBlock_.get() + partialFrom, sizeof(float) * rest);
    Commit(rest);
  }
  blockFill_ = 0;
}
