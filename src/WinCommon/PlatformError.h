#pragma once
// The user-facing error object: what the application shows in an alert.

#include <cstdint>
#include <string>

#include "WinCommon/ErPr_ERR_DESCR.h"

class CReleaseModeDebug;

struct PlatformError {
  static constexpr const char* kAppDomain = "com.falderon.qebplayer";
  static constexpr const char* kPosixDomain = "posix";

  std::string domain;
  std::int64_t code = 0;
  std::string description;         // localized description
  std::string recoverySuggestion;  // may be empty
  std::string failureReason;       // may be empty
};

// From a descriptor and an error number n: logs "FillErPrErr (err=yes|no): "
// followed by the descriptor's log line; description "Failed to open the
// file." for n = 4, else "An error occured."; suggestion = sysText.
// Returns false when the caller wanted no error (out is null).
bool FillErPrErr(CReleaseModeDebug* logger, const ErPr_ERR_DESCR& descr, std::int64_t n,
                 PlatformError* out);
// The same from a plain message text and a number.
bool FillErPrErrText(CReleaseModeDebug* logger, const char* message, std::int64_t n,
                     PlatformError* out);
// A failed system call: POSIX domain, code errno, failure reason
// "System error in function "<call>"".
bool FillErPrErrErrno(CReleaseModeDebug* logger, const char* callName, int errnoValue,
                      PlatformError* out);
