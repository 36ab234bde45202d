#pragma once
// The recording file with the services of this desktop: a read-write handle
// on local recordings for saving annotations, the analysis of a remote
// recording's tail before the rest is downloaded, and video streams decoded
// with FFmpeg (a VideoDataMac per listed stream) whose pictures the video
// windows fetch.
//
// Threads: as KSFFile; VideoPicture and ResetVideoPictures on the main
// thread (the window's timer and its seek).

#include <cstddef>
#include <cstdint>
#include <string>

#include "KSFCore/container/KSFFile.h"
#include "video/RgbPicture.h"

class VideoDataMac;

struct ErPr_ERR_DESCR;

class KSFFileMac : public KSFFile {
 public:
  using KSFFile::KSFFile;

  void ResetFile() override;
  // Opens the input's path for reading and writing; a failure (a read-only
  // file or folder, a remote recording) is dropped and leaves the file
  // read-only. Nothing when the file is to be read only (SetReadOnly).
  void OpenWriteSource() override;
  // Never written, so never opened for writing: a second reader of a
  // recording that another object plays and saves (before AnalyzeSource).
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // Creates the stream's VideoDataMac, which opens its FFmpeg decoder.
  void CreateVideoData(int stream, const VideoStreamDesc& desc, int width, int height) override;

  // The picture of stream `stream` for position frame `frame` (audio
  // sample frames): null when the stream has no frame store or nothing new
  // is to be shown.
  PictureRef VideoPicture(int stream, std::int64_t frame);
  // Every stream forgets the pictures it handed out (after a seek, when
  // the windows start again).
  void ResetVideoPictures();
  // The decoder of a stream for people: its FFmpeg name ("mpeg4"), or
  // "none (" and why ")" when it has none.
  std::string VideoDecoderName(int stream) const;
  VideoDataMac* VideoMac(int stream) const;

  // tail holds the last `length` bytes of a file of fileLength bytes.
  // Checks the trailer and finds the audio payload from the directory.
  bool InitAnalyzeBuffer(const std::uint8_t* tail, std::size_t length, std::uint64_t fileLength,
                         int version, ErPr_ERR_DESCR* err);

 private:
  bool readOnly_ = false;
};
