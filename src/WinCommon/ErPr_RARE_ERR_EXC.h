#pragma once
// Thrown when not even an error record can be allocated.

#include <cstdint>

struct ErPr_RARE_ERR_EXC {
  const char* srcPath;
  std::uint32_t srcLine;
  std::int32_t code;  // always 12, out of memory
};

inline constexpr std::int32_t kErrOutOfMemory = 12;
