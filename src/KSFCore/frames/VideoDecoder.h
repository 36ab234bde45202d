#pragma once
// What a video stream's frame store asks of its decoder. The frame reader
// pushes every picture of an enabled stream on the decoder thread; the
// window asks for pictures on the main thread (the decoder synchronises).

#include <cstddef>
#include <cstdint>

#include "KSFCore/frames/VideoFrameHeader.h"

class VideoStreamDesc;

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;

  // One compressed picture. frame is the reader's sample counter at the
  // record (the picture's time stamp); notShown pictures are decoded (so
  // later ones can be) but never presented. False when the picture could
  // not be decoded (logged; the stream goes on with the next one).
  virtual bool PushFrame(std::int64_t frame, const VideoFrameHeader& header,
                         const std::uint8_t* picture, std::size_t size, bool notShown) = 0;
  // Forgets queued input; decoding resumes at the next key frame.
  virtual void Flush() = 0;
  // The frames that follow do not continue those pushed so far (the reader
  // jumped over an area): decoding resumes at the next key frame, pictures
  // decoded already stay. Nothing for a decoder that keeps no state.
  virtual void SkipToKeyFrame() {}
  // Forgets decoded pictures.
  virtual void DropPictures() = 0;
  // The stream's format changed (a remote-conference stream). False when
  // the decoder cannot decode the new format (it then shows why).
  virtual bool ReopenStream(const VideoStreamDesc& desc) = 0;
};
