// Feeds damaged recordings with video to the video frame stores: every
// picture of every stream goes through the FFmpeg decoder store
// (VideoDataMac, FFMpegDecoderMac) as it does while playing, and the
// pictures are asked for as the windows ask; then a seek into the middle
// and on. The seeds are small recordings with MPEG-4 part 2 and H.264
// streams, so that most mutations damage pictures, their frame records or
// the stream descriptors. Any input must end in pictures, text pictures or
// nothing: never a crash, a hang or unbounded memory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/DataSourceFile.h"
#include "MemoryFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "video/VideoDataMac.h"

namespace {

// Units read per pass: the seeds several times over; a damaged length must
// not make one input take minutes.
constexpr int kMaxUnits = 4000;

class FuzzFile : public KSFFile {
 public:
  FuzzFile() : KSFFile(&CReleaseModeDebug::Silent()) {}
  void CreateVideoData(int stream, const VideoStreamDesc& desc, int width, int height) override {
    auto& slot = video_[static_cast<std::size_t>(stream)];
    slot = std::make_unique<VideoDataMac>(stream, this);
    slot->SetUpStream(desc, width, height);
  }
  VideoDataMac* Store(int stream) const { return static_cast<VideoDataMac*>(Video(stream)); }
};

void Play(FuzzFile& file, std::int64_t from) {
  std::int64_t reached = 0;
  if (!file.SeekFrame(from, &reached)) return;
  for (int i = 0; i < KSFFile::kMaxVideoStreams; ++i) {
    if (VideoDataMac* store = file.Store(i)) store->DropPictures();
  }
  std::vector<std::uint8_t> buffer(file.MaxFrameBytes() + 16);
  std::uint32_t mask = 0;
  bool video = false;
  for (int n = 0; n < kMaxUnits; ++n) {
    if (!file.ReadNextFrame(buffer.data(), buffer.size(), KSFFile::kReadPlaying, &mask, &video)) {
      break;
    }
    if (!video) continue;
    // The window's request, a little behind the decoder as when playing.
    const std::int64_t at = file.SampleCounter() - 800;
    for (int i = 0; i < KSFFile::kMaxVideoStreams; ++i) {
      if (VideoDataMac* store = file.Store(i)) store->PictureAt(at < 0 ? 0 : at);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile input(data, size);
  if (!input.ok()) return 0;
  ErPr_ERR_DESCR openErr;
  auto source = DataSourceFile::OpenForReading(input.Path(), &openErr);
  if (!source) return 0;
  FuzzFile file;
  COneErrInfo err(&CReleaseModeDebug::Silent());
  if (!file.AnalyzeSource(source.get(), &err) || !file.HasVideo()) return 0;
  file.SetEnabledStreams(0xFF);
  Play(file, 0);
  const std::int64_t samples = static_cast<std::int64_t>(file.Fields().samplesPerSec);
  Play(file, static_cast<std::int64_t>(file.Duration() / 2 * static_cast<double>(samples)));
  return 0;
}
