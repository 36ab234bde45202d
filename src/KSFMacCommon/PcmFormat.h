#pragma once
// The linear-PCM conventions of the audio engine: a format description, a
// channel layout record, and buffer lists with their allocator.

#include <cstdint>
#include <memory>
#include <vector>

struct PcmFormat {
  // Format codes: four characters packed big-endian.
  static constexpr std::uint32_t kLinearPcm = 0x6C70636D;  // 'lpcm'
  static constexpr std::uint32_t kSpeexInContainer = 0x465A5370;  // 'FZSp'
  // Flags.
  static constexpr std::uint32_t kFlagFloat = 1;
  static constexpr std::uint32_t kFlagPacked = 8;
  static constexpr std::uint32_t kFlagNonInterleaved = 32;

  double sampleRate = 0;  // Hz
  std::uint32_t formatCode = 0;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;

  bool IsNonInterleaved() const { return (formatFlags & kFlagNonInterleaved) != 0; }
  // Native-endian 32-bit float, interleaved: what the decoder delivers.
  static PcmFormat Float32(double rate, std::uint32_t channels);
  bool operator==(const PcmFormat&) const = default;
};

struct ChannelLayout {
  static constexpr std::uint32_t kMono = 100u * 65536u + 1u;    // 6553601
  static constexpr std::uint32_t kStereo = 101u * 65536u + 2u;  // 6619138

  std::uint32_t layoutTag = 0;
  std::uint32_t channelBitmap = 0;
  std::uint32_t channelDescriptions = 0;
  std::uint8_t description[20] = {};
};

// One buffer of a list: interleaved channels, the bytes in use and the data.
struct PcmBuffer {
  std::uint32_t channels = 0;
  std::uint32_t dataSize = 0;  // bytes in use
  float* data = nullptr;
};

// A list of buffers with the memory behind them. Allocated at set-up, never
// on the real-time thread.
class PcmBufferList {
 public:
  // One interleaved buffer, or one single-channel buffer per channel for a
  // non-interleaved format; each zero-filled, capacity frames long, its data
  // size set to that length.
  PcmBufferList(const PcmFormat& format, std::uint32_t capacityFrames);

  std::size_t Count() const { return buffers_.size(); }
  PcmBuffer& operator[](std::size_t i) { return buffers_[i]; }
  const PcmBuffer& operator[](std::size_t i) const { return buffers_[i]; }
  // Bytes each buffer can hold.
  std::uint32_t CapacityBytes() const { return capacityBytes_; }
  std::uint32_t CapacityFrames() const { return capacityFrames_; }
  void ClearSizes();

 private:
  std::vector<PcmBuffer> buffers_;
  std::vector<std::unique_ptr<float[]>> storage_;
  std::uint32_t capacityBytes_ = 0;
  std::uint32_t capacityFrames_ = 0;
};
