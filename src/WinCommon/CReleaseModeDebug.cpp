#include "WinCommon/CReleaseModeDebug.h"

#include <cstdio>
#include <string>

void CReleaseModeDebug::Output(unsigned /*flags*/, const char* /*text*/) {}

void CReleaseModeDebug::Printf(unsigned flags, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(flags, format, args);
  va_end(args);
}

void CReleaseModeDebug::VPrintf(unsigned flags, const char* format, va_list args) {
  // Formatting happens here, outside any lock of the logger, in our own buffers.
  char text[kFormatBufferSize];
  if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  text[sizeof text - 1] = '\0';
  if ((flags & kEscape) != 0) {
    char escaped[kFormatBufferSize];
    EscapeText(text, escaped, sizeof escaped);
    Output(flags, escaped);
  } else {
    Output(flags, text);
  }
}

void CReleaseModeDebug::PrintfNS(unsigned flags, const char* format, ...) {
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  va_end(args);
  text[sizeof text - 1] = '\0';

  // Each "%%" pair of the result (left to right, not overlapping) becomes "%%%%".
  std::string doubled;
  doubled.reserve(sizeof text);
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      doubled += "%%%%";
      ++p;
    } else {
      doubled += *p;
    }
  }
  Output(flags, doubled.c_str());
}

CReleaseModeDebug& CReleaseModeDebug::Silent() {
  static CReleaseModeDebug silent;
  return silent;
}

void CReleaseModeDebug::EscapeText(const char* text, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t pos = 0;
  bool previousEscaped = false;
  // Seven bytes of room cover the longest step ("\XX." plus the NUL) with margin.
  for (const char* p = text; p != nullptr && *p != '\0' && size - pos >= 7; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= 32 && byte <= 126) {
      out[pos++] = static_cast<char>(byte);
      if (byte == '\\') out[pos++] = '\\';
      previousEscaped = false;
      continue;
    }
    // A run of escaped bytes carries a single full stop at its end.
    if (previousEscaped) {
      out[pos - 1] = '\\';
    } else {
      out[pos++] = '\\';
    }
    if (byte >= 16) out[pos++] = kHex[byte >> 4];
    out[pos++] = kHex[byte & 0x0F];
    out[pos++] = '.';
    previousEscaped = true;
  }
  out[pos] = '\0';
}
