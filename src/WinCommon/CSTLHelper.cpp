#include "WinCommon/CSTLHelper.h"

#include <cstdio>
#include <new>

#include "WinCommon/ErPr_ERR_DESCR.h"
#include "WinCommon/ErPr_RARE_ERR_EXC.h"

namespace {
constexpr const char* kSrcPath = "WinCommon/CSTLHelper";
}

std::string VFormatStr(const char* format, va_list args) {
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length < 0) {
    ErPr_ERR_DESCR::Throw(kErrKindSystem, 1, "_vscprintf", nullptr, kSrcPath, __LINE__);
  }
  if (length == 0) return {};
  try {
    std::string out(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
  } catch (const std::bad_alloc&) {
    throw ErPr_RARE_ERR_EXC{kSrcPath, __LINE__, kErrOutOfMemory};
  }
}

std::string FormatStr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    std::string out = VFormatStr(format, args);
    va_end(args);
    return out;
  } catch (...) {
    va_end(args);
    throw;
  }
}

std::string HexDump(const void* data, std::int64_t size, int groupsPerLine,
                    std::int64_t byteLimit) {
  if (data == nullptr) return "<NULL>";
  if (size < 1) return FormatStr("<Size=%lli>", static_cast<long long>(size));
  if (groupsPerLine < 1) groupsPerLine = 1;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::int64_t total = size < byteLimit ? size : byteLimit;
  const std::int64_t perLine = 4 * std::int64_t{groupsPerLine};
  const std::size_t charColumn = 9 * static_cast<std::size_t>(groupsPerLine) + 6;
  const std::size_t width = 13 * static_cast<std::size_t>(groupsPerLine) + 6;

  std::string out;
  for (std::int64_t lineStart = 0; lineStart < total; lineStart += perLine) {
    const std::int64_t count = total - lineStart < perLine ? total - lineStart : perLine;
    char offset[32];
    std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(lineStart));
    std::string line = std::string(offset + 4) + ":";
    for (std::int64_t i = 0; i < count; ++i) {
      if (i % 4 == 0) line += ' ';
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", bytes[lineStart + i]);
      line += hex;
    }
    line.resize(charColumn, ' ');
    for (std::int64_t i = 0; i < count; ++i) {
      const unsigned char c = bytes[lineStart + i];
      line += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
    }
    line.resize(width, ' ');
    out += line;
    out += "\r\n";
  }
  return out;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
