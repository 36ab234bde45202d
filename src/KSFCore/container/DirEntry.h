#pragma once
// One entry of a recording's chunk directory (24 bytes in the file).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct DirEntry {
  std::array<char, 4> kind{};
  std::uint32_t index = 0;  // 0, except for "vdeo": the video stream number
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // the whole chunk, envelope included

  static constexpr std::size_t kBytes = 24;

  std::string Kind() const { return std::string(kind.data(), kind.size()); }
  // Kinds compare on their first four letters without regard to case; a
  // kind shorter than four letters matches nothing.
  bool IsKind(std::string_view k) const;
  static DirEntry Make(std::string_view kind, std::uint32_t index, std::uint64_t offset,
                       std::uint64_t size);
};
