#pragma once
// The frame store of one video stream on this desktop: the FFmpeg decoder
// (FFMpegDecoderMac) is created with the store, and the window's request
// for the picture at the playing position goes to it.
//
// Threads: as VideoData; PictureAt on the main thread.

#include <cstdint>

#include "KSFCore/frames/VideoData.h"
#include "video/RgbPicture.h"

class FFMpegDecoderMac;

class VideoDataMac : public VideoData {
 public:
  using VideoData::VideoData;

  // Creates the stream's FFMpegDecoderMac and opens it for desc; false when
  // the decoder cannot decode the stream (it then shows why).
  bool CreateDecoder(const VideoStreamDesc& desc, int width, int height) override;

  // The decoder's picture for position frame `frame`; null without a
  // decoder or when nothing new is to be shown.
  PictureRef PictureAt(std::int64_t frame);

  // The stream's decoder; null before set-up.
  FFMpegDecoderMac* MacDecoder() const;
};
