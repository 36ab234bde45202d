#include "platform/PulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Holds the main loop's lock for a scope (recursive, so control calls may
// nest).
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    if (loop_ != nullptr) pa_threaded_mainloop_lock(loop_);
  }
  ~LoopLock() {
    if (loop_ != nullptr) pa_threaded_mainloop_unlock(loop_);
  }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

struct PulseOutput::DeviceQuery {
  PulseOutput* self = nullptr;
  std::vector<Device>* devices = nullptr;
  bool done = false;
};

PulseOutput::PulseOutput() = default;

PulseOutput::~PulseOutput() {
  Close();
  if (loop_ == nullptr) return;
  {
    LoopLock lock(loop_);
    DisconnectLocked();
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

void PulseOutput::ContextStateCb(pa_context* /*context*/, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
}

void PulseOutput::StreamStateCb(pa_stream* stream, void* self) {
  auto* me = static_cast<PulseOutput*>(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) me->running_ = false;
  pa_threaded_mainloop_signal(me->loop_, 0);
}

void PulseOutput::StreamWriteCb(pa_stream* /*stream*/, std::size_t bytes, void* self) {
  static_cast<PulseOutput*>(self)->Write(bytes);
}

void PulseOutput::StreamSuccessCb(pa_stream* /*stream*/, int success, void* self) {
  auto* me = static_cast<PulseOutput*>(self);
  me->lastSuccess_ = success != 0;
  pa_threaded_mainloop_signal(me->loop_, 0);
}

void PulseOutput::ContextSuccessCb(pa_context* /*context*/, int success, void* self) {
  auto* me = static_cast<PulseOutput*>(self);
  me->lastSuccess_ = success != 0;
  pa_threaded_mainloop_signal(me->loop_, 0);
}

std::string PulseOutput::ServerErrorLocked() const {
  if (context_ == nullptr) return "not connected to the sound server";
  return pa_strerror(pa_context_errno(context_));
}

bool PulseOutput::WaitLocked(pa_operation* operation) {
  if (operation == nullptr) return false;
  lastSuccess_ = false;
  if (pa_threaded_mainloop_in_thread(loop_)) {
    // On the main-loop thread nothing can be waited for; the request is
    // sent and its result not seen.
    pa_operation_unref(operation);
    return true;
  }
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(loop_);
  }
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  return done && lastSuccess_;
}

bool PulseOutput::Prepare(std::string* error) {
  if (loop_ == nullptr) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
      if (error != nullptr) *error = "cannot create the sound-server main loop";
      return false;
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
      if (error != nullptr) *error = "cannot start the sound-server main loop";
      return false;
    }
  }
  LoopLock lock(loop_);
  return ConnectLocked(error);
}

bool PulseOutput::ConnectLocked(std::string* error) {
  if (context_ != nullptr) {
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    // A connection the server dropped is made again.
    DisconnectLocked();
  }
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
  if (context_ == nullptr) {
    if (error != nullptr) *error = "cannot create a sound-server context";
    return false;
  }
  pa_context_set_state_callback(context_, &PulseOutput::ContextStateCb, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    if (error != nullptr) *error = "cannot connect to the sound server: " + ServerErrorLocked();
    DisconnectLocked();
    return false;
  }
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return true;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      if (error != nullptr) *error = "cannot connect to the sound server: " + ServerErrorLocked();
      DisconnectLocked();
      return false;
    }
    pa_threaded_mainloop_wait(loop_);
  }
}

void PulseOutput::DisconnectLocked() {
  CloseLocked();
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

bool PulseOutput::Open(double rate, std::uint32_t channels, const std::string& device,
                       std::string* error) {
  if (!Prepare(error)) return false;
  LoopLock lock(loop_);
  const bool wasRunning = running_.load();
  if (!OpenLocked(rate, channels, device, error)) return false;
  if (wasRunning) StartLocked();
  return true;
}

bool PulseOutput::OpenLocked(double rate, std::uint32_t channels, const std::string& device,
                             std::string* error) {
  if (!(rate > 0) || rate > PA_RATE_MAX || channels == 0 || channels > PA_CHANNELS_MAX) {
    if (error != nullptr) *error = "unsupported stream format";
    return false;
  }
  CloseLocked();
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32NE;
  spec.rate = static_cast<std::uint32_t>(std::lround(rate));
  spec.channels = static_cast<std::uint8_t>(channels);
  pa_channel_map map{};
  pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);

  // Render buffers for the largest cycle, made here and never on the
  // main-loop thread.
  storage_.clear();
  buffers_.clear();
  for (std::uint32_t c = 0; c < channels; ++c) {
    storage_.emplace_back(new float[kMaxCycleFrames]());
    buffers_.push_back(storage_.back().get());
  }
  rate_ = rate;
  channels_ = channels;

  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
  stream_ = pa_stream_new_with_proplist(context_, "Playback", &spec, &map, props);
  pa_proplist_free(props);
  if (stream_ == nullptr) {
    if (error != nullptr) *error = "cannot create a playback stream: " + ServerErrorLocked();
    return false;
  }
  pa_stream_set_state_callback(stream_, &PulseOutput::StreamStateCb, this);
  pa_stream_set_write_callback(stream_, &PulseOutput::StreamWriteCb, this);

  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyMs * 1000ull, &spec));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  pa_cvolume volume{};
  pa_cvolume_set(&volume, channels, pa_sw_volume_from_linear(volume_.load()));
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                     PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_playback(stream_, device.empty() ? nullptr : device.c_str(), &attr, flags,
                                 &volume, nullptr) < 0) {
    if (error != nullptr) *error = "cannot open the playback stream: " + ServerErrorLocked();
    CloseLocked();
    return false;
  }
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      if (error != nullptr) *error = "cannot open the playback stream: " + ServerErrorLocked();
      CloseLocked();
      return false;
    }
    pa_threaded_mainloop_wait(loop_);
  }
  device_ = device;
  audibleSinceFlush_ = false;
  return true;
}

void PulseOutput::Close() {
  if (loop_ == nullptr) return;
  LoopLock lock(loop_);
  CloseLocked();
}

void PulseOutput::CloseLocked() {
  running_ = false;
  if (stream_ == nullptr) return;
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

bool PulseOutput::IsOpen() const {
  if (loop_ == nullptr) return false;
  LoopLock lock(loop_);
  return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool PulseOutput::CorkLocked(bool cork) {
  if (stream_ == nullptr) return false;
  return WaitLocked(pa_stream_cork(stream_, cork ? 1 : 0, &PulseOutput::StreamSuccessCb, this));
}

bool PulseOutput::Start() {
  if (loop_ == nullptr) return false;
  LoopLock lock(loop_);
  if (stream_ == nullptr || GetClient() == nullptr) return false;
  if (running_) return true;
  return StartLocked();
}

bool PulseOutput::StartLocked() {
  if (stream_ == nullptr) return false;
  running_ = true;
  // The server asked for its first buffer while the stream was corked (or
  // before the last Stop) and waits for it before it asks again: it is
  // written here, through the same render path.
  const std::size_t writable = pa_stream_writable_size(stream_);
  if (writable != static_cast<std::size_t>(-1) && writable > 0) Write(writable);
  if (!CorkLocked(false)) {
    running_ = false;
    return false;
  }
  return true;
}

bool PulseOutput::Stop() {
  if (loop_ == nullptr) return true;
  // The write callback runs with this lock held, so once it is ours no
  // cycle is in progress, and with running_ cleared none will call the
  // client again.
  LoopLock lock(loop_);
  running_ = false;
  if (stream_ == nullptr) return true;
  return CorkLocked(true);
}

bool PulseOutput::IsRunning() const {
  return running_.load();
}

bool PulseOutput::Reset() {
  if (loop_ == nullptr) return false;
  LoopLock lock(loop_);
  if (stream_ == nullptr) return false;
  // Silence need not go; flushing it only delays the frames behind it.
  if (!audibleSinceFlush_) return true;
  audibleSinceFlush_ = false;
  return WaitLocked(pa_stream_flush(stream_, &PulseOutput::StreamSuccessCb, this));
}

bool PulseOutput::Drain(std::uint32_t maxMs) {
  if (loop_ == nullptr) return true;
  LoopLock lock(loop_);
  if (stream_ == nullptr || !running_.load()) return true;
  pa_operation* operation = pa_stream_drain(stream_, &PulseOutput::StreamSuccessCb, this);
  if (operation == nullptr) return false;
  draining_ = true;
  // A server that never reports the stream empty must not hold the caller:
  // the wait is polled against a deadline with the lock let go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
         std::chrono::steady_clock::now() < deadline) {
    pa_threaded_mainloop_unlock(loop_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(loop_);
  }
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  draining_ = false;
  return done;
}

double PulseOutput::Latency() const {
  if (loop_ == nullptr) return -1;
  LoopLock lock(loop_);
  if (stream_ == nullptr) return -1;
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &usec, &negative) == 0) {
    return negative ? 0.0 : static_cast<double>(usec) / 1e6;
  }
  // No timing measured yet: the buffer the server keeps for the stream.
  const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
  if (attr == nullptr || spec == nullptr) return -1;
  return static_cast<double>(pa_bytes_to_usec(attr->tlength, spec)) / 1e6;
}

bool PulseOutput::SetVolume(float gain) {
  volume_ = std::clamp(gain, 0.0f, 1.0f);
  if (loop_ == nullptr) return true;  // applied when the stream opens
  LoopLock lock(loop_);
  return ApplyVolumeLocked();
}

bool PulseOutput::ApplyVolumeLocked() {
  if (stream_ == nullptr || context_ == nullptr) return true;
  pa_cvolume volume{};
  pa_cvolume_set(&volume, channels_, pa_sw_volume_from_linear(volume_.load()));
  return WaitLocked(pa_context_set_sink_input_volume(
      context_, pa_stream_get_index(stream_), &volume, &PulseOutput::ContextSuccessCb, this));
}

float PulseOutput::Volume() const {
  return volume_.load();
}

bool PulseOutput::Devices(Direction direction, std::vector<Device>* devices, std::string* error) {
  devices->clear();
  if (!Prepare(error)) return false;
  LoopLock lock(loop_);
  return DevicesLocked(direction, devices, error);
}

bool PulseOutput::DevicesLocked(Direction direction, std::vector<Device>* devices,
                                std::string* error) {
  DeviceQuery query{this, devices, false};
  pa_operation* operation = nullptr;
  if (direction == Direction::kOutput) {
    operation = pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* q = static_cast<DeviceQuery*>(data);
          if (eol != 0) {
            q->done = eol > 0;
            pa_threaded_mainloop_signal(q->self->loop_, 0);
            return;
          }
          if (info->channel_map.channels == 0) return;
          const char* name = info->description != nullptr ? info->description : info->name;
          q->devices->push_back({info->index, CutDeviceName(name), info->name});
        },
        &query);
  } else {
    operation = pa_context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* q = static_cast<DeviceQuery*>(data);
          if (eol != 0) {
            q->done = eol > 0;
            pa_threaded_mainloop_signal(q->self->loop_, 0);
            return;
          }
          // A sink's monitor is not an input device.
          if (info->channel_map.channels == 0 || info->monitor_of_sink != PA_INVALID_INDEX) return;
          const char* name = info->description != nullptr ? info->description : info->name;
          q->devices->push_back({info->index, CutDeviceName(name), info->name});
        },
        &query);
  }
  if (operation == nullptr) {
    if (error != nullptr) *error = "cannot list the devices: " + ServerErrorLocked();
    return false;
  }
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(loop_);
  }
  pa_operation_unref(operation);
  if (!query.done) {
    if (error != nullptr) *error = "cannot list the devices: " + ServerErrorLocked();
    devices->clear();
    return false;
  }
  return true;
}

bool PulseOutput::SetDevice(const std::string& device, std::string* error) {
  if (!Prepare(error)) return false;
  LoopLock lock(loop_);
  if (!device.empty()) {
    // A device the server does not have leaves the stream where it is.
    std::vector<Device> devices;
    if (!DevicesLocked(Direction::kOutput, &devices, error)) return false;
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&](const Device& d) { return d.key == device; });
    if (!known) {
      if (error != nullptr) *error = "no output device \"" + device + "\"";
      return false;
    }
  }
  if (stream_ == nullptr) {
    device_ = device;
    return true;
  }
  const bool wasRunning = running_.load();
  const std::string previous = device_;
  if (!OpenLocked(rate_, channels_, device, error)) {
    // Back to where it was, so that playback can go on.
    OpenLocked(rate_, channels_, previous, nullptr);
  }
  if (wasRunning) StartLocked();
  return device_ == device;
}

std::string PulseOutput::CurrentDevice() const {
  if (loop_ == nullptr) return device_;
  LoopLock lock(loop_);
  return device_;
}

void PulseOutput::Write(std::size_t bytes) {
  // Main-loop thread, with the loop's lock held: no other lock, no
  // allocation (the server's buffer memory comes from its shared pool).
  const std::size_t bytesPerFrame = sizeof(float) * channels_;
  Client* client = GetClient();
  while (bytes >= bytesPerFrame && stream_ != nullptr) {
    if (!running_.load() || draining_ || client == nullptr) return;
    void* data = nullptr;
    std::size_t size = std::min(bytes, bytesPerFrame * kMaxCycleFrames);
    if (pa_stream_begin_write(stream_, &data, &size) < 0 || data == nullptr) return;
    const auto frames =
        static_cast<std::uint32_t>(std::min<std::size_t>(size / bytesPerFrame, kMaxCycleFrames));
    if (frames == 0) {
      pa_stream_cancel_write(stream_);
      return;
    }
    RenderFlags flags;
    if (client->Render(flags, frames, channels_, buffers_.data()) != 0) {
      for (float* b : buffers_) std::memset(b, 0, frames * sizeof(float));
      flags = {};
      flags.outputIsSilence = true;
    }
    if (flags.outputIsSilence) {
      ++silentCycles_;
    } else {
      audibleSinceFlush_ = true;
    }
    auto* out = static_cast<float*>(data);
    for (std::uint32_t i = 0; i < frames; ++i) {
      for (std::uint32_t c = 0; c < channels_; ++c) *out++ = buffers_[c][i];
    }
    const std::size_t written = frames * bytesPerFrame;
    if (pa_stream_write(stream_, data, written, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    client->RenderNotify(flags, frames);
    bytes -= written;
  }
}
