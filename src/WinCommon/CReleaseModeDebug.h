#pragma once
// The logger interface. The base class itself is a silent logger: Output does
// nothing, so code that was given no logger can log unconditionally.
// Printf and PrintfNS format in their own buffers and then call Output once.
// Any thread may call any method; Output implementations serialise themselves.

#include <cstdarg>
#include <cstddef>

class CReleaseModeDebug {
 public:
  // Flag bits of Output, Printf and PrintfNS.
  static constexpr unsigned kRaw = 1;     // no time stamp
  static constexpr unsigned kEscape = 2;  // Printf: escape non-printable bytes

  // Formatted text longer than this less one byte is cut.
  static constexpr std::size_t kFormatBufferSize = 32768;

  CReleaseModeDebug() = default;
  CReleaseModeDebug(const CReleaseModeDebug&) = delete;
  CReleaseModeDebug& operator=(const CReleaseModeDebug&) = delete;
  virtual ~CReleaseModeDebug() = default;

  // Writes one line (text without its line end).
  virtual void Output(unsigned flags, const char* text);

  // printf rules; with kEscape the result is escaped (EscapeText) first.
  void Printf(unsigned flags, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void VPrintf(unsigned flags, const char* format, va_list args);

  // printf rules on UTF-8 text, then every "%%" of the result becomes "%%%%",
  // as the platform-string variant of the log always did.
  void PrintfNS(unsigned flags, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // The shared silent logger (used by objects that were given none).
  static CReleaseModeDebug& Silent();

  // Rewrites non-printable bytes of text into out (size bytes, NUL-terminated):
  // 32..126 are copied (a backslash twice), any other byte becomes '\', its
  // value in upper-case hex and '.', and a run of such bytes carries a single
  // '.' at its end ("\r\n" -> "\D\A.").
  static void EscapeText(const char* text, char* out, std::size_t size);
};
