/*
 * Serves the opening procedure's two requests through the engine, using the logger and identity
 * fixed at construction.
 */
#include "document/PlayerDecoderFactory.h"

#include <utility>

#include "Engine/DecoderFactory.h"
#include "Engine/KSFFileMac.h"
#include "KSFCore/io/DataSource.h"
#include "WinCommon/CReleaseModeDebug.h"

// logger_ is never null. Without a logger, the shared silent one is used.
PlayerDecoderFactory::PlayerDecoderFactory(CReleaseModeDebug* logger, AppIdentity identity)
    : logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()),
      identity_(std::move(identity)) {}

bool PlayerDecoderFactory::AnalyzeTail(const std::uint8_t* tail, std::size_t length,
                                       std::uint64_t fileLength, int version,
                                       std::int64_t* dataOffset, std::int64_t* dataLength,
                                       ErPr_ERR_DESCR* err) {
  // Each call analyses the tail in a fresh KSFFileMac. The data offset and length are written only
  // when the analysis succeeds, and they give where the container's audio payload starts and how
  // long it is.
  KSFFileMac file(logger_, identity_);
  if (!file.InitAnalyzeBuffer(tail, length, fileLength, version, err)) return false;
  *dataOffset = static_cast<std::int64_t>(file.Container().DataStart());
  *dataLength = static_cast<std::int64_t>(file.Container().DataSize());
  return true;
}

std::unique_ptr<AudioDecoder> PlayerDecoderFactory::CreateDecoder(
    std::unique_ptr<DataSource>& source, COneErrInfo* err) {
  // Decoder creation goes through the same DecoderFactory path as a local file, with this
  // factory's logger and identity.
  return DecoderFactory::CreateDecoderForSource(source, err, logger_, identity_);
}
