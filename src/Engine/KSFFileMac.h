#pragma once
// The recording file with the services of this desktop: a read-write handle
// on local recordings for saving annotations, and the analysis of a remote
// recording's tail before the rest is downloaded.

#include <cstddef>
#include <cstdint>

#include "KSFCore/container/KSFFile.h"

struct ErPr_ERR_DESCR;

class KSFFileMac : public KSFFile {
 public:
  using KSFFile::KSFFile;

  void ResetFile() override;
  // Opens the input's path for reading and writing; a failure (a read-only
  // file or folder, a remote recording) is dropped and leaves the file
  // read-only.
  void OpenWriteSource() override;

  // tail holds the last `length` bytes of a file of fileLength bytes.
  // Checks the trailer and finds the audio payload from the directory.
  bool InitAnalyzeBuffer(const std::uint8_t* tail, std::size_t length, std::uint64_t fileLength,
                         int version, ErPr_ERR_DESCR* err);
};
