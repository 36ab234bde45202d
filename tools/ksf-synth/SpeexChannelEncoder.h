#pragma once
// Codes one recorded channel with Speex the way the recorder does: constant
// bit rate, a fixed number of Speex frames per packet, every packet padded
// with zero bytes to the format's block alignment, so that each channel
// contributes exactly one block to every audio frame of a recording.
//
// Units: samples are 16-bit mono at SampleRate() (8000 Hz narrowband, 16000
// Hz wideband); BlockAlign() is bytes per packet of one channel;
// BytesPerSecond() is one channel's coded bytes per second.
//
// The object only holds settings; every Encode call uses a fresh Speex
// state, so any thread may use its own object.

#include <cstddef>
#include <cstdint>
#include <vector>

class SpeexChannelEncoder {
 public:
  enum class Band { kNarrow, kWide };
  struct Settings {
    Band band = Band::kNarrow;
    int quality = 8;          // 0..10
    int framesPerPacket = 1;  // 1..kMaxFramesPerPacket
  };
  static constexpr int kMaxQuality = 10;
  static constexpr int kMaxFramesPerPacket = 10;

  // Throws std::invalid_argument for settings outside the ranges above.
  explicit SpeexChannelEncoder(const Settings& settings);

  const Settings& GetSettings() const { return settings_; }
  int ModeId() const;  // 0 narrowband, 1 wideband
  int SampleRate() const { return sampleRate_; }
  int FrameSize() const { return frameSize_; }  // samples per Speex frame
  int SamplesPerPacket() const { return frameSize_ * settings_.framesPerPacket; }
  std::uint32_t BitRate() const { return bitRate_; }  // bits per second of the mode and quality
  std::size_t BlockAlign() const { return blockAlign_; }
  std::uint32_t BytesPerSecond() const;
  // Seconds of sound in one packet.
  double PacketSeconds() const { return double(SamplesPerPacket()) / sampleRate_; }

  // The Speex header of this coding (speex_header_to_packet), one channel,
  // constant bit rate, frames per packet as set.
  std::vector<std::uint8_t> HeaderPacket() const;

  // Codes samples into ceil(samples / SamplesPerPacket()) packets of
  // BlockAlign() bytes each, back to back; the last packet is completed
  // with silence. Throws std::runtime_error if Speex ever produced a packet
  // larger than the block alignment (it does not at constant bit rate).
  std::vector<std::uint8_t> Encode(const std::vector<std::int16_t>& samples) const;

 private:
  Settings settings_;
  int sampleRate_ = 0;
  int frameSize_ = 0;
  std::uint32_t bitRate_ = 0;
  std::size_t blockAlign_ = 0;
};
