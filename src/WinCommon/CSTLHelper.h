#pragma once
// printf-style formatting into std::string, the hex dump of byte blocks,
// and comparing names without regard to ASCII case.

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

// Formats with printf rules. An encoding error throws an ErPr_ERR_DESCR
// (kind 4, code 1, call "_vscprintf"); ErPr_RARE_ERR_EXC when out of memory.
std::string FormatStr(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormatStr(const char* format, va_list args);

// "<NULL>" for no data, "<Size=%lli>" for size < 1, else lines of 4*groups
// bytes: offset, hex pairs in groups of four, printable characters, "\r\n".
std::string HexDump(const void* data, std::int64_t size, int groupsPerLine, std::int64_t byteLimit);

// Equal when only the case of ASCII letters differs (schemes, host names,
// header and field names); other bytes must match exactly.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b);
