#pragma once
// The sound-server output: a PulseAudio playback stream (PipeWire serves the
// same client API) of 32-bit float samples, driven by libpulse's threaded
// main loop. The server's write requests are the render cycles: each one
// asks the client for the frames the server wants (at most kMaxCycleFrames
// at a time), written straight into the server's buffer memory.
//
// Devices are the server's sinks: `name` is the sink's description (what
// the desktop shows), `key` the sink name that Open and SetDevice take.
// The volume is the stream's own volume on the server. Latency is the
// server's measured stream latency, or the stream's target buffer length
// while no measurement is there yet.
//
// Threads: as AudioOutput. The render thread is libpulse's main-loop
// thread; every control call takes the main loop's lock, which the render
// cycle holds, so Stop and Close return only after a cycle in progress.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/AudioOutput.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

class PulseOutput : public AudioOutput {
 public:
  // Target buffer length of the stream (the device latency asked for).
  static constexpr std::uint32_t kTargetLatencyMs = 80;
  static constexpr const char* kClientName = "QEB Player";

  PulseOutput();
  ~PulseOutput() override;

  const char* Kind() const override { return "pulse"; }

  bool Prepare(std::string* error) override;
  bool Open(double rate, std::uint32_t channels, const std::string& device,
            std::string* error) override;
  void Close() override;
  bool IsOpen() const override;
  bool Start() override;
  bool Stop() override;
  bool IsRunning() const override;
  bool Reset() override;
  bool Drain(std::uint32_t maxMs) override;
  double Latency() const override;
  bool SetVolume(float gain) override;
  float Volume() const override;
  bool Devices(Direction direction, std::vector<Device>* devices, std::string* error) override;
  bool SetDevice(const std::string& device, std::string* error) override;
  std::string CurrentDevice() const override;

  // Cycles in which the client had nothing to play.
  std::uint64_t SilentCycles() const { return silentCycles_.load(); }

 private:
  struct DeviceQuery;

  static void ContextStateCb(pa_context* context, void* self);
  static void StreamStateCb(pa_stream* stream, void* self);
  static void StreamWriteCb(pa_stream* stream, std::size_t bytes, void* self);
  static void StreamSuccessCb(pa_stream* stream, int success, void* self);
  static void ContextSuccessCb(pa_context* context, int success, void* self);

  // All with the main loop locked.
  bool ConnectLocked(std::string* error);
  void DisconnectLocked();
  bool OpenLocked(double rate, std::uint32_t channels, const std::string& device,
                  std::string* error);
  void CloseLocked();
  bool CorkLocked(bool cork);
  bool StartLocked();
  bool WaitLocked(pa_operation* operation);
  bool ApplyVolumeLocked();
  bool DevicesLocked(Direction direction, std::vector<Device>* devices, std::string* error);
  std::string ServerErrorLocked() const;
  void Write(std::size_t bytes);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;

  double rate_ = 0;
  std::uint32_t channels_ = 0;
  std::string device_;
  std::vector<std::unique_ptr<float[]>> storage_;
  std::vector<float*> buffers_;

  std::atomic<bool> running_{false};
  bool draining_ = false;           // with the loop's lock
  bool audibleSinceFlush_ = false;  // with the loop's lock
  std::atomic<float> volume_{1.0f};
  std::atomic<std::uint64_t> silentCycles_{0};
  bool lastSuccess_ = false;  // result of the last operation waited for
};
