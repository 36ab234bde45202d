/*
 * Creates the stream's FFmpeg decoder and hands it to the base class, then passes each picture
 * request to it when the held decoder is of that type.
 */
#include "video/VideoDataMac.h"

#include <memory>

#include "KSFCore/container/KSFFile.h"
#include "video/FFMpegDecoderMac.h"

bool VideoDataMac::CreateDecoder(const VideoStreamDesc& desc, int width, int height) {
  auto decoder = std::make_unique<FFMpegDecoderMac>(StreamIndex(),
                                                    File() != nullptr ? File()->Logger() : nullptr);
  FFMpegDecoderMac* mac = decoder.get();
  decoder_ = std::move(decoder);
  return mac->OpenStream(desc, File(), width, height);
}

FFMpegDecoderMac* VideoDataMac::MacDecoder() const {
  // dynamic_cast yields null both when there is no decoder and when it is of another type.
  return dynamic_cast<FFMpegDecoderMac*>(Decoder());
}

PictureRef VideoDataMac::PictureAt(std::int64_t frame) {
  FFMpegDecoderMac* decoder = MacDecoder();
  return decoder != nullptr ? decoder->PictureAt(frame) : nullptr;
}
