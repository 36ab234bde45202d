#include "Engine/DecoderStateData.h"

#include "KSFMacCommon/HTTPInputSource.h"

DecoderStateData::DecoderStateData(std::unique_ptr<AudioDecoder> decoder)
    : decoder_(std::move(decoder)), totalFrames_(decoder_ ? decoder_->FrameCount() : 0) {}

DecoderStateData::~DecoderStateData() {
  // A remote source stops its transfers first; the local ones have nothing
  // running.
  StopSource();
  FreeBuffers();
  decoder_.reset();
}

HTTPInputSource* DecoderStateData::RemoteSource() const {
  return decoder_ ? dynamic_cast<HTTPInputSource*>(decoder_->Source()) : nullptr;
}

void DecoderStateData::AbortSourceRead() {
  if (HTTPInputSource* remote = RemoteSource()) remote->Abort();
}

void DecoderStateData::StopSource() {
  if (HTTPInputSource* remote = RemoteSource()) remote->Stop();
}

void DecoderStateData::AllocateBuffers(std::uint32_t frames) {
  buffers_ = std::make_unique<PcmBufferList>(decoder_->Format(), frames);
  bufferFrames_ = frames;
}

void DecoderStateData::FreeBuffers() {
  buffers_.reset();
  bufferFrames_ = 0;
}

void DecoderStateData::RequestSeek(std::int64_t frame) {
  std::uint64_t old = seek_.load();
  for (;;) {
    const std::uint64_t serial = (old >> kSeekFrameBits) + 1;
    const std::uint64_t word =
        (serial << kSeekFrameBits) | (static_cast<std::uint64_t>(frame) & kFrameMask);
    if (seek_.compare_exchange_weak(old, word)) return;
  }
}

std::int64_t DecoderStateData::TicketFrame(std::uint64_t ticket) {
  const std::uint64_t frame = ticket & kFrameMask;
  return frame == kFrameMask ? -1 : static_cast<std::int64_t>(frame);
}

bool DecoderStateData::ClearSeek(std::uint64_t ticket) {
  const std::uint64_t cleared = (ticket & ~kFrameMask) | kFrameMask;
  return seek_.compare_exchange_strong(ticket, cleared);
}
