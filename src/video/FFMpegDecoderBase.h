#pragma once
// What every video decoder of a stream does, with the behaviour of a
// decoder that decodes nothing: opening keeps the picture size, every
// frame is taken (and dropped), no picture is ever near, no text stands in.
// FFMpegDecoderMac is the one that decodes.
//
// Threads: OpenStream, ReopenStream, ClearState, CloseStream, Flush and
// PushFrame run on the player's decoder thread (OpenStream also while the
// recording is analysed); DropPictures, HasFrameNear and OverlayText on the
// main thread. Units: time stamps and frames are audio sample frames of the
// recording (the frame reader's sample counter).

#include <cstddef>
#include <cstdint>
#include <string>

#include "KSFCore/frames/VideoDecoder.h"

class KSFFile;
class VideoStreamDesc;

class FFMpegDecoderBase : public VideoDecoder {
 public:
  FFMpegDecoderBase() = default;
  ~FFMpegDecoderBase() override = default;
  FFMpegDecoderBase(const FFMpegDecoderBase&) = delete;
  FFMpegDecoderBase& operator=(const FFMpegDecoderBase&) = delete;

  // Opens the stream for its descriptor; file is the recording (not
  // owned; it outlives the decoder). Base: keeps the size, true.
  virtual bool OpenStream(const VideoStreamDesc& desc, KSFFile* file, int width, int height);
  // The stream's format changed. Base: true.
  bool ReopenStream(const VideoStreamDesc& desc) override;
  // Base: nothing.
  virtual void ClearState() {}
  // Releases the codec and every picture. Base: nothing.
  virtual void CloseStream() {}
  // After a seek: waits for the next key frame. Base: nothing.
  void Flush() override {}
  // Forgets the pictures handed out. Base: nothing.
  void DropPictures() override {}
  // One compressed picture (VideoDecoder). Base: true.
  bool PushFrame(std::int64_t frame, const VideoFrameHeader& header, const std::uint8_t* data,
                 std::size_t size, bool decodeOnly) override;
  // Whether a decoded picture waits within the seek tolerance of frame.
  // Base: false.
  virtual bool HasFrameNear(std::int64_t frame);
  // The text that stands in for every picture of a stream that cannot be
  // decoded; empty while it decodes. Base: empty.
  virtual std::string OverlayText() const;

  int Width() const { return width_; }
  int Height() const { return height_; }

 protected:
  int width_ = 0;
  int height_ = 0;
};
