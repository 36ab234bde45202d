#pragma once
// An output without sound: the frames are asked for at the pace of a real
// device and dropped. For headless use and for tests, where its options
// imitate awkward devices: a different clock speed (a slow or a fast
// device), a reported latency, and a stall (after a number of frames the
// device stops asking for more, for a while or for good). It can keep the
// first frames it was given, with the volume applied, for inspection.
//
// Threads: as AudioOutput; Captured only while stopped.

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/ClockedOutput.h"

class NullOutput : public ClockedOutput {
 public:
  struct Options {
    std::uint32_t cycleFrames = 0;       // 0: 10 ms worth
    double timeScale = 1.0;              // clock speed against real time; 0 no pause
    double latency = 0.0;                // seconds, as reported by Latency
    std::int64_t stallAfterFrames = -1;  // frames asked for before the stall; -1 none
    std::int64_t stallMs = -1;           // length of the stall; -1 for good
    std::size_t captureFrames = 0;       // frames per channel to keep
  };

  NullOutput();
  explicit NullOutput(const Options& options);
  ~NullOutput() override;

  const char* Kind() const override { return "null"; }

  // True once the stall has begun (and, for a stall of limited length,
  // until it ends).
  bool Stalled() const { return stalled_.load(); }
  // The frames kept so far for one channel (at most captureFrames).
  std::vector<float> Captured(std::uint32_t channel) const;
  std::size_t CapturedFrames() const { return captured_.load(); }

 protected:
  void Deliver(const float* const* channels, std::uint32_t frames,
               const RenderFlags& flags) override;
  bool OpenDevice(std::string* error) override;
  bool HoldCycle() override;

 private:
  const Options options_;
  std::vector<std::vector<float>> capture_;
  std::atomic<std::size_t> captured_{0};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stallOver_{false};
  std::uint64_t stallStartMs_ = 0;  // render thread only
};
