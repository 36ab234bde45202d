#pragma once
// The engine's side of opening a recording from an address: the tail
// analysis of KSFFileMac and the same decoder creation as for a local file
// (DecoderFactory). The document hands it to the opening procedure; a
// program that needs its own decoder class derives from it.
//
// Threads: AnalyzeTail on the opening's owner thread, CreateDecoder on its
// worker thread (see RemoteDecoderFactory). The logger and identity are
// fixed at construction.

#include <memory>

#include "KSFCore/annotations/AppIdentity.h"
#include "remote/RemoteDecoderFactory.h"

class CReleaseModeDebug;

class PlayerDecoderFactory : public RemoteDecoderFactory {
 public:
  explicit PlayerDecoderFactory(CReleaseModeDebug* logger = nullptr, AppIdentity identity = {});

  bool AnalyzeTail(const std::uint8_t* tail, std::size_t length, std::uint64_t fileLength,
                   int version, std::int64_t* dataOffset, std::int64_t* dataLength,
                   ErPr_ERR_DESCR* err) override;
  std::unique_ptr<AudioDecoder> CreateDecoder(std::unique_ptr<DataSource>& source,
                                              COneErrInfo* err) override;

 protected:
  CReleaseModeDebug* Logger() const { return logger_; }
  const AppIdentity& Identity() const { return identity_; }

 private:
  CReleaseModeDebug* logger_;
  AppIdentity identity_;
};
