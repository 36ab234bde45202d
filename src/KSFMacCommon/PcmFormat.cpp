#include "KSFMacCommon/PcmFormat.h"

PcmFormat PcmFormat::Float32(double rate, std::uint32_t channels) {
  PcmFormat f;
  f.sampleRate = rate;
  f.formatCode = kLinearPcm;
  f.formatFlags = kFlagFloat;
  f.bytesPerPacket = 4 * channels;
  f.framesPerPacket = 1;
  f.bytesPerFrame = 4 * channels;
  f.channelsPerFrame = channels;
  f.bitsPerChannel = 32;
  return f;
}

PcmBufferList::PcmBufferList(const PcmFormat& format, std::uint32_t capacityFrames)
    : capacityFrames_(capacityFrames) {
  const bool split = format.IsNonInterleaved();
  const std::uint32_t buffers = split ? format.channelsPerFrame : 1;
  const std::uint32_t channelsEach = split ? 1 : format.channelsPerFrame;
  capacityBytes_ = capacityFrames * format.bytesPerFrame;
  const std::size_t floats = (capacityBytes_ + sizeof(float) - 1) / sizeof(float);
  for (std::uint32_t i = 0; i < buffers; ++i) {
    storage_.emplace_back(new float[floats]());
    buffers_.push_back({channelsEach, capacityBytes_, storage_.back().get()});
  }
}

void PcmBufferList::ClearSizes() {
  for (PcmBuffer& b : buffers_) b.dataSize = 0;
}
