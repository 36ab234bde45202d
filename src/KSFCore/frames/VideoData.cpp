/*
 * Keeps a stream's frame mark, count and set-up state and passes pictures and seek events on to
 * decoder_, which only a subclass creates; with no decoder, only the bookkeeping runs.
 */
#include "KSFCore/frames/VideoData.h"

bool VideoData::CreateDecoder(const VideoStreamDesc& /*desc*/, int /*width*/, int /*height*/) {
  return true;
}

void VideoData::UpdateFormat(const VideoStreamDesc& desc) {
  if (!decoder_) return;
  currentFormat_ = desc;
  decoder_->ReopenStream(desc);
}

void VideoData::SetUpStream(const VideoStreamDesc& desc, int width, int height) {
  setUp_ = true;
  // The old decoder is released before CreateDecoder so that an override can build a fresh one;
  // its result is not checked here.
  decoder_.reset();
  firstFormat_ = desc;
  currentFormat_ = desc;
  CreateDecoder(desc, width, height);
}

void VideoData::PushFrame(std::int64_t sampleCounter, const VideoFrameHeader& header,
                          const std::uint8_t* picture, std::size_t size, bool notShown) {
  // With no mark (-1) the count restarts at 1, otherwise it grows by one per picture.
  framesSinceMark_ = frameMark_ == -1 ? 1 : framesSinceMark_ + 1;
  if (decoder_) decoder_->PushFrame(sampleCounter, header, picture, size, notShown);
}

void VideoData::Reposition(bool enabled, std::int64_t sampleCounter) {
  if (!enabled) {
    frameMark_ = -1;
    framesSinceMark_ = 0;
    setUp_ = false;
    if (decoder_) decoder_->Flush();
  }
  // When a decoder exists, the mark becomes the position reached and the count restarts, for
  // enabled and disabled streams alike.
  if (decoder_) {
    frameMark_ = sampleCounter;
    framesSinceMark_ = 0;
    decoder_->Flush();
  }
}

void VideoData::ResumeAfterJump() {
  if (decoder_) decoder_->SkipToKeyFrame();
}

void VideoData::DropPictures() {
  if (decoder_) decoder_->DropPictures();
}
