#pragma once
// Plays one decoder to an audio output. A decoder thread pulls PCM from the
// decoder in steps of 512 frames, de-interleaves it into the output's
// format and stores it in a ring buffer of 16384 frames; the output's
// real-time render callback takes it from there. Transport (play, stop,
// seek), position, volume and the output device are the interface to the
// document and the main window.
//
// Threads:
// - Main thread (or any one control thread): every public method. Play,
//   Stop, SetVolume and the device calls are serialised by the transport
//   lock; the decoder queue by the queue lock. Both are held only briefly.
// - Decoder thread (one per player, priority raised where the system
//   allows): decoding, seeking, and everything the render side asks for
//   that needs a lock or may allocate: log lines, the decoder's
//   rendering-started/-finished hooks, the Stop at the end of playback.
//   All four decoder hooks are called on this thread.
// - Render thread (the output's): Render and RenderNotify. They take no
//   lock and allocate nothing; they share counters with the other threads
//   through atomic operations only.
//
// Units: frames are sample frames of the decoder's output; positions are
// source frames (played frames converted through the tempo's real speed),
// seconds = frames / rate; times are milliseconds of ProcessClockMs.
//
// Seeks: from the request until the first frames of the new place are in
// the ring the output plays silence (not what the ring held of the old
// place); then the output drops what it still holds of the old place.
// End: when decoding has finished and the ring ran dry, the output plays
// out what it holds (Drain) and stops, and the position is the end; with
// frames left in the ring, a device that takes none for 2000 ms is given up
// on, the position staying at what was heard.
//
// Ownership: the player owns its output and every decoder given to it.
// Each player plays the first decoder it is given for its whole life; a
// decoder enqueued later waits (and replaces any other waiting one).

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Engine/CARingBuffer.h"
#include "Engine/DecoderStateData.h"
#include "KSFMacCommon/AudioDecoder.h"
#include "KSFMacCommon/PcmFormat.h"
#include "WinCommon/Semaphore.h"
#include "WinCommon/TimedMutex.h"
#include "platform/AudioOutput.h"

class CReleaseModeDebug;
class KSFFile;

class AudioPlayer : private AudioOutput::Client {
 public:
  static constexpr std::uint32_t kRingFrames = 16384;
  static constexpr std::uint32_t kStepFrames = 512;
  // Longest idle wait of the decoder thread.
  static constexpr std::int64_t kIdleWaitMs = 2000;
  // With decoding finished and frames still in the ring, playback counts
  // as finished this long after the last render call that took frames.
  static constexpr std::uint64_t kFinishStallMs = 2000;
  // Render's status when the ring could not give the frames it holds.
  static constexpr int kRenderFetchFailed = -36;
  // Decoder thread importance asked for (a nice value below the process's).
  static constexpr int kDecoderNiceBoost = 6;

  // Takes the output and makes it ready (Prepare). Throws
  // std::runtime_error "pthread_create failed" when the decoder thread
  // cannot start and "Failed to open playback device." when the output
  // cannot be prepared. Without a logger the process log is used.
  explicit AudioPlayer(std::unique_ptr<AudioOutput> output, CReleaseModeDebug* logger = nullptr);
  // Closes the output, stops the decoder thread, destroys every decoder.
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Queues an open decoder (destroying one still waiting). The first one
  // sets the output's rate and channels and becomes the player's decoder;
  // a later one must match them. False (the decoder is destroyed) when the
  // format does not match or the output refuses it.
  bool Enqueue(std::unique_ptr<AudioDecoder> decoder);

  // Starts the output (nothing when it runs already).
  void Play();
  // Stops the output, marks decoding and rendering finished and empties
  // the ring. The decoder stays where it had got to (up to a ring ahead of
  // what was heard): callers seek to PositionSeconds before the next Play.
  void Stop();
  bool IsPlaying() const;

  // Asks the decoder thread to continue from `frame` (0 … TotalFrames),
  // replacing a seek still pending. False without a decoder, for a decoder
  // that cannot seek, or for a frame out of range.
  bool SeekToFrameNumber(std::int64_t frame);
  // The frame min(TotalFrames, seconds × rate), at least 0.
  bool SeekToSeconds(double seconds);

  // The source frame being heard: the pending seek's frame while one is
  // pending; -1 before the decoder thread took the first decoder.
  std::int64_t PositionFrame() const;
  // PositionFrame / rate, or -1.
  double PositionSeconds() const;
  // The position for the counters: base + (rendered − base) × real speed
  // (rounded unless the speed is exactly 1), held within 0 … total.
  static std::int64_t PositionFromCounters(std::int64_t seekBase, std::int64_t rendered,
                                           double realSpeed, std::int64_t totalFrames);
  // A position counted from the played frames moved over the decoder's
  // area jumps (in order) that it has reached.
  static std::int64_t PositionAfterJumps(std::int64_t played,
                                         const std::vector<AudioDecoder::AreaJump>& jumps);

  // Linear output gain 0…1.
  bool SetVolume(float gain);

  // The output's devices (human names and ids). False when the list cannot
  // be had (logged).
  bool OutputDevices(std::vector<AudioOutput::Device>* devices,
                     AudioOutput::Direction direction = AudioOutput::Direction::kOutput) const;
  // Selects the device with this id of the device list; false (logged, the
  // device unchanged) when there is no such device or the output refuses.
  bool SetOutputDeviceID(std::uint32_t id);
  // The same by the device's key (AudioOutput::Device::key; empty: the
  // default device).
  bool SetOutputDevice(const std::string& key);

  // Accessors (main thread).
  AudioDecoder* CurrentDecoder() const;
  KSFFile* RecordingFile() const;
  std::int64_t TotalFrames() const;
  double Duration() const;  // seconds
  std::int64_t SourceSize() const;
  std::string FormatDescription() const;
  std::string SourceName() const;
  bool HasPlayed() const { return hasPlayed_.load(); }
  // Seconds at the last Stop while playing; -1 when there was no decoder.
  double StopPosition() const { return stopPosition_.load(); }
  double Rate() const;
  double RealSpeed() const { return realSpeed_.load(); }
  // Frames of silence played while decoding was not finished (under-runs).
  std::int64_t SilenceFrames() const { return silenceFrames_.load(); }
  // Time of the last render call that took frames from the ring (0: none
  // since the last Stop).
  std::uint64_t LastRenderTimeMs() const { return lastRenderMs_.load(); }
  // Frames decoded but not yet rendered.
  std::int64_t FramesBuffered() const;
  // Whether a seek waits for the decoder thread.
  bool SeekPending() const;
  AudioOutput& Output() const { return *output_; }
  const ChannelLayout& Layout() const { return layout_; }

 private:
  // One line the render thread wants logged (a plain record: no text is
  // built on the render thread).
  struct RenderEvent {
    enum Code : std::uint32_t { kFirstFramesRequested, kInsufficientData, kFetchFailed };
    Code code = kFirstFramesRequested;
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::int64_t c = 0;
    const char* function = nullptr;
    int line = 0;
  };
  // Single-producer (render thread), single-consumer (decoder thread) queue
  // of render events; a full queue drops and counts.
  class RenderEvents {
   public:
    static constexpr std::uint32_t kSize = 64;
    void Push(const RenderEvent& event);
    bool Pop(RenderEvent* event);
    std::uint32_t TakeDropped() { return dropped_.exchange(0); }

   private:
    RenderEvent slots_[kSize];
    std::atomic<std::uint32_t> head_{0};  // next to read
    std::atomic<std::uint32_t> tail_{0};  // next to write
    std::atomic<std::uint32_t> dropped_{0};
  };
  class Converter;

  // AudioOutput::Client (render thread).
  int Render(AudioOutput::RenderFlags& flags, std::uint32_t frames, std::uint32_t channelCount,
             float* const* channels) override;
  void RenderNotify(const AudioOutput::RenderFlags& flags, std::uint32_t frames) override;
  // Wakes the decoder thread without logging (render thread).
  void WakeDecoderThread();

  // The output, in the terms of the player.
  bool OpenOutput();
  bool CloseOutput();
  bool StartOutput();
  bool StopOutput();
  bool OutputIsRunning() const;
  bool ResetOutput();
  double GetOutputLatency() const;
  bool SetOutputFormat(double rate, std::uint32_t channels);

  // Decoder thread.
  static void* DecoderThreadEntry(void* self);
  void DecoderThreadMain();
  void SetDecoderThreadImportance();
  DecoderStateData* TakeQueuedDecoder();
  void PlayState(DecoderStateData* state);
  bool HandlePendingSeek(DecoderStateData* state, Converter& converter);
  // Moves the decoder's area jumps into the position's list.
  void TakeAreaJumps(AudioDecoder& decoder);
  // Logs, hooks and the end-of-playback Stop that the render side asked
  // for; the stall rule; the ring reset that Stop asked for.
  void ServiceRenderSide();
  void WaitForWork();
  // Sets the ring's write position and has the render thread take the
  // same read position (decoder thread).
  void RebaseRing(std::int64_t frame);
  // Frames in the ring as the writer sees them.
  std::int64_t WriterFramesUsed() const;
  void FinishPlayback(DecoderStateData* state, const char* why);
  void StopLocked();
  double DecoderRealSpeed(const AudioDecoder& decoder) const;

  CReleaseModeDebug* logger_;
  std::unique_ptr<AudioOutput> output_;

  PcmFormat graphFormat_;
  ChannelLayout layout_;
  std::string device_;

  mutable TimedMutex queueLock_;  // the decoder queue and what Enqueue records
  std::deque<std::unique_ptr<AudioDecoder>> queue_;
  std::atomic<DecoderStateData*> state_{nullptr};
  std::unique_ptr<DecoderStateData> ownedState_;  // what state_ points at

  mutable TimedMutex transportLock_;
  CARingBuffer ring_;
  Semaphore semaphore_;
  pthread_t thread_{};
  bool threadStarted_ = false;
  std::atomic<bool> running_{true};

  std::atomic<double> realSpeed_{1.0};
  std::atomic<std::int64_t> seekBase_{0};
  // The decoder's area jumps since the last seek, in order: the position
  // passes over each when the output reaches it (see PositionAfterJumps).
  // Decoder thread writes, position readers read, under positionLock_.
  mutable TimedMutex positionLock_;
  std::vector<AudioDecoder::AreaJump> jumps_;
  std::atomic<std::uint32_t> seekEpoch_{0};

  // Ring positions. The decoder thread owns framesWritten_, the render
  // thread framesRead_; a new read position travels in readReset_.
  std::atomic<std::int64_t> framesWritten_{0};
  std::atomic<std::int64_t> framesRead_{0};
  std::atomic<std::int64_t> readReset_{-1};
  std::atomic<bool> ringResetRequested_{false};
  std::atomic<bool> refilling_{false};  // a seek landed; its first frames are not stored yet
  std::atomic<std::int64_t> silenceFrames_{0};

  // Render thread's cycle records.
  std::atomic<std::uint32_t> framesThisCycle_{0};
  std::atomic<std::uint32_t> cycleEpoch_{0};
  std::atomic<std::uint64_t> lastRenderMs_{0};
  std::atomic<bool> firstRequestLogged_{false};
  std::atomic<bool> renderStartedThisPlay_{false};
  std::atomic<bool> startedPending_{false};
  std::atomic<bool> finishPending_{false};
  std::atomic<bool> finishedAtEnd_{false};  // the ring ran dry, nothing was left unheard
  RenderEvents events_;
  std::atomic<int> signalError_{0};  // a wake-up the render thread could not give

  std::atomic<bool> hasPlayed_{false};
  std::atomic<double> stopPosition_{0.0};
  std::atomic<std::uint64_t> playStartMs_{0};

  // What Enqueue recorded (queue lock).
  std::int64_t sourceSize_ = 0;
  std::int64_t totalFrames_ = 0;
  double duration_ = 0;
  std::string formatDescription_;
  std::string sourceName_;
};
