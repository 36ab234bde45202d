#include "WinCommon/COneErrInfo.h"

#include <cstring>
#include <ctime>
#include <new>

#include "WinCommon/CProgramExceptionInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/ErPr_RARE_ERR_EXC.h"

namespace {

constexpr const char* kSrcPath = "WinCommon/CBaseErrProcessing";

// Minutes between the local calendar time and UTC at this instant.
int LocalZoneMinutes() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

bool EndsWithCrLf(const std::string& s) {
  return s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0;
}

}  // namespace

COneErrInfo::COneErrInfo(CReleaseModeDebug* logger) : logger_(logger) {}

COneErrInfo::COneErrInfo(const COneErrInfo& other)
    : ErPr_ERR_DESCR(other),
      point_(other.point_),
      text_(other.text_),
      ext_(other.ext_),
      time_(other.time_),
      zoneMinutes_(other.zoneMinutes_),
      logger_(other.logger_),
      logged_(other.logged_) {
  if (!logged_) LogReport();
}

COneErrInfo& COneErrInfo::operator=(const COneErrInfo& other) {
  if (this == &other) return *this;
  ErPr_ERR_DESCR::operator=(other);
  point_ = other.point_;
  text_ = other.text_;
  ext_ = other.ext_;
  time_ = other.time_;
  zoneMinutes_ = other.zoneMinutes_;
  logged_ = other.logged_;
  if (!logged_) LogReport();
  return *this;
}

void COneErrInfo::StampNow() {
  time_ = filetime::NowLocal();
  zoneMinutes_ = LocalZoneMinutes();
}

void COneErrInfo::SetErr(const char* tag, std::int32_t codeValue, const char* text,
                         const char* ext) {
  StampNow();
  FillDescr(codeValue != 0 ? kErrKindSystem : kErrKindProgram, codeValue, nullptr, nullptr,
            kSrcPath, __LINE__);
  point_ = tag != nullptr ? tag : "";
  text_ = (text != nullptr && *text != '\0') ? text : sysText;
  ext_ = ext != nullptr ? ext : "";
  logged_ = false;
  LogReport();
}

void COneErrInfo::SetErrFromDescr(const char* tag, const char* text, const char* ext) {
  StampNow();
  point_ = tag != nullptr ? tag : "";
  const bool hasText = text != nullptr && *text != '\0';
  const bool hasExt = ext != nullptr && *ext != '\0';
  text_ = FormatStr("%s%s%s", hasText ? text : "", hasText ? "\r\n\r\n" : "", sysText);
  ext_ = FormatStr("%s in %s(%s), %s-%u%s%s", codeText, callName, objName, srcName, srcLine,
                   hasExt ? "\r\n" : "", hasExt ? ext : "");
  logged_ = false;
  LogReport();
}

void COneErrInfo::SetErrFromDescr(const ErPr_ERR_DESCR& descr, const char* tag, const char* text,
                                  const char* ext) {
  ErPr_ERR_DESCR::operator=(descr);
  SetErrFromDescr(tag, text, ext);
}

void COneErrInfo::AddPoint(const char* tag) {
  if (tag == nullptr || *tag == '\0') return;
  point_ = std::string(tag) + ":" + point_;
  if (logger_ != nullptr) logger_->Printf(0, "%s AddPoint(%s)", kReportPrefix, tag);
}

void COneErrInfo::AddTextExt(const char* text) {
  if (text == nullptr || *text == '\0') return;
  const std::string t = text;
  const bool noSeparator = EndsWithCrLf(ext_) || t.rfind("\r\n", 0) == 0;
  ext_ += (noSeparator ? "" : "\r\n") + t + (EndsWithCrLf(t) ? "" : "\r\n");
  if (logger_ != nullptr) logger_->Printf(0, "%s AddTextExt:\r\n%s", kReportPrefix, text);
}

void COneErrInfo::SetOrAddPoint(const char* tag) {
  if (HasPoint()) {
    AddPoint(tag);
  } else {
    SetErr(tag, 0, nullptr, nullptr);
  }
}

void COneErrInfo::SetCode(std::int32_t codeValue) {
  kind = kErrKindProgram;
  code = codeValue;
}

void COneErrInfo::Reset() {
  ClearDescr();
  point_.clear();
  text_.clear();
  ext_.clear();
  time_ = 0;
  zoneMinutes_ = 0;
  logged_ = false;
}

std::string COneErrInfo::GetReport() const {
  const filetime::Fields f = filetime::Split(time_);
  const int zone = zoneMinutes_ < 0 ? -zoneMinutes_ : zoneMinutes_;
  std::string report =
      FormatStr("Point: %s\r\nText: %s\r\nCode: %i (0x%X)\r\nTime: %04i.%02i.%02i %02i:%02i:%02i "
                "(GMT%c%i:%02i)",
                point_.c_str(), text_.c_str(), code, static_cast<unsigned>(code), f.year, f.month,
                f.day, f.hour, f.minute, f.second, zoneMinutes_ < 0 ? '-' : '+', zone / 60,
                zone % 60);
  if (!ext_.empty()) report += "\r\nExt : " + ext_;
  return report;
}

void COneErrInfo::LogReport(CReleaseModeDebug* logger, const char* prefix) {
  CReleaseModeDebug* target = logger != nullptr ? logger : logger_;
  if (target == nullptr || target == &CReleaseModeDebug::Silent()) return;
  target->Output(0, FormatStr("%s %s", prefix, GetReport().c_str()).c_str());
  logged_ = true;
}

void COneErrInfo::Throw(CReleaseModeDebug* logger, const char* tag, std::int32_t codeValue,
                        const char* text, const char* ext) {
  try {
    COneErrInfo info(logger);
    info.SetErr(tag, codeValue, text, ext);
    throw info;
  } catch (const std::bad_alloc&) {
    throw ErPr_RARE_ERR_EXC{kSrcPath, __LINE__, kErrOutOfMemory};
  }
}

bool COneErrInfo::Finish(COneErrInfo* out, const COneErrInfo& local) {
  if (out == nullptr) throw local;
  *out = local;
  return false;
}

bool COneErrInfo::Fail(COneErrInfo* out, const char* tag, const char* text,
                       const std::string& ext, std::int32_t code) {
  COneErrInfo local;
  local.SetErr(tag, 0, text, ext.c_str());
  if (code != 0) local.SetCode(code);
  return Finish(out, local);
}

bool ConvertCaught(const std::exception_ptr& caught, ErPr_ERR_DESCR& out,
                   CReleaseModeDebug* logger, const char* srcPath, std::uint32_t srcLine) {
  try {
    std::rethrow_exception(caught);
  } catch (const ErPr_RARE_ERR_EXC& rare) {
    ErPr_ERR_DESCR at;
    at.SetSrcPath(rare.srcPath);
    const std::string call = FormatStr("%s(%u)", at.srcName, rare.srcLine);
    out.FillDescr(kErrKindSystem, rare.code, call.c_str(), nullptr, rare.srcPath, rare.srcLine);
  } catch (const COneErrInfo&) {
    // An error object is not a bare descriptor: like any other unknown
    // exception it is reported at the catching site.
    out.FillDescr(kErrKindSystem, 1, nullptr, "?", srcPath, srcLine);
  } catch (const ErPr_ERR_DESCR& descr) {
    out = descr;
  } catch (const CProgramExceptionInfoFull& info) {
    if (logger != nullptr) {
      logger->Printf(0, "%s%s: %d: %s", "!!! ", srcPath, static_cast<int>(srcLine),
                     info.Message().c_str());
      logger->Output(0, info.Detail().c_str());
    }
    return false;
  } catch (...) {
    out.FillDescr(kErrKindSystem, 1, nullptr, "?", srcPath, srcLine);
  }
  out.LogDescr(logger, "!!! ");
  return true;
}
