#pragma once
// The bookkeeping shared by the outputs that are not a sound server: a
// render thread of their own that asks the client for one cycle of frames
// at a time, paced by the monotonic clock (or as fast as the client
// delivers), and hands each cycle to the back-end's Deliver. NullOutput and
// WavFileOutput only add what they do with the frames.
//
// Pacing: a cycle of N frames is due N / rate / timeScale seconds after the
// previous one; timeScale 0 runs without pause. With waitForData, a cycle
// in which the client had nothing to give is followed by a 1 ms pause
// instead of the next cycle (a device that waits rather than playing
// silence), and the frames after an under-run are not delivered.
//
// Threads: as AudioOutput. The statistics may be read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioOutput.h"

class ClockedOutput : public AudioOutput {
 public:
  struct Pacing {
    std::uint32_t cycleFrames = 0;  // frames per cycle; 0: 10 ms worth
    double timeScale = 1.0;         // 1 real time, 4 four times faster, 0 no pause
    bool waitForData = false;
  };

  ~ClockedOutput() override;

  bool Prepare(std::string* error) override;
  bool Open(double rate, std::uint32_t channels, const std::string& device,
            std::string* error) override;
  void Close() override;
  bool IsOpen() const override;
  bool Start() override;
  bool Stop() override;
  bool IsRunning() const override;
  bool Reset() override;
  double Latency() const override;
  bool SetVolume(float gain) override;
  float Volume() const override;
  bool Devices(Direction direction, std::vector<Device>* devices, std::string* error) override;
  bool SetDevice(const std::string& device, std::string* error) override;
  std::string CurrentDevice() const override { return {}; }

  double Rate() const { return rate_; }
  std::uint32_t Channels() const { return channels_; }
  std::uint32_t CycleFrames() const { return cycleFrames_; }

  // Statistics since Open.
  std::uint64_t Cycles() const { return cycles_.load(); }
  // Frames the device asked the client for.
  std::int64_t FramesRequested() const { return framesRequested_.load(); }
  // Cycles the client marked as silence.
  std::uint64_t SilentCycles() const { return silentCycles_.load(); }
  // ProcessClockMs of the last Render call (0 before the first).
  std::uint64_t LastRenderMs() const { return lastRenderMs_.load(); }

 protected:
  ClockedOutput(Pacing pacing, double latencySeconds, std::string deviceName);

  // Called on the render thread after each Render with the cycle's frames
  // (with waitForData only the frames that came from the source).
  virtual void Deliver(const float* const* channels, std::uint32_t frames,
                       const RenderFlags& flags) = 0;
  // Open/Close of the back-end's side, with the stream's format known.
  // Control thread; the render thread is not running.
  virtual bool OpenDevice(std::string* error);
  virtual void CloseDevice();
  // Render thread, before each cycle: true holds the device (no Render
  // call this cycle; the thread sleeps a little and asks again).
  virtual bool HoldCycle() { return false; }

  // The render thread's view of the stop request, for back-ends that sleep.
  bool StopRequested() const { return stopRequested_.load(); }

 private:
  void RenderLoop();
  void JoinThread();

  const Pacing pacing_;
  const double latency_;
  const std::string deviceName_;

  mutable std::mutex control_;  // serialises the control calls
  double rate_ = 0;
  std::uint32_t channels_ = 0;
  std::uint32_t cycleFrames_ = 0;
  bool open_ = false;
  std::vector<std::unique_ptr<float[]>> storage_;
  std::vector<float*> buffers_;

  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<float> volume_{1.0f};
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<std::int64_t> framesRequested_{0};
  std::atomic<std::uint64_t> silentCycles_{0};
  std::atomic<std::uint64_t> lastRenderMs_{0};
};
