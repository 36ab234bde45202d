#include "Engine/AudioPlayer.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Engine/KSFDecoder.h"
#include "KSFCore/io/DataSource.h"
#include "WinCommon/ProcessClock.h"
#include "WinCommon/RMDMac.h"

namespace {

constexpr const char* kSourceFile = "AudioPlayer.cpp";

std::string ErrnoText(int error) {
  char text[256];
  return strerror_r(error, text, sizeof text);
}

}  // namespace

// A failure in the common form: function signature, source file, line.
#define PLAYER_ERROR(format, ...)                                                         \
  logger_->Printf(0, "!!!Error: [%s] (%s:%i): " format, __PRETTY_FUNCTION__, kSourceFile, \
                  __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// ---------------------------------------------------------------------------
// The converter step between the decoder and the output: the decoder
// delivers interleaved float frames, the output takes one float array per
// channel at the same rate, so the conversion is a de-interleave.

class AudioPlayer::Converter {
 public:
  static bool Supported(const PcmFormat& from, const PcmFormat& to) {
    const bool floatIn = from.formatCode == PcmFormat::kLinearPcm &&
                         (from.formatFlags & PcmFormat::kFlagFloat) != 0 &&
                         !from.IsNonInterleaved() && from.bitsPerChannel == 32 &&
                         from.bytesPerFrame == 4 * from.channelsPerFrame;
    const bool floatOut = to.formatCode == PcmFormat::kLinearPcm &&
                          (to.formatFlags & PcmFormat::kFlagFloat) != 0 && to.IsNonInterleaved() &&
                          to.bitsPerChannel == 32;
    return floatIn && floatOut && from.sampleRate == to.sampleRate &&
           from.channelsPerFrame == to.channelsPerFrame && from.channelsPerFrame > 0;
  }

  Converter(const PcmFormat& from, const PcmFormat& to) : from_(from), to_(to) {}

  // Input bytes that one request of outputBytes needs.
  std::uint32_t InputBytesFor(std::uint32_t outputBytes) const {
    return outputBytes / to_.bytesPerFrame * from_.bytesPerFrame;
  }

  // Up to `frames` frames into out (one buffer per channel), pulling the
  // decoder through `in` until they are there or the decoder has no more.
  std::uint32_t Fill(AudioDecoder& decoder, PcmBufferList& in, PcmBufferList& out,
                     std::uint32_t frames) {
    const std::uint32_t channels = to_.channelsPerFrame;
    const std::uint32_t inCapacity = in.CapacityBytes() / from_.bytesPerFrame;
    std::uint32_t produced = 0;
    out.ClearSizes();
    while (produced < frames) {
      // The input procedure: the list at full capacity, then ReadFrames.
      for (std::size_t b = 0; b < in.Count(); ++b) in[b].dataSize = in.CapacityBytes();
      const std::uint32_t want = std::min(frames - produced, inCapacity);
      const std::uint32_t got = std::min(decoder.ReadFrames(in, want), want);
      if (got == 0) break;
      const float* src = in[0].data;
      for (std::uint32_t c = 0; c < channels; ++c) {
        float* dst = out[c].data + produced;
        for (std::uint32_t i = 0; i < got; ++i) dst[i] = src[i * channels + c];
      }
      produced += got;
    }
    for (std::uint32_t c = 0; c < channels; ++c) out[c].dataSize = produced * 4;
    return produced;
  }

  // A de-interleave keeps no state between calls; nothing to drop.
  void Reset() {}

 private:
  PcmFormat from_;
  PcmFormat to_;
};

// ---------------------------------------------------------------------------

void AudioPlayer::RenderEvents::Push(const RenderEvent& event) {
  const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) >= kSize) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  slots_[tail % kSize] = event;
  tail_.store(tail + 1, std::memory_order_release);
}

bool AudioPlayer::RenderEvents::Pop(RenderEvent* event) {
  const std::uint32_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return false;
  *event = slots_[head % kSize];
  head_.store(head + 1, std::memory_order_release);
  return true;
}

// ---------------------------------------------------------------------------

AudioPlayer::AudioPlayer(std::unique_ptr<AudioOutput> output, CReleaseModeDebug* logger)
    : logger_(logger != nullptr ? static_cast<CReleaseModeDebug*>(logger) : &RMDMac::Instance()),
      output_(std::move(output)) {
  realSpeed_ = 1.0;
  running_ = true;

  graphFormat_.sampleRate = 0;
  graphFormat_.formatCode = PcmFormat::kLinearPcm;
  graphFormat_.formatFlags =
      PcmFormat::kFlagFloat | PcmFormat::kFlagPacked | PcmFormat::kFlagNonInterleaved;
  graphFormat_.bytesPerPacket = 4;
  graphFormat_.framesPerPacket = 1;
  graphFormat_.bytesPerFrame = 4;
  graphFormat_.channelsPerFrame = 0;
  graphFormat_.bitsPerChannel = 32;

  const int status = pthread_create(&thread_, nullptr, &AudioPlayer::DecoderThreadEntry, this);
  if (status != 0) {
    PLAYER_ERROR("pthread_create failed: %i", status);
    throw std::runtime_error("pthread_create failed");
  }
  threadStarted_ = true;

  if (!OpenOutput()) {
    running_ = false;
    semaphore_.Signal();
    pthread_join(thread_, nullptr);
    threadStarted_ = false;
    throw std::runtime_error("Failed to open playback device.");
  }
  hasPlayed_ = false;
  stopPosition_ = 0.0;
  lastRenderMs_ = 0;
}

AudioPlayer::~AudioPlayer() {
  CloseOutput();
  if (DecoderStateData* state = state_.load()) {
    state->SetFlag(DecoderStateData::kDecodingFinished | DecoderStateData::kRenderingFinished);
    // A decoder thread that waits for data of a remote recording must not
    // hold up the join below.
    state->StopSource();
  }
  semaphore_.Signal();
  running_ = false;
  semaphore_.Signal();
  if (threadStarted_) {
    const int status = pthread_join(thread_, nullptr);
    if (status != 0) PLAYER_ERROR("pthread_join failed: %i", status);
  }
  state_ = nullptr;
  ownedState_.reset();
  TimedMutexGuard guard(queueLock_);
  queue_.clear();
}

// ---------------------------------------------------------------------------
// The output.

bool AudioPlayer::OpenOutput() {
  if (!output_) {
    PLAYER_ERROR("no audio output");
    return false;
  }
  std::string error;
  if (!output_->Prepare(&error)) {
    PLAYER_ERROR("AudioOutput::Prepare (%s) failed: %s", output_->Kind(), error.c_str());
    return false;
  }
  output_->SetClient(this);
  output_->SetVolume(1.0f);
  return true;
}

bool AudioPlayer::CloseOutput() {
  if (!output_) return false;
  TimedMutexGuard guard(transportLock_);
  output_->Close();
  output_->SetClient(nullptr);
  return true;
}

bool AudioPlayer::StartOutput() {
  if (!output_->Start()) {
    PLAYER_ERROR("AUGraphStart failed: %i", -1);
    return false;
  }
  return true;
}

bool AudioPlayer::StopOutput() {
  if (!output_->Stop()) {
    PLAYER_ERROR("AUGraphStop failed: %i", -1);
    return false;
  }
  return true;
}

bool AudioPlayer::OutputIsRunning() const {
  return output_->IsRunning();
}

bool AudioPlayer::ResetOutput() {
  TimedMutexGuard guard(transportLock_);
  if (!output_->IsOpen()) return false;
  if (!output_->Reset()) {
    PLAYER_ERROR("AudioOutput::Reset failed");
    return false;
  }
  logger_->Output(0, "Output reset");
  return true;
}

double AudioPlayer::GetOutputLatency() const {
  const double latency = output_->Latency();
  if (latency < 0) PLAYER_ERROR("AudioOutput::Latency failed");
  return latency;
}

bool AudioPlayer::SetOutputFormat(double rate, std::uint32_t channels) {
  std::string error;
  TimedMutexGuard guard(transportLock_);
  if (!output_->Open(rate, channels, device_, &error)) {
    PLAYER_ERROR("SetAUGraphFormat failed: %i (%s)", -1, error.c_str());
    return false;
  }
  graphFormat_.sampleRate = rate;
  graphFormat_.channelsPerFrame = channels;
  return true;
}

// ---------------------------------------------------------------------------
// Queue and transport.

bool AudioPlayer::Enqueue(std::unique_ptr<AudioDecoder> decoder) {
  if (!decoder) return false;
  {
    TimedMutexGuard guard(queueLock_);
    queue_.clear();
  }
  const PcmFormat& format = decoder->Format();
  if (state_.load() != nullptr) {
    if (format.sampleRate != graphFormat_.sampleRate ||
        format.channelsPerFrame != graphFormat_.channelsPerFrame) {
      return false;
    }
  } else {
    if (format.sampleRate <= 0 || format.channelsPerFrame == 0 ||
        format.channelsPerFrame > CARingBuffer::kMaxChannels) {
      PLAYER_ERROR("SetAUGraphFormat failed: %i (unsupported format: %g Hz, %u channels)", -1,
                   format.sampleRate, format.channelsPerFrame);
      return false;
    }
    if (!SetOutputFormat(format.sampleRate, format.channelsPerFrame)) return false;
    layout_ = decoder->Layout();
    ring_.Allocate(graphFormat_.channelsPerFrame, 4, kRingFrames);
  }
  {
    TimedMutexGuard guard(queueLock_);
    DataSource* source = decoder->Source();
    sourceSize_ = source != nullptr ? source->GetDataSize() : 0;
    totalFrames_ = decoder->FrameCount();
    duration_ = format.sampleRate > 0 ? static_cast<double>(totalFrames_) / format.sampleRate : 0;
    formatDescription_ = decoder->CreateSourceFormatDescription();
    sourceName_ = source != nullptr ? source->GetPath() : std::string();
    queue_.push_back(std::move(decoder));
  }
  semaphore_.Signal();
  return true;
}

void AudioPlayer::Play() {
  TimedMutexGuard guard(transportLock_);
  if (OutputIsRunning()) return;
  logger_->Printf(0, "Play start: latency = %f", GetOutputLatency());
  hasPlayed_ = true;
  finishPending_ = false;
  renderStartedThisPlay_ = false;
  firstRequestLogged_ = false;
  playStartMs_ = ProcessClockMs();
  if (DecoderStateData* state = state_.load()) {
    state->ClearFlag(DecoderStateData::kDecodingFinished | DecoderStateData::kRenderingFinished);
  }
  semaphore_.Signal();
  StartOutput();
}

void AudioPlayer::Stop() {
  TimedMutexGuard guard(transportLock_);
  StopLocked();
}

void AudioPlayer::StopLocked() {
  DecoderStateData* state = state_.load();
  if (OutputIsRunning()) {
    // Taken once the output has stopped: a cycle rendered while it was
    // stopping is part of what was heard.
    StopOutput();
    stopPosition_ = state != nullptr ? PositionSeconds() : -1.0;
  }
  if (state != nullptr) {
    state->SetFlag(DecoderStateData::kDecodingFinished | DecoderStateData::kRenderingFinished);
  }
  semaphore_.Signal();
  ResetOutput();
  // The render thread is stopped now; what the ring holds is dropped. The
  // decoder thread, the ring's writer, moves both positions back to 0.
  lastRenderMs_ = 0;
  silenceFrames_ = 0;
  ringResetRequested_ = true;
  semaphore_.Signal();
}

bool AudioPlayer::IsPlaying() const {
  return OutputIsRunning();
}

bool AudioPlayer::SeekToFrameNumber(std::int64_t frame) {
  DecoderStateData* state = state_.load();
  if (state == nullptr) return false;
  if (!state->Decoder()->CanSeek()) return false;
  constexpr std::int64_t kLargest = (std::int64_t{1} << DecoderStateData::kSeekFrameBits) - 2;
  if (frame < 0 || frame > state->TotalFrames() || frame > kLargest) return false;
  state->RequestSeek(frame);
  // A read that waits for data of the old place gives up, so that the
  // decoder thread takes the seek up at once.
  state->AbortSourceRead();
  state->ClearFlag(DecoderStateData::kDecodingFinished);
  semaphore_.Signal();
  return true;
}

bool AudioPlayer::SeekToSeconds(double seconds) {
  const double rate = Rate();
  const std::int64_t total = TotalFrames();
  std::int64_t frame = 0;
  if (seconds > 0 && rate > 0) {
    const double f = seconds * rate;
    frame = f >= static_cast<double>(total) ? total : static_cast<std::int64_t>(f);
  }
  return SeekToFrameNumber(std::max<std::int64_t>(frame, 0));
}

std::int64_t AudioPlayer::PositionFromCounters(std::int64_t seekBase, std::int64_t rendered,
                                               double realSpeed, std::int64_t totalFrames) {
  std::int64_t position;
  if (realSpeed == 1.0) {
    position = rendered;
  } else {
    position = seekBase + static_cast<std::int64_t>(
                              static_cast<double>(rendered - seekBase) * realSpeed + 0.499999);
  }
  // Played frames past the end (slow speeds play more frames than the
  // source has) never move the position beyond it.
  return std::clamp<std::int64_t>(position, 0, std::max<std::int64_t>(totalFrames, 0));
}

std::int64_t AudioPlayer::PositionAfterJumps(std::int64_t played,
                                             const std::vector<AudioDecoder::AreaJump>& jumps) {
  // Each jump takes effect once the position counted so far reaches its
  // start; the later ones are counted from there.
  std::int64_t position = played;
  for (const AudioDecoder::AreaJump& jump : jumps) {
    if (position < jump.from) break;
    position += jump.to - jump.from;
  }
  return position;
}

std::int64_t AudioPlayer::PositionFrame() const {
  DecoderStateData* state = state_.load();
  if (state == nullptr) return -1;
  const std::int64_t pending = state->PendingSeek();
  if (pending != -1) return pending;
  const std::int64_t total = state->TotalFrames();
  TimedMutexGuard guard(positionLock_);
  if (jumps_.empty()) {
    return PositionFromCounters(seekBase_.load(), state->framesRendered.load(), realSpeed_.load(),
                                total);
  }
  // Unclamped first: a jump may start beyond what the clamp would allow.
  const std::int64_t played = PositionFromCounters(seekBase_.load(), state->framesRendered.load(),
                                                   realSpeed_.load(), INT64_MAX);
  return std::clamp<std::int64_t>(PositionAfterJumps(played, jumps_), 0,
                                  std::max<std::int64_t>(total, 0));
}

double AudioPlayer::PositionSeconds() const {
  const std::int64_t frame = PositionFrame();
  const double rate = graphFormat_.sampleRate;
  if (frame < 0 || rate <= 0) return -1.0;
  return static_cast<double>(frame) / rate;
}

bool AudioPlayer::SetVolume(float gain) {
  TimedMutexGuard guard(transportLock_);
  if (!output_->SetVolume(gain)) {
    PLAYER_ERROR("AudioUnitSetParameter (kHALOutputParam_Volume) failed: %i", -1);
    return false;
  }
  return true;
}

bool AudioPlayer::OutputDevices(std::vector<AudioOutput::Device>* devices,
                                AudioOutput::Direction direction) const {
  std::string error;
  TimedMutexGuard guard(transportLock_);
  if (!output_->Devices(direction, devices, &error)) {
    PLAYER_ERROR("device list failed: %s", error.c_str());
    return false;
  }
  return true;
}

bool AudioPlayer::SetOutputDeviceID(std::uint32_t id) {
  std::vector<AudioOutput::Device> devices;
  if (!OutputDevices(&devices)) return false;
  for (const AudioOutput::Device& d : devices) {
    if (d.id == id) return SetOutputDevice(d.key);
  }
  PLAYER_ERROR(
      "AudioUnitSetProperty (kAudioOutputUnitProperty_CurrentDevice) failed: %i "
      "(no device %u)",
      -1, id);
  return false;
}

bool AudioPlayer::SetOutputDevice(const std::string& key) {
  std::string error;
  TimedMutexGuard guard(transportLock_);
  if (!output_->SetDevice(key, &error)) {
    PLAYER_ERROR("AudioUnitSetProperty (kAudioOutputUnitProperty_CurrentDevice) failed: %i (%s)",
                 -1, error.c_str());
    return false;
  }
  device_ = key;
  return true;
}

// ---------------------------------------------------------------------------
// Accessors.

AudioDecoder* AudioPlayer::CurrentDecoder() const {
  TimedMutexGuard guard(queueLock_);
  if (DecoderStateData* state = state_.load()) return state->Decoder();
  return queue_.empty() ? nullptr : queue_.front().get();
}

KSFFile* AudioPlayer::RecordingFile() const {
  AudioDecoder* decoder = CurrentDecoder();
  return decoder != nullptr ? decoder->RecordingFile() : nullptr;
}

std::int64_t AudioPlayer::TotalFrames() const {
  TimedMutexGuard guard(queueLock_);
  return totalFrames_;
}

double AudioPlayer::Duration() const {
  TimedMutexGuard guard(queueLock_);
  return duration_;
}

std::int64_t AudioPlayer::SourceSize() const {
  TimedMutexGuard guard(queueLock_);
  return sourceSize_;
}

std::string AudioPlayer::FormatDescription() const {
  TimedMutexGuard guard(queueLock_);
  return formatDescription_;
}

std::string AudioPlayer::SourceName() const {
  TimedMutexGuard guard(queueLock_);
  return sourceName_;
}

double AudioPlayer::Rate() const {
  return graphFormat_.sampleRate;
}

std::int64_t AudioPlayer::FramesBuffered() const {
  return WriterFramesUsed();
}

bool AudioPlayer::SeekPending() const {
  DecoderStateData* state = state_.load();
  return state != nullptr && state->PendingSeek() != -1;
}

// ---------------------------------------------------------------------------
// Render thread.

int AudioPlayer::Render(AudioOutput::RenderFlags& flags, std::uint32_t frames,
                        std::uint32_t channelCount, float* const* channels) {
  // The epoch first: a seek whose epoch this cycle sees has published its
  // read position already (see HandlePendingSeek).
  const std::uint32_t epoch = seekEpoch_.load();
  cycleEpoch_.store(epoch);
  framesThisCycle_.store(0);
  flags = {};

  // A new read position from the writer (after a seek or a Stop).
  std::int64_t reset = readReset_.load();
  if (reset != -1) {
    framesRead_.store(reset);
    readReset_.compare_exchange_strong(reset, -1);
  }
  const std::int64_t read = framesRead_.load();
  std::int64_t available = framesWritten_.load() - read;
  // A write position that moved under us (a reset not yet taken): play
  // silence this cycle rather than frames from the wrong place.
  if (available < 0 || available > static_cast<std::int64_t>(kRingFrames)) available = 0;

  DecoderStateData* state = state_.load();
  const bool decodingFinished =
      state != nullptr && state->TestFlag(DecoderStateData::kDecodingFinished);

  if (read == 0 && silenceFrames_.load() == 0 && !firstRequestLogged_.exchange(true)) {
    events_.Push({RenderEvent::kFirstFramesRequested});
  }

  auto zero = [&](std::uint32_t from) {
    for (std::uint32_t c = 0; c < channelCount; ++c) {
      std::memset(channels[c] + from, 0, (frames - from) * sizeof(float));
    }
  };

  // What the ring holds while a seek is pending is from the old place;
  // until the first frames of the new place are in, there is nothing.
  const bool seeking = state != nullptr && (state->PendingSeek() != -1 || refilling_.load());
  if (available == 0 || seeking) {
    flags.outputIsSilence = true;
    zero(0);
    if (!decodingFinished && !seeking) silenceFrames_.fetch_add(frames);
    return 0;
  }

  const auto take = static_cast<std::uint32_t>(std::min<std::int64_t>(available, frames));
  const int status = ring_.Fetch(channels, take, read);
  if (status != CARingBuffer::kOk) {
    flags.outputIsSilence = true;
    zero(0);
    // A seek that moved the ring while we read is not a failure.
    if (seekEpoch_.load() != epoch || readReset_.load() != -1) return 0;
    events_.Push({RenderEvent::kFetchFailed, status, take, read, __PRETTY_FUNCTION__, __LINE__});
    WakeDecoderThread();
    return kRenderFetchFailed;
  }
  if (frames > 0) lastRenderMs_.store(ProcessClockMs());
  framesThisCycle_.store(take);
  framesRead_.store(read + take);
  flags.sourceFrames = take;

  if (take < frames) {
    events_.Push({RenderEvent::kInsufficientData, take, frames});
    zero(take);
    if (!decodingFinished) silenceFrames_.fetch_add(frames - take);
  }
  if (static_cast<std::int64_t>(kRingFrames) - (available - take) >= kStepFrames) {
    WakeDecoderThread();
  }
  return 0;
}

void AudioPlayer::WakeDecoderThread() {
  // A failed wake-up is only remembered here; the decoder thread, which
  // wakes by itself within kIdleWaitMs, logs it.
  if (const int error = semaphore_.SignalRealTime()) signalError_.store(error);
}

void AudioPlayer::RenderNotify(const AudioOutput::RenderFlags& /*flags*/,
                               std::uint32_t /*frames*/) {
  DecoderStateData* state = state_.load();
  if (state == nullptr) return;
  const std::uint32_t cycle = framesThisCycle_.load();
  if (cycle > 0 && !renderStartedThisPlay_.exchange(true)) {
    startedPending_ = true;
    WakeDecoderThread();
  }
  if (cycle > 0) {
    // Frames of a cycle that began before a seek belong to the old place:
    // the count is read before the epoch is compared, and a seek that
    // stores its new count in between makes the exchange fail.
    std::int64_t rendered = state->framesRendered.load();
    if (cycleEpoch_.load() == seekEpoch_.load()) {
      state->framesRendered.compare_exchange_strong(rendered, rendered + cycle);
    }
  }
  if (!state->TestFlag(DecoderStateData::kDecodingFinished)) return;
  const std::int64_t left = framesWritten_.load() - framesRead_.load();
  if (left > 0 && ProcessClockMs() - lastRenderMs_.load() < kFinishStallMs) return;
  if (!state->SetFlag(DecoderStateData::kRenderingFinished)) {
    finishedAtEnd_ = left <= 0;
    finishPending_ = true;
    WakeDecoderThread();
  }
}

// ---------------------------------------------------------------------------
// Decoder thread.

void* AudioPlayer::DecoderThreadEntry(void* self) {
  static_cast<AudioPlayer*>(self)->DecoderThreadMain();
  return nullptr;
}

void AudioPlayer::SetDecoderThreadImportance() {
  // First a better nice value for this thread; where that is not allowed,
  // the lowest real-time round-robin priority.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice - kDecoderNiceBoost) == 0) {
    return;
  }
  const int niceError = errno;
  logger_->Printf(0, "!!!Failed setpriority(%d): %i (%s)", nice - kDecoderNiceBoost, niceError,
                  ErrnoText(niceError).c_str());
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  const int status = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
  if (status == 0) return;
  logger_->Printf(0, "!!!Failed pthread_setschedparam(SCHED_RR): %i (%s)", status,
                  ErrnoText(status).c_str());
  PLAYER_ERROR("Couldn't set decoder thread importance");
}

void AudioPlayer::DecoderThreadMain() {
  pthread_setname_np(pthread_self(), "qeb-decoder");
  SetDecoderThreadImportance();
  while (running_.load()) {
    ServiceRenderSide();
    DecoderStateData* state = state_.load();
    if (state == nullptr) state = TakeQueuedDecoder();
    if (state != nullptr && running_.load()) PlayState(state);
    WaitForWork();
  }
  ServiceRenderSide();
}

DecoderStateData* AudioPlayer::TakeQueuedDecoder() {
  TimedMutexGuard guard(queueLock_);
  if (queue_.empty()) return nullptr;
  auto state = std::make_unique<DecoderStateData>(std::move(queue_.front()));
  queue_.pop_front();
  DecoderStateData* expected = nullptr;
  if (!state_.compare_exchange_strong(expected, state.get())) {
    PLAYER_ERROR("OSAtomicCompareAndSwapPtrBarrier failed");
    return nullptr;
  }
  ownedState_ = std::move(state);
  return ownedState_.get();
}

void AudioPlayer::PlayState(DecoderStateData* state) {
  AudioDecoder& decoder = *state->Decoder();
  const PcmFormat from = decoder.Format();
  const PcmFormat to = graphFormat_;
  if (!Converter::Supported(from, to)) {
    PLAYER_ERROR("AudioConverterNew failed: %i", -1);
    state->SetFlag(DecoderStateData::kDecodingFinished);
    return;
  }
  Converter converter(from, to);
  const std::uint32_t inFrames =
      converter.InputBytesFor(kStepFrames * to.bytesPerFrame) / from.bytesPerFrame;
  state->AllocateBuffers(inFrames);
  PcmBufferList output(to, kStepFrames);

  while (!state->TestFlag(DecoderStateData::kDecodingFinished) && running_.load()) {
    ServiceRenderSide();
    HandlePendingSeek(state, converter);
    if (state->TestFlag(DecoderStateData::kDecodingFinished)) break;
    if (static_cast<std::int64_t>(kRingFrames) - WriterFramesUsed() >= kStepFrames) {
      const std::int64_t before = decoder.FramePosition();
      const std::uint32_t n = converter.Fill(decoder, *state->Buffers(), output, kStepFrames);
      TakeAreaJumps(decoder);
      if (before == 0) decoder.DecodingStarted();
      if (n > 0) {
        // A seek or a Stop that came in while decoding makes these frames
        // stale; the next pass takes it up first.
        if (state->PendingSeek() != -1 || ringResetRequested_.load()) continue;
        const std::int64_t at = framesWritten_.load();
        const int status = ring_.Store(output, n, at);
        if (status != CARingBuffer::kOk) {
          PLAYER_ERROR("CARingBuffer::Store() failed: %i", status);
        }
        framesWritten_.store(at + n);
        if (refilling_.load()) {
          // Whatever the device took meanwhile was silence or the old place:
          // it goes, and the render side may take the new frames.
          ResetOutput();
          refilling_ = false;
        }
        continue;
      }
      if (state->PendingSeek() != -1) continue;
      if (refilling_.load()) {
        ResetOutput();
        refilling_ = false;
      }
      decoder.DecodingFinished();
      state->SetFlag(DecoderStateData::kDecodingFinished);
    }
    WaitForWork();
  }
  state->FreeBuffers();
}

bool AudioPlayer::HandlePendingSeek(DecoderStateData* state, Converter& converter) {
  const std::uint64_t ticket = state->SeekTicket();
  const std::int64_t pending = DecoderStateData::TicketFrame(ticket);
  if (pending == -1) return false;
  AudioDecoder& decoder = *state->Decoder();
  const std::int64_t result = decoder.JumpToFrame(pending);
  if (result != pending) {
    PLAYER_ERROR("Error seeking to frame %lld, result=%lld", static_cast<long long>(pending),
                 static_cast<long long>(result));
  }
  if (result != -1) {
    // The order matters to the render thread: the new ring positions, then
    // the epoch (cycles that began before it are not counted), then the
    // rendered count; the pending seek is cleared last, so that
    // PositionFrame never mixes old and new counters.
    RebaseRing(result);
    seekEpoch_.fetch_add(1);
    realSpeed_ = DecoderRealSpeed(decoder);
    {
      TimedMutexGuard guard(positionLock_);
      jumps_.clear();
      seekBase_ = result;
    }
    state->framesRendered.store(result);
    silenceFrames_ = 0;
    converter.Reset();
    // The device keeps playing what it holds of the old place until the
    // first frames of the new one are in the ring; then it drops it.
    refilling_ = true;
  }
  // A newer seek that came in meanwhile stays pending for the next pass.
  state->ClearSeek(ticket);
  return true;
}

void AudioPlayer::TakeAreaJumps(AudioDecoder& decoder) {
  AudioDecoder::AreaJump jump;
  while (decoder.TakeAreaJump(&jump)) {
    TimedMutexGuard guard(positionLock_);
    jumps_.push_back(jump);
  }
}

void AudioPlayer::RebaseRing(std::int64_t frame) {
  framesWritten_.store(frame);
  readReset_.store(frame);
}

std::int64_t AudioPlayer::WriterFramesUsed() const {
  // The render thread stores a new read position before it clears the
  // reset, so one of the two is always current.
  const std::int64_t read = framesRead_.load();
  const std::int64_t reset = readReset_.load();
  const std::int64_t used = framesWritten_.load() - (reset != -1 ? reset : read);
  return std::clamp<std::int64_t>(used, 0, kRingFrames);
}

void AudioPlayer::WaitForWork() {
  std::int64_t timeout = kIdleWaitMs;
  // While a stalled device may have to be declared finished, wake in time.
  DecoderStateData* state = state_.load();
  if (state != nullptr && state->Flags() == DecoderStateData::kDecodingFinished &&
      OutputIsRunning()) {
    const std::uint64_t since = std::max(lastRenderMs_.load(), playStartMs_.load());
    const std::uint64_t now = ProcessClockMs();
    const std::uint64_t due = since + kFinishStallMs;
    timeout =
        due > now ? std::min<std::int64_t>(timeout, static_cast<std::int64_t>(due - now) + 1) : 1;
  }
  semaphore_.TimedWait(timeout);
  ServiceRenderSide();
}

void AudioPlayer::ServiceRenderSide() {
  RenderEvent event;
  while (events_.Pop(&event)) {
    switch (event.code) {
      case RenderEvent::kFirstFramesRequested:
        logger_->Output(0, "First frames requested");
        break;
      case RenderEvent::kInsufficientData:
        logger_->Printf(0, "Ring buffer contained insufficient data: %d / %d",
                        static_cast<int>(event.a), static_cast<int>(event.b));
        break;
      case RenderEvent::kFetchFailed:
        logger_->Printf(0,
                        "!!!Error: [%s] (%s:%i): CARingBuffer::Fetch() failed: %d, requested %d "
                        "frames from %lld",
                        event.function, kSourceFile, event.line, static_cast<int>(event.a),
                        static_cast<int>(event.b), static_cast<long long>(event.c));
        break;
    }
  }
  if (const int error = signalError_.exchange(0)) Semaphore::ReportSignalFailure(error);
  if (const std::uint32_t dropped = events_.TakeDropped()) {
    logger_->Printf(0, "(%u more render lines not logged)", dropped);
  }

  if (ringResetRequested_.exchange(false)) RebaseRing(0);

  DecoderStateData* state = state_.load();
  if (state == nullptr) return;
  if (startedPending_.exchange(false)) {
    logger_->Output(0, "Rendering started");
    state->Decoder()->RenderingStarted();
  }
  if (finishPending_.load()) {
    FinishPlayback(state, "Rendering finished");
  } else if (state->Flags() == DecoderStateData::kDecodingFinished && OutputIsRunning()) {
    // The render notification sees a stall only while the device calls it;
    // a device that stopped calling is caught here.
    const std::uint64_t since = std::max(lastRenderMs_.load(), playStartMs_.load());
    if (ProcessClockMs() - since >= kFinishStallMs &&
        !state->SetFlag(DecoderStateData::kRenderingFinished)) {
      finishedAtEnd_ = WriterFramesUsed() == 0;
      finishPending_ = true;
      FinishPlayback(state, "Rendering finished: the output stalled");
    }
  }
}

void AudioPlayer::FinishPlayback(DecoderStateData* state, const char* why) {
  {
    TimedMutexGuard guard(transportLock_);
    // A Play that came in after the end was seen wins.
    if (!finishPending_.exchange(false)) return;
    logger_->Output(0, why);
    if (finishedAtEnd_.load()) {
      // The last frames are in the device; they are heard before it stops
      // (a device that does not report them played is given up on as one
      // that stalls).
      if (!output_->Drain(kFinishStallMs)) PLAYER_ERROR("AudioOutput::Drain failed");
      // Everything the decoder delivered was heard: the position is the
      // end, also where the tempo's frame count fell a little short of it,
      // unless decoding stopped short of the data's end (a read failed:
      // the position stays at what was heard). It is set before the output
      // stops, so that whoever sees playback stopped also sees the final
      // position.
      const double speed = realSpeed_.load();
      const std::int64_t base = seekBase_.load();
      const std::int64_t total = state->TotalFrames();
      const std::int64_t needed =
          base + static_cast<std::int64_t>(
                     std::ceil(static_cast<double>(total - base) / (speed > 0 ? speed : 1.0)));
      if (state->Decoder()->ReachedDataEnd() && state->framesRendered.load() < needed) {
        state->framesRendered.store(needed);
      }
    }
    StopLocked();
  }
  state->Decoder()->RenderingFinished();
}

double AudioPlayer::DecoderRealSpeed(const AudioDecoder& decoder) const {
  return decoder.GetRealSpeed();
}
