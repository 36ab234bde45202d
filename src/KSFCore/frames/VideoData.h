#pragma once
// The frame store of one video stream: its descriptor, its decoder, and the
// mark and count that tie its pictures to the audio position. The recording
// file keeps one per listed stream (numbers 0..7) and the frame reader
// hands it every picture of the stream while the recording plays.
//
// This base creates no decoder; the desktop variant (VideoDataMac) creates
// the FFmpeg one. Called on the decoder thread, except DropPictures.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "KSFCore/formats/VideoStreamDesc.h"
#include "KSFCore/frames/VideoDecoder.h"

class KSFFile;

class VideoData {
 public:
  VideoData(int streamIndex, KSFFile* file) : streamIndex_(streamIndex), file_(file) {}
  virtual ~VideoData() = default;
  VideoData(const VideoData&) = delete;
  VideoData& operator=(const VideoData&) = delete;

  // Creates the decoder for the stream (base: none) and answers success.
  virtual bool CreateDecoder(const VideoStreamDesc& desc, int width, int height);
  // A changed format: reopens the decoder (nothing without one).
  virtual void UpdateFormat(const VideoStreamDesc& desc);

  void SetUpStream(const VideoStreamDesc& desc, int width, int height);
  // The frame reader's hand-over of one picture.
  void PushFrame(std::int64_t sampleCounter, const VideoFrameHeader& header,
                 const std::uint8_t* picture, std::size_t size, bool notShown);
  // After a seek: enabled streams are re-marked at the position reached;
  // a disabled one also forgets its set-up.
  void Reposition(bool enabled, std::int64_t sampleCounter);
  // After the reader jumped over an area: the decoder waits for the next
  // key frame (the pictures in between refer to ones it never saw).
  void ResumeAfterJump();
  void DropPictures();

  int StreamIndex() const { return streamIndex_; }
  std::int64_t FrameMark() const { return frameMark_; }
  std::int32_t FramesSinceMark() const { return framesSinceMark_; }
  bool IsSetUp() const { return setUp_; }
  const VideoStreamDesc& FirstFormat() const { return firstFormat_; }
  const VideoStreamDesc& CurrentFormat() const { return currentFormat_; }
  VideoDecoder* Decoder() const { return decoder_.get(); }

 protected:
  KSFFile* File() const { return file_; }
  std::unique_ptr<VideoDecoder> decoder_;
  VideoStreamDesc currentFormat_;

 private:
  int streamIndex_;
  KSFFile* file_;
  std::int64_t frameMark_ = -1;
  std::int32_t framesSinceMark_ = 0;
  bool setUp_ = false;
  VideoStreamDesc firstFormat_;
};
