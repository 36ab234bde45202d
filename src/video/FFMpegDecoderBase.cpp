/*
 * Default decoder behaviour that accepts every frame without decoding it: opening only records the
 * picture size, reopening succeeds, no picture is ever near a frame and there is no overlay text.
 */
#include "video/FFMpegDecoderBase.h"

bool FFMpegDecoderBase::OpenStream(const VideoStreamDesc& /*desc*/, KSFFile* /*file*/, int width,
                                   int height) {
  width_ = width;
  height_ = height;
  return true;
}

bool FFMpegDecoderBase::ReopenStream(const VideoStreamDesc& /*desc*/) {
  return true;
}

bool FFMpegDecoderBase::PushFrame(std::int64_t /*frame*/, const VideoFrameHeader& /*header*/,
                                  const std::uint8_t* /*data*/, std::size_t /*size*/,
                                  bool /*decodeOnly*/) {
  return true;
}

bool FFMpegDecoderBase::HasFrameNear(std::int64_t /*frame*/) {
  return false;
}

std::string FFMpegDecoderBase::OverlayText() const {
  return {};
}
