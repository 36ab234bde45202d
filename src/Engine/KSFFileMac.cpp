#include "Engine/KSFFileMac.h"

#include <memory>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/ErPr_ERR_DESCR.h"
#include "video/FFMpegDecoderMac.h"
#include "video/VideoDataMac.h"

namespace {
constexpr const char* kSrcPath = "Engine/KSFFileMac";
}

void KSFFileMac::ResetFile() {
  KSFFile::ResetFile();
}

void KSFFileMac::OpenWriteSource() {
  DataSource* input = Input();
  if (input == nullptr || input->IsRemote() || readOnly_) return;
  ErPr_ERR_DESCR ignored;
  writeSource_ = DataSourceFile::OpenForReadWrite(input->GetFilePath(), &ignored);
}

void KSFFileMac::CreateVideoData(int stream, const VideoStreamDesc& desc, int width, int height) {
  auto& slot = video_[static_cast<std::size_t>(stream)];
  slot = std::make_unique<VideoDataMac>(stream, this);
  slot->SetUpStream(desc, width, height);
}

VideoDataMac* KSFFileMac::VideoMac(int stream) const {
  return dynamic_cast<VideoDataMac*>(Video(stream));
}

PictureRef KSFFileMac::VideoPicture(int stream, std::int64_t frame) {
  VideoDataMac* store = VideoMac(stream);
  return store != nullptr ? store->PictureAt(frame) : nullptr;
}

void KSFFileMac::ResetVideoPictures() {
  for (int i = 0; i < kMaxVideoStreams; ++i) {
    if (VideoData* store = Video(i)) store->DropPictures();
  }
}

std::string KSFFileMac::VideoDecoderName(int stream) const {
  if (stream < 0 || stream >= kMaxVideoStreams) return "none (only streams 0 to 7 are shown)";
  const VideoDataMac* store = VideoMac(stream);
  const FFMpegDecoderMac* decoder = store != nullptr ? store->MacDecoder() : nullptr;
  if (decoder == nullptr) return "none (no frame store)";
  const std::string name = decoder->DecoderName();
  if (!name.empty()) return name;
  return "none (" + decoder->OverlayText() + ")";
}

bool KSFFileMac::InitAnalyzeBuffer(const std::uint8_t* tail, std::size_t length,
                                   std::uint64_t fileLength, int version, ErPr_ERR_DESCR* err) {
  CReleaseModeDebug* log = Logger();
  auto fail = [&]() {
    if (err != nullptr) {
      err->FillDescr(kErrKindProgram, kErrInvalidFile, "KSFFileMac::InitAnalyzeBuffer", nullptr,
                     kSrcPath, __LINE__);
      err->SetSysText(kTextInvalid);
    }
    return false;
  };

  const std::size_t trailerBytes = KSFContainer::TrailerBytes(version);
  const std::uint64_t tailBytes =
      version < KSFContainer::kTailVersion ? 0 : KSFContainer::kTailBytes;
  if (tail == nullptr || length <= 16 || length > fileLength) return fail();
  if (length <= trailerBytes) {
    log->Printf(0, "Inv buff size %u", static_cast<unsigned>(length));
    return fail();
  }
  ByteReader tr(tail + length - trailerBytes, 16);
  const std::uint64_t headOffset = tr.U64();
  const std::uint64_t headSize = tr.U64();
  if (headSize > fileLength - tailBytes || headOffset != fileLength - tailBytes - headSize) {
    log->Output(0, "Inv tail values");
    return fail();
  }
  const std::size_t headEnd = length - static_cast<std::size_t>(tailBytes);
  if (headSize > headEnd) {
    log->Output(0, "Inv head value");
    return fail();
  }
  const auto entries =
      KSFContainer::ParseHead(tail + headEnd - headSize, static_cast<std::size_t>(headSize));
  for (const DirEntry& e : entries) {
    if (!e.IsKind("data")) continue;
    if (e.size <= chunk::kEnvelopeBytes) return fail();
    Container().SetDataPayload(e.offset + chunk::kHeaderBytes, e.size - chunk::kEnvelopeBytes);
    return true;
  }
  return fail();
}
