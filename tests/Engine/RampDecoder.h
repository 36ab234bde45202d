#pragma once
// A decoder for the player tests: it delivers a ramp whose every sample
// tells which frame and channel it belongs to, can seek anywhere, and
// counts its hooks. It can be slowed down (a decoder that cannot keep up)
// and notes where each hook was called.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "KSFCore/io/DataSource.h"
#include "KSFMacCommon/AudioDecoder.h"
#include "WinCommon/ProcessClock.h"

namespace enginetest {

class RampDecoder : public AudioDecoder {
 public:
  // Never 0, so that a sample is told apart from the silence of an under-run.
  static float Value(std::int64_t frame, std::uint32_t channel) {
    return 0.5f + static_cast<float>(frame % 65536) / 262144.0f + 0.125f * channel;
  }

  RampDecoder(double rate, std::uint32_t channels, std::int64_t frames,
              std::atomic<int>* destroyed = nullptr)
      : AudioDecoder(nullptr), total_(frames), destroyed_(destroyed) {
    format_ = PcmFormat::Float32(rate, channels);
    layout_.layoutTag = channels == 1 ? ChannelLayout::kMono : ChannelLayout::kStereo;
    sourceFormat_ = format_;
    SetDecodingStartedHook(&Count, &decodingStarted);
    SetDecodingFinishedHook(&Count, &decodingFinished);
    SetRenderingStartedHook(&Count, &renderingStarted);
    SetRenderingFinishedHook(&Finished, this);
  }
  ~RampDecoder() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }

  bool OpenDecoder(COneErrInfo*) override { return true; }
  bool CloseDecoder() override { return true; }
  bool IsDecoderOpen() const override { return true; }
  std::uint32_t ReadFrames(PcmBufferList& list, std::uint32_t frames) override {
    list.ClearSizes();
    if (delayPerCallUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayPerCallUs));
    const std::uint32_t channels = format_.channelsPerFrame;
    const std::uint32_t room = list.CapacityBytes() / format_.bytesPerFrame;
    const auto n = static_cast<std::uint32_t>(
        std::min<std::int64_t>({frames, room, total_ - position_.load()}));
    float* out = list[0].data;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t c = 0; c < channels; ++c) out[i * channels + c] = Value(position_ + i, c);
    }
    list[0].dataSize = n * format_.bytesPerFrame;
    position_ += n;
    framesDelivered += n;
    return n;
  }
  std::int64_t FrameCount() const override { return total_; }
  std::int64_t FramePosition() const override { return position_.load(); }
  bool CanSeek() const override { return true; }
  std::int64_t JumpToFrame(std::int64_t frame) override {
    ++seeks;
    if (failSeeks) return -1;
    position_ = frame;
    return frame;
  }

  std::atomic<int> decodingStarted{0};
  std::atomic<int> decodingFinished{0};
  std::atomic<int> renderingStarted{0};
  std::atomic<int> renderingFinished{0};
  std::atomic<std::uint64_t> renderingFinishedMs{0};
  std::atomic<int> seeks{0};
  std::atomic<std::int64_t> framesDelivered{0};
  std::atomic<int> delayPerCallUs{0};
  std::atomic<bool> failSeeks{false};

 private:
  static void Count(void* counter, AudioDecoder*) { ++*static_cast<std::atomic<int>*>(counter); }
  static void Finished(void* self, AudioDecoder*) {
    auto* me = static_cast<RampDecoder*>(self);
    me->renderingFinishedMs = ProcessClockMs();
    ++me->renderingFinished;
  }

  std::int64_t total_;
  std::atomic<std::int64_t> position_{0};
  std::atomic<int>* destroyed_;
};

}  // namespace enginetest
