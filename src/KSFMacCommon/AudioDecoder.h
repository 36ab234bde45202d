#pragma once
// The abstract source of PCM audio that the player pulls from. A decoder
// owns its byte source, describes the PCM it delivers (32-bit float,
// interleaved) and the coded format of the source, and carries what the
// player needs while playing: channel gains, meter levels, the pending skip
// over an area that must not be heard, and the open recording file.
//
// Threads: ReadFrames and JumpToFrame run on the player's decoder thread;
// SetChannelGains, TakeLevels and the skip range may be called from the
// main thread (implementations lock around them). Hooks are called by the
// player on its decoder thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KSFMacCommon/PcmFormat.h"

class COneErrInfo;
class DataSource;
class KSFFile;

class AudioDecoder {
 public:
  static constexpr int kMaxChannels = 32;
  using Hook = void (*)(void* context, AudioDecoder* decoder);

  // Takes ownership of source (may be null).
  explicit AudioDecoder(std::unique_ptr<DataSource> source);
  virtual ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  virtual bool OpenDecoder(COneErrInfo* err) = 0;
  virtual bool CloseDecoder() = 0;
  virtual bool IsDecoderOpen() const = 0;
  // A short human text for the coded format.
  virtual std::string CreateSourceFormatDescription() const;
  // Fills the list's buffers from their start (each data size set to the
  // bytes written) with up to `frames` frames; 0 means end of data.
  virtual std::uint32_t ReadFrames(PcmBufferList& list, std::uint32_t frames) = 0;
  virtual std::int64_t FrameCount() const = 0;
  // The frame the next ReadFrames delivers.
  virtual std::int64_t FramePosition() const = 0;
  virtual bool CanSeek() const { return false; }
  // Returns the frame reached, or -1.
  virtual std::int64_t JumpToFrame(std::int64_t /*frame*/) { return -1; }
  virtual KSFFile* RecordingFile() const { return nullptr; }
  // The exact time ratio of the played stream to the source (1.0 unless a
  // tempo change is in force); the player converts positions with it.
  virtual double GetRealSpeed() const { return 1.0; }
  virtual bool TakeLevels(float levels[kMaxChannels], std::int64_t upToFrame, bool consume);
  virtual bool SetChannelGains(const float gains[kMaxChannels]);
  // from = -1.0 when no skip is pending.
  virtual void GetSkipRange(double* from, double* to) const;
  virtual void SetSkipRange(double from, double to);

  // A jump the decoder made over an area that must not be heard, in source
  // frames: the frames it delivered continue seamlessly from `from` with
  // those of `to`. `from` counts as the position does, every earlier jump
  // included. The player moves its position from `from` to `to` when the
  // output reaches the jump, so nothing is flushed and nothing repeated.
  struct AreaJump {
    std::int64_t from = 0;
    std::int64_t to = 0;
  };
  // Whether decoding that ended (ReadFrames answered 0) reached the end of
  // the source's data, rather than stopping short of it at a read that
  // failed (decoder thread).
  virtual bool ReachedDataEnd() const { return true; }

  // The next jump made since the last call (decoder thread); false when
  // there is none. A seek (JumpToFrame) forgets jumps not yet taken.
  virtual bool TakeAreaJump(AreaJump* /*jump*/) { return false; }

  const PcmFormat& Format() const { return format_; }
  const ChannelLayout& Layout() const { return layout_; }
  const PcmFormat& SourceFormat() const { return sourceFormat_; }
  DataSource* Source() const { return source_.get(); }
  // Gives the source back to the caller; the decoder no longer owns it.
  std::unique_ptr<DataSource> DetachSource();

  void SetDecodingStartedHook(Hook hook, void* context) { decodingStarted_ = {hook, context}; }
  void SetDecodingFinishedHook(Hook hook, void* context) { decodingFinished_ = {hook, context}; }
  void SetRenderingStartedHook(Hook hook, void* context) { renderingStarted_ = {hook, context}; }
  void SetRenderingFinishedHook(Hook hook, void* context) { renderingFinished_ = {hook, context}; }
  // Called by the player; a hook without a function is skipped.
  void DecodingStarted() { decodingStarted_.Call(this); }
  void DecodingFinished() { decodingFinished_.Call(this); }
  void RenderingStarted() { renderingStarted_.Call(this); }
  void RenderingFinished() { renderingFinished_.Call(this); }

 protected:
  PcmFormat format_;
  ChannelLayout layout_;
  PcmFormat sourceFormat_;

 private:
  struct HookSlot {
    Hook function = nullptr;
    void* context = nullptr;
    void Call(AudioDecoder* decoder) const {
      if (function != nullptr) function(context, decoder);
    }
  };

  std::unique_ptr<DataSource> source_;
  HookSlot decodingStarted_;
  HookSlot decodingFinished_;
  HookSlot renderingStarted_;
  HookSlot renderingFinished_;
};
