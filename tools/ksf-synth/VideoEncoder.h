#pragma once
// Codes test-card pictures with libavcodec, one whole picture per packet, as
// the recorder stores them in its video frame records: MPEG-4 part 2 or
// H.264 (libx264), no B-frames, no scene-cut key frames, a key frame every
// keyInterval pictures (and only there). Stream headers (VOL, SPS/PPS) are
// repeated in every key frame so that each key frame decodes on its own
// (unless repeatHeaders is false: then only the descriptor's codec data
// holds them); CodecData() gives the same headers as a global-header
// encoder emits them.
//
// One thread at a time; each object owns its codec context.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ksf-synth/TestCard.h"

class VideoEncoder {
 public:
  enum class Codec { kMpeg4, kH264 };
  struct Settings {
    Codec codec = Codec::kMpeg4;
    int width = 160;
    int height = 120;
    int fps = 1;
    int keyInterval = 10;       // pictures from one key frame to the next
    bool repeatHeaders = true;  // stream headers in every key frame
  };
  struct Packet {
    std::vector<std::uint8_t> bytes;
    bool key = false;
  };

  // Throws std::runtime_error when the codec is missing or will not open
  // with these settings.
  explicit VideoEncoder(const Settings& settings);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // The FourCC the player knows the codec by ("XVID", "H264"), first
  // character in the lowest byte, and the codec's descriptive name.
  static std::uint32_t FourCC(Codec codec);
  static std::string CodecName(Codec codec);

  // The stream headers of these settings (empty if the codec has none).
  static std::vector<std::uint8_t> CodecData(const Settings& settings);

  // Codes picture number `frame` (pictures are numbered from 0, one call
  // per picture, in order). Throws std::runtime_error when the codec fails
  // or holds the picture back.
  Packet Encode(const TestCard::Picture& picture, std::int64_t frame);

 private:
  struct Context;
  Settings settings_;
  std::unique_ptr<Context> context_;
};
