#include "platform/ClockedOutput.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "WinCommon/ProcessClock.h"

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
// Behind schedule by more than this, the clock starts over instead of
// rendering the missed cycles back to back (a real device would have
// dropped them).
constexpr std::int64_t kMaxLagNs = 200000000;
constexpr std::int64_t kHoldSleepNs = 5000000;
constexpr std::int64_t kNoDataSleepNs = 1000000;

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

void SleepUntilNs(std::int64_t deadline) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline / kNsPerSecond);
  ts.tv_nsec = static_cast<long>(deadline % kNsPerSecond);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// The output whose render loop runs on this thread (to tell a Stop from
// inside a cycle without reading the thread object another thread sets).
thread_local const ClockedOutput* tRenderingOutput = nullptr;

}  // namespace

ClockedOutput::ClockedOutput(Pacing pacing, double latencySeconds, std::string deviceName)
    : pacing_(pacing), latency_(latencySeconds), deviceName_(std::move(deviceName)) {}

ClockedOutput::~ClockedOutput() {
  // Derived parts are gone already; they close themselves in their own
  // destructors. This only makes sure the thread is not left running.
  stopRequested_ = true;
  JoinThread();
}

bool ClockedOutput::Prepare(std::string* /*error*/) {
  return true;
}

bool ClockedOutput::OpenDevice(std::string* /*error*/) {
  return true;
}

void ClockedOutput::CloseDevice() {}

bool ClockedOutput::Open(double rate, std::uint32_t channels, const std::string& device,
                         std::string* error) {
  if (!(rate > 0) || channels == 0 || channels > 32) {
    if (error != nullptr) *error = "unsupported stream format";
    return false;
  }
  if (!device.empty()) {
    if (error != nullptr) *error = "no device \"" + device + "\" on this output";
    return false;
  }
  const bool wasRunning = IsRunning();
  Stop();
  std::lock_guard<std::mutex> guard(control_);
  if (open_) {
    CloseDevice();
    open_ = false;
  }
  rate_ = rate;
  channels_ = channels;
  std::uint32_t cycle = pacing_.cycleFrames;
  if (cycle == 0) cycle = static_cast<std::uint32_t>(std::lround(rate / 100.0));
  cycleFrames_ = std::clamp<std::uint32_t>(cycle, 1, kMaxCycleFrames);
  storage_.clear();
  buffers_.clear();
  for (std::uint32_t c = 0; c < channels; ++c) {
    storage_.emplace_back(new float[kMaxCycleFrames]());
    buffers_.push_back(storage_.back().get());
  }
  cycles_ = 0;
  framesRequested_ = 0;
  silentCycles_ = 0;
  lastRenderMs_ = 0;
  if (!OpenDevice(error)) return false;
  open_ = true;
  if (wasRunning) {
    stopRequested_ = false;
    running_ = true;
    thread_ = std::thread(&ClockedOutput::RenderLoop, this);
  }
  return true;
}

void ClockedOutput::Close() {
  Stop();
  std::lock_guard<std::mutex> guard(control_);
  JoinThread();
  if (open_) CloseDevice();
  open_ = false;
}

bool ClockedOutput::IsOpen() const {
  std::lock_guard<std::mutex> guard(control_);
  return open_;
}

bool ClockedOutput::Start() {
  std::lock_guard<std::mutex> guard(control_);
  if (!open_ || client_ == nullptr) return false;
  if (running_) return true;
  JoinThread();  // a thread that stopped itself
  stopRequested_ = false;
  running_ = true;
  thread_ = std::thread(&ClockedOutput::RenderLoop, this);
  return true;
}

bool ClockedOutput::Stop() {
  if (tRenderingOutput == this) {
    // Stopped from inside a cycle: the loop ends after it returns; the
    // thread is joined by the next control call.
    stopRequested_ = true;
    running_ = false;
    return true;
  }
  std::lock_guard<std::mutex> guard(control_);
  stopRequested_ = true;
  JoinThread();
  running_ = false;
  return true;
}

void ClockedOutput::JoinThread() {
  if (thread_.joinable() && tRenderingOutput != this) thread_.join();
}

bool ClockedOutput::IsRunning() const {
  return running_.load();
}

bool ClockedOutput::Reset() {
  return true;
}

double ClockedOutput::Latency() const {
  return latency_;
}

bool ClockedOutput::SetVolume(float gain) {
  volume_ = std::clamp(gain, 0.0f, 1.0f);
  return true;
}

float ClockedOutput::Volume() const {
  return volume_.load();
}

bool ClockedOutput::Devices(Direction direction, std::vector<Device>* devices,
                            std::string* /*error*/) {
  devices->clear();
  if (direction == Direction::kOutput) devices->push_back({0, CutDeviceName(deviceName_), ""});
  return true;
}

bool ClockedOutput::SetDevice(const std::string& device, std::string* error) {
  if (device.empty()) return true;
  if (error != nullptr) *error = "no device \"" + device + "\" on this output";
  return false;
}

void ClockedOutput::RenderLoop() {
  tRenderingOutput = this;
  pthread_setname_np(pthread_self(), "qeb-render");
  const double framesPerNs = rate_ * pacing_.timeScale / static_cast<double>(kNsPerSecond);
  std::int64_t clockStart = NowNs();
  std::int64_t framesSinceClock = 0;
  while (!stopRequested_.load()) {
    if (HoldCycle()) {
      SleepUntilNs(NowNs() + kHoldSleepNs);
      clockStart = NowNs();
      framesSinceClock = 0;
      continue;
    }
    if (pacing_.timeScale > 0) {
      const auto due = clockStart + static_cast<std::int64_t>(
                                        static_cast<double>(framesSinceClock) / framesPerNs);
      const std::int64_t now = NowNs();
      if (now - due > kMaxLagNs) {
        clockStart = now;
        framesSinceClock = 0;
      } else if (due > now) {
        SleepUntilNs(due);
      }
    }
    if (stopRequested_.load()) break;
    Client* client = client_;
    const std::uint32_t n = cycleFrames_;
    RenderFlags flags;
    lastRenderMs_ = ProcessClockMs();
    framesRequested_ += n;
    const int status = client->Render(flags, n, channels_, buffers_.data());
    if (status != 0) {
      // The client failed to fill the cycle; the device plays silence.
      for (float* b : buffers_) std::memset(b, 0, n * sizeof(float));
      flags = {};
      flags.outputIsSilence = true;
    }
    ++cycles_;
    if (flags.outputIsSilence) ++silentCycles_;
    framesSinceClock += n;
    if (pacing_.waitForData) {
      const std::uint32_t given = flags.outputIsSilence ? 0 : std::min(flags.sourceFrames, n);
      if (given > 0) Deliver(buffers_.data(), given, flags);
    } else {
      Deliver(buffers_.data(), n, flags);
    }
    client->RenderNotify(flags, n);
    if (pacing_.waitForData && (flags.outputIsSilence || flags.sourceFrames == 0)) {
      SleepUntilNs(NowNs() + kNoDataSleepNs);
    }
  }
  running_ = false;
  tRenderingOutput = nullptr;
}
