#pragma once
// What the player keeps about the decoder it plays: the decoder itself
// (owned), the decoder-side PCM buffer list, and the counters shared by the
// main thread, the decoder thread and the render thread.
//
// Threads: Decoder() and the buffer list belong to the decoder thread
// (the main thread only reads the decoder's own thread-safe accessors).
// The atomic members may be read and changed from any thread, the render
// thread included; all use full barriers.
//
// Units: frames of the decoder's output (frames rendered counts played
// frames from the last seek's base; see AudioPlayer::PositionFrame).

#include <atomic>
#include <cstdint>
#include <memory>

#include "KSFMacCommon/AudioDecoder.h"
#include "KSFMacCommon/PcmFormat.h"

class DecoderStateData {
 public:
  // Flag bits.
  static constexpr std::uint32_t kDecodingFinished = 1u << 0;
  static constexpr std::uint32_t kRenderingFinished = 1u << 1;

  explicit DecoderStateData(std::unique_ptr<AudioDecoder> decoder);
  // Releases the decoder and the buffer list.
  ~DecoderStateData();
  DecoderStateData(const DecoderStateData&) = delete;
  DecoderStateData& operator=(const DecoderStateData&) = delete;

  AudioDecoder* Decoder() const { return decoder_.get(); }

  // The buffer list ReadFrames fills, sized for `frames` frames of the
  // decoder's format (decoder thread).
  void AllocateBuffers(std::uint32_t frames);
  void FreeBuffers();
  PcmBufferList* Buffers() const { return buffers_.get(); }
  std::uint32_t BufferCapacityFrames() const { return bufferFrames_; }

  // The decoder's FrameCount when the state was made.
  std::int64_t TotalFrames() const { return totalFrames_; }

  std::atomic<std::int64_t> framesRendered{0};
  std::atomic<std::int64_t> pendingSeekFrame{-1};  // -1: none

  std::uint32_t Flags() const { return flags_.load(); }
  bool TestFlag(std::uint32_t bit) const { return (flags_.load() & bit) != 0; }
  // Set and clear answer whether the bit was set before.
  bool SetFlag(std::uint32_t bits) { return (flags_.fetch_or(bits) & bits) != 0; }
  bool ClearFlag(std::uint32_t bits) { return (flags_.fetch_and(~bits) & bits) != 0; }

 private:
  std::unique_ptr<AudioDecoder> decoder_;
  std::unique_ptr<PcmBufferList> buffers_;
  std::uint32_t bufferFrames_ = 0;
  std::int64_t totalFrames_ = 0;
  std::atomic<std::uint32_t> flags_{0};
};
