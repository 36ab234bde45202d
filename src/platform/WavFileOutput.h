#pragma once
// An output that writes what would reach the speakers into a WAV file:
// 32-bit float samples (WAVE format 3), interleaved, at the stream's rate
// and channel count, with the volume applied.
//
// Pacing: kRealTime asks for frames at the pace of a device (timeScale
// times real time), so under-runs appear in the file as the silence a
// listener would hear. kAsFastAsData runs as fast as the player delivers
// and keeps only the frames that came from the recording (a rendering of
// the played stream without the gaps of a slow decoder).
//
// The file is written beside its final path under a temporary name and
// renamed over the path only when it is complete (at Close, or at the next
// Open), so the path never holds a half-written file; a write failure
// removes the temporary file and leaves the path untouched.
//
// Threads: as AudioOutput; Error and Completed after Close.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/ClockedOutput.h"

class WavFileOutput : public ClockedOutput {
 public:
  enum class Mode { kRealTime, kAsFastAsData };
  struct Options {
    Mode mode = Mode::kRealTime;
    double timeScale = 1.0;         // kRealTime: clock speed against real time
    std::uint32_t cycleFrames = 0;  // 0: 10 ms worth
  };
  // The largest data chunk a WAV file can describe.
  static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;

  explicit WavFileOutput(std::string path);
  WavFileOutput(std::string path, const Options& options);
  ~WavFileOutput() override;

  const char* Kind() const override { return "wav"; }
  const std::string& Path() const { return path_; }

  // Whether the last file was completed at its path, and if not, why.
  bool Completed() const { return completed_; }
  const std::string& Error() const { return error_; }
  // Frames written into the current (or last) file.
  std::int64_t FramesWritten() const { return framesWritten_.load(); }

 protected:
  void Deliver(const float* const* channels, std::uint32_t frames,
               const RenderFlags& flags) override;
  bool OpenDevice(std::string* error) override;
  void CloseDevice() override;

 private:
  bool WriteHeader(std::uint64_t frames);

  const std::string path_;
  std::string tempPath_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> fileBuffer_;
  std::unique_ptr<float[]> interleaved_;
  std::atomic<std::int64_t> framesWritten_{0};
  std::atomic<int> writeErrno_{0};  // first failure of the render thread's writes
  bool tooLong_ = false;            // render thread
  bool completed_ = false;
  std::string error_;
};
