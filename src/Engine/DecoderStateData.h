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

class HTTPInputSource;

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

  // For a decoder that reads a remote recording (any thread): a read that
  // waits for data gives up at once (a seek came), or every read ends and
  // the transfers stop (the player is torn down). Nothing for local files.
  void AbortSourceRead();
  void StopSource();

  // The buffer list ReadFrames fills, sized for `frames` frames of the
  // decoder's format (decoder thread).
  void AllocateBuffers(std::uint32_t frames);
  void FreeBuffers();
  PcmBufferList* Buffers() const { return buffers_.get(); }
  std::uint32_t BufferCapacityFrames() const { return bufferFrames_; }

  // The decoder's FrameCount when the state was made.
  std::int64_t TotalFrames() const { return totalFrames_; }

  std::atomic<std::int64_t> framesRendered{0};

  // The pending seek. A request carries a serial number with its frame in
  // one atomic word, so that the decoder thread, when it clears the seek it
  // has done, never clears a newer request for the same frame.
  static constexpr int kSeekFrameBits = 48;
  // Asks for a seek to frame (0 … 2^48 − 2), replacing any pending one.
  void RequestSeek(std::int64_t frame);
  // The pending seek's frame, or -1.
  std::int64_t PendingSeek() const { return TicketFrame(seek_.load()); }
  // Decoder thread: the pending request as a ticket, and its frame (-1:
  // none); then ClearSeek(ticket) once it is done, which fails (and leaves
  // the newer request pending) when another request came meanwhile.
  std::uint64_t SeekTicket() const { return seek_.load(); }
  static std::int64_t TicketFrame(std::uint64_t ticket);
  bool ClearSeek(std::uint64_t ticket);

  std::uint32_t Flags() const { return flags_.load(); }
  bool TestFlag(std::uint32_t bit) const { return (flags_.load() & bit) != 0; }
  // Set and clear answer whether the bit was set before.
  bool SetFlag(std::uint32_t bits) { return (flags_.fetch_or(bits) & bits) != 0; }
  bool ClearFlag(std::uint32_t bits) { return (flags_.fetch_and(~bits) & bits) != 0; }

 private:
  HTTPInputSource* RemoteSource() const;

  std::unique_ptr<AudioDecoder> decoder_;
  std::unique_ptr<PcmBufferList> buffers_;
  std::uint32_t bufferFrames_ = 0;
  std::int64_t totalFrames_ = 0;
  std::atomic<std::uint32_t> flags_{0};
  std::atomic<std::uint64_t> seek_{kNoSeek};

  static constexpr std::uint64_t kFrameMask = (std::uint64_t{1} << kSeekFrameBits) - 1;
  static constexpr std::uint64_t kNoSeek = kFrameMask;  // serial 0, no frame
};
