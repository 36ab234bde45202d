// Feeds arbitrary bytes to the recording decoder as if they were a file on
// disk, and plays what opens: every audio frame, the areas to leave out,
// the sound chain, then a seek into the middle and on to the end. Any input
// must end in an error, silence or sound: never a crash, a hang or
// unbounded memory.

#include <cstdint>
#include <string>

#include "Engine/DecoderFactory.h"
#include "KSFCore/io/DataSourceFile.h"
#include "KSFMacCommon/AudioDecoder.h"
#include "KSFMacCommon/PcmFormat.h"
#include "MemoryFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"

namespace {

constexpr std::uint32_t kChunkFrames = 1024;
// Enough for the seed recordings several times over; a damaged length
// must not make one input take minutes.
constexpr int kMaxReads = 400;

void ReadOn(AudioDecoder& decoder, PcmBufferList& list) {
  for (int i = 0; i < kMaxReads && decoder.ReadFrames(list, kChunkFrames) > 0; ++i) {
    double from = -1, to = 0;
    decoder.GetSkipRange(&from, &to);
    if (from != -1.0) decoder.SetSkipRange(-1.0, 0.0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile input(data, size);
  if (!input.ok()) return 0;
  const std::string path = input.Path();
  ErPr_ERR_DESCR openErr;
  std::unique_ptr<DataSource> source = DataSourceFile::OpenForReading(path, &openErr);
  if (source) {
    CReleaseModeDebug& silent = CReleaseModeDebug::Silent();
    COneErrInfo err(&silent);
    std::unique_ptr<AudioDecoder> decoder =
        DecoderFactory::CreateDecoderForSource(source, &err, &silent);
    if (decoder && decoder->JumpToFrame(0) == 0) {
      PcmBufferList list(decoder->Format(), kChunkFrames);
      ReadOn(*decoder, list);
      const std::int64_t total = decoder->FrameCount();
      if (decoder->CanSeek() && total > 1 && decoder->JumpToFrame(total / 2) >= 0) {
        ReadOn(*decoder, list);
      }
    }
  }
  return 0;
}
