#pragma once
// The header of one video frame record in the audio data, as the frame
// reader hands it to a stream's decoder.

#include <cstdint>

struct VideoFrameHeader {
  bool keyFrame = false;
  bool encrypted = false;
  std::uint8_t stream = 0;  // 0..7
  std::uint16_t value = 0;  // passed on to the decoder unchanged
};
