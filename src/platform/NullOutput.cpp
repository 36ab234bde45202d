#include "platform/NullOutput.h"

#include <algorithm>

#include "WinCommon/ProcessClock.h"

NullOutput::NullOutput() : NullOutput(Options{}) {}

NullOutput::NullOutput(const Options& options)
    : ClockedOutput({options.cycleFrames, options.timeScale, false}, options.latency,
                    "Null output"),
      options_(options) {}

NullOutput::~NullOutput() {
  Close();
}

bool NullOutput::OpenDevice(std::string* /*error*/) {
  capture_.assign(Channels(), std::vector<float>(options_.captureFrames, 0.0f));
  captured_ = 0;
  stalled_ = false;
  stallOver_ = false;
  return true;
}

bool NullOutput::HoldCycle() {
  if (options_.stallAfterFrames < 0 || stallOver_.load()) return false;
  if (!stalled_.load()) {
    if (FramesRequested() < options_.stallAfterFrames) return false;
    stallStartMs_ = ProcessClockMs();
    stalled_ = true;
  }
  if (options_.stallMs >= 0 &&
      ProcessClockMs() - stallStartMs_ >= static_cast<std::uint64_t>(options_.stallMs)) {
    stalled_ = false;
    stallOver_ = true;
    return false;
  }
  return true;
}

void NullOutput::Deliver(const float* const* channels, std::uint32_t frames,
                         const RenderFlags& /*flags*/) {
  const std::size_t have = captured_.load();
  const std::size_t take = std::min<std::size_t>(frames, options_.captureFrames - have);
  if (take == 0) return;
  const float gain = Volume();
  for (std::size_t c = 0; c < capture_.size(); ++c) {
    float* to = capture_[c].data() + have;
    for (std::size_t i = 0; i < take; ++i) to[i] = channels[c][i] * gain;
  }
  captured_ = have + take;
}

std::vector<float> NullOutput::Captured(std::uint32_t channel) const {
  if (channel >= capture_.size()) return {};
  const std::size_t n = captured_.load();
  return std::vector<float>(capture_[channel].begin(),
                            capture_[channel].begin() + static_cast<std::ptrdiff_t>(n));
}
