#include "Engine/DecoderStateData.h"

DecoderStateData::DecoderStateData(std::unique_ptr<AudioDecoder> decoder)
    : decoder_(std::move(decoder)), totalFrames_(decoder_ ? decoder_->FrameCount() : 0) {}

DecoderStateData::~DecoderStateData() {
  // A remote byte source would be told to stop its transfers here first;
  // the local sources have nothing running.
  FreeBuffers();
  decoder_.reset();
}

void DecoderStateData::AllocateBuffers(std::uint32_t frames) {
  buffers_ = std::make_unique<PcmBufferList>(decoder_->Format(), frames);
  bufferFrames_ = frames;
}

void DecoderStateData::FreeBuffers() {
  buffers_.reset();
  bufferFrames_ = 0;
}
