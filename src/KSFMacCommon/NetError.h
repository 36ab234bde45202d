#pragma once
// The error object of a network transfer, as the application shows it: the
// platform error (domain, code, localized description, recovery
// suggestion) and, when the failure came from the system or a library
// below the HTTP client (a refused connection, a certificate that cannot
// be trusted), that underlying error's code and text.
//
// Texts never carry a password: the HTTP receiver builds them from
// addresses with any password taken out.

#include <cstdint>
#include <string>

#include "WinCommon/PlatformError.h"

struct NetError : PlatformError {
  std::int64_t underlyingCode = 0;
  std::string underlyingDescription;  // empty: no underlying error

  bool HasUnderlying() const { return !underlyingDescription.empty(); }
  // The text shown to the user: the description, the underlying error's
  // text in brackets and the recovery suggestion, where there are any.
  std::string Text() const {
    std::string text = description;
    if (HasUnderlying()) text += " (" + underlyingDescription + ")";
    if (!recoverySuggestion.empty()) text += " " + recoverySuggestion;
    return text;
  }
};
