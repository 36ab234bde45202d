#include "KSFCore/KSFFile.h"

#include <exception>

#include "KSFCore/DataSource.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"

namespace {

constexpr const char* kSrcPath = "KSFCore/KSFFile";
constexpr const char* kTagContainer = "KFILCONTAINR001";
constexpr const char* kTagVersion = "KFILVERSION0002";
constexpr const char* kTagSeek = "KFILSEEKDATA003";
constexpr const char* kTagCaught = "KFILCAUGHTEX004";

}  // namespace

KSFFile::KSFFile(CReleaseModeDebug* logger, AppIdentity identity)
    : logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()),
      identity_(std::move(identity)),
      container_(logger_) {}

KSFFile::~KSFFile() = default;

void KSFFile::ResetFile() {
  container_.Reset();
  if (writeSource_) {
    writeSource_->CloseQuietly();
    writeSource_.reset();
  }
  input_ = nullptr;
}

void KSFFile::OpenWriteSource() {}

bool KSFFile::Analyze(COneErrInfo& rec) {
  DataSource& input = *input_;
  logger_->Printf(0, "KSFFile::AnalyzeSource [%s](rem=%d, len=%lld)", input.GetFilePath().c_str(),
                  input.IsRemote() ? 1 : 0, static_cast<long long>(input.GetDataSize()));
  logger_->Printf(0, "CanWrite=%i", writeSource_ ? 1 : 0);

  IMPfFile* source = writeSource_ ? static_cast<IMPfFile*>(writeSource_.get()) : &input;
  const int mode = writeSource_ ? KSFContainer::kModeReadWrite : KSFContainer::kModeRead;
  if (!container_.ReadContainer(source, input.GetFilePath(), mode, identity_, &rec)) {
    rec.AddPoint(kTagContainer);
    return false;
  }

  const int v = container_.Version();
  if (v < kMinVersion || v > kMaxVersion) {
    rec.SetErr(kTagVersion, 0, nullptr, nullptr);
    rec.SetCode(kErrUnsupportedVersion);
    return false;
  }
  logger_->Printf(0, "KSF file vers: %d.%d", container_.Major(), container_.Minor());

  ErPr_ERR_DESCR seekErr;
  if (!input.SeekToOffset(static_cast<std::int64_t>(container_.DataStart()), &seekErr)) {
    logger_->Printf(0, "!!! m_pInputSource->SeekToOffset(%lld) failed",
                    static_cast<long long>(container_.DataStart()));
    rec.SetErrFromDescr(seekErr, kTagSeek, nullptr, nullptr);
    rec.SetCode(kErrInvalidFile);
    return false;
  }
  return true;
}

bool KSFFile::AnalyzeSource(DataSource* input, COneErrInfo* err) {
  COneErrInfo rec(logger_);
  bool ok = false;
  try {
    if (input != nullptr) {
      ResetFile();
      input_ = input;
      OpenWriteSource();
    }
    if (input_ == nullptr) {
      rec.SetErr(kTagCaught, 0, nullptr, "no input");
    } else {
      ok = Analyze(rec);
    }
  } catch (...) {
    ErPr_ERR_DESCR descr;
    ConvertCaught(std::current_exception(), descr, logger_, kSrcPath, __LINE__);
    rec.SetErrFromDescr(descr, kTagCaught, nullptr, nullptr);
  }
  if (ok) return true;

  // What the user is told.
  if (rec.kind == kErrKindProgram && rec.code == kErrUnsupportedVersion) {
    rec.SetText(FormatStr(kTextUnsupportedVersion, container_.Major(), container_.Minor()));
  } else if (rec.kind != kErrKindSystem) {
    rec.SetText(kTextInvalid);
  }
  return COneErrInfo::Finish(err, rec);
}
