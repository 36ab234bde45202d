#pragma once
// The Speex side of an open recording: the header parsed from the format
// record's extra bytes and, per channel index, a decoder state and a bit
// buffer. Set up by the file analysis (without decoders) and again by every
// seek of the decoder (with them, so that decoding starts afresh).
// Used on one thread at a time (the analysis, then the decoder thread).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <speex/speex.h>

class COneErrInfo;

class SpeexInfo {
 public:
  static constexpr int kMaxChannels = 32;
  // Frames per packet beyond this are refused: they would only come from a
  // damaged header and would size every channel buffer.
  static constexpr int kMaxFramesPerPacket = 64;

  SpeexInfo() = default;
  ~SpeexInfo();
  SpeexInfo(const SpeexInfo&) = delete;
  SpeexInfo& operator=(const SpeexInfo&) = delete;

  // formatRecord is the file's WAVE format record; its extra bytes hold the
  // Speex header from their third byte on. Fails with the record filled.
  bool SetUp(const std::uint8_t* formatRecord, std::size_t recordSize, int channelCount,
             bool createDecoders, COneErrInfo& err);
  // Destroys every decoder state and bit buffer (keeps the header values).
  void Release();

  // Decoder and bit buffer of a channel index (null before SetUp with decoders).
  void* Decoder(int channel) const { return decoders_[static_cast<std::size_t>(channel)]; }
  SpeexBits* Bits(int channel) {
    return bitsReady_[static_cast<std::size_t>(channel)] ? &bits_[static_cast<std::size_t>(channel)]
                                                         : nullptr;
  }

  int OutputRate() const { return outputRate_; }
  int OutputChannels() const { return 1; }
  int FrameSize() const { return frameSize_; }  // samples per Speex frame
  int FramesPerPacket() const { return framesPerPacket_; }
  // Output samples one audio frame of the file decodes to.
  int SamplesPerPacket() const { return frameSize_ * framesPerPacket_; }
  int HeaderChannels() const { return headerChannels_; }
  int HeaderRate() const { return headerRate_; }
  int HeaderBitRate() const { return headerBitRate_; }
  int Mode() const { return mode_; }
  // The line the set-up logs.
  const std::string& Description() const { return description_; }

 private:
  std::array<void*, kMaxChannels> decoders_{};
  std::array<SpeexBits, kMaxChannels> bits_{};
  std::array<bool, kMaxChannels> bitsReady_{};
  int outputRate_ = 0;
  int frameSize_ = 0;
  int framesPerPacket_ = 0;
  int headerChannels_ = 0;
  int headerRate_ = 0;
  int headerBitRate_ = 0;
  int mode_ = 0;
  std::string description_;
};
