#include "Engine/DecoderFactory.h"

#include "Engine/KSFDecoder.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"

namespace {
constexpr const char* kTagOpen = "DFACOPENSOURCE1";
}

std::vector<std::string> DecoderFactory::SupportedExtensions() { return {"ksf"}; }

std::unique_ptr<AudioDecoder> DecoderFactory::CreateDecoderForPath(const std::string& path,
                                                                   COneErrInfo* err,
                                                                   CReleaseModeDebug* logger,
                                                                   const AppIdentity& identity) {
  ErPr_ERR_DESCR openErr;
  std::unique_ptr<DataSource> source = DataSourceFile::OpenForReading(path, &openErr);
  if (!source) {
    COneErrInfo rec(logger);
    rec.SetErrFromDescr(openErr, kTagOpen, nullptr, nullptr);
    COneErrInfo::Finish(err, rec);
    return nullptr;
  }
  return CreateDecoderForSource(source, err, logger, identity);
}

std::unique_ptr<AudioDecoder> DecoderFactory::CreateDecoderForSource(
    std::unique_ptr<DataSource>& source, COneErrInfo* err, CReleaseModeDebug* logger,
    const AppIdentity& identity) {
  if (!source) return nullptr;
  if (!source->IsDataSourceOpen()) {
    ErPr_ERR_DESCR openErr;
    if (!source->OpenForRead(&openErr)) {
      COneErrInfo rec(logger);
      rec.SetErrFromDescr(openErr, kTagOpen, nullptr, nullptr);
      COneErrInfo::Finish(err, rec);
      return nullptr;
    }
  }
  auto decoder = std::make_unique<KSFDecoder>(std::move(source), logger, identity);
  COneErrInfo rec(logger);
  if (decoder->OpenDecoder(&rec)) return decoder;
  source = decoder->DetachSource();
  decoder.reset();
  COneErrInfo::Finish(err, rec);
  return nullptr;
}
