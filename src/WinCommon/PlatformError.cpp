#include "WinCommon/PlatformError.h"

#include <cerrno>
#include <cstring>

#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"

namespace {

void LogRequest(CReleaseModeDebug* logger, bool wanted, const std::string& detail) {
  if (logger != nullptr) {
    logger->Printf(0, "FillErPrErr (err=%s): %s", wanted ? "yes" : "no", detail.c_str());
  }
}

std::string DescriptionFor(std::int64_t n) {
  return n == 4 ? "Failed to open the file." : "An error occured.";
}

}  // namespace

bool FillErPrErr(CReleaseModeDebug* logger, const ErPr_ERR_DESCR& descr, std::int64_t n,
                 PlatformError* out) {
  LogRequest(logger, out != nullptr, descr.DescrLogLine(""));
  if (out == nullptr) return false;
  *out = PlatformError{PlatformError::kAppDomain, n, DescriptionFor(n), descr.sysText, {}};
  return true;
}

bool FillErPrErrText(CReleaseModeDebug* logger, const char* message, std::int64_t n,
                     PlatformError* out) {
  LogRequest(logger, out != nullptr, message != nullptr ? message : "");
  if (out == nullptr) return false;
  *out = PlatformError{PlatformError::kAppDomain, n, DescriptionFor(n),
                       message != nullptr ? message : "", {}};
  return true;
}

bool FillErPrErrErrno(CReleaseModeDebug* logger, const char* callName, int errnoValue,
                      PlatformError* out) {
  char buf[256];
  const char* sys = strerror_r(errnoValue, buf, sizeof buf);
  LogRequest(logger, out != nullptr,
             FormatStr("%s failed: %i (%s)", callName != nullptr ? callName : "", errnoValue, sys));
  if (out == nullptr) return false;
  *out = PlatformError{PlatformError::kPosixDomain, errnoValue, sys, {},
                       FormatStr("System error in function \"%s\"", callName ? callName : "")};
  return true;
}
