/*
 * Compares and builds the four-letter kind of a directory entry.
 */
#include "KSFCore/container/DirEntry.h"

#include <cctype>

bool DirEntry::IsKind(std::string_view k) const {
  // Only the first four letters of k count, so "vdeoX" matches "vdeo".
  if (k.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(kind[i])) !=
        std::tolower(static_cast<unsigned char>(k[i]))) {
      return false;
    }
  }
  return true;
}

DirEntry DirEntry::Make(std::string_view k, std::uint32_t index, std::uint64_t offset,
                        std::uint64_t size) {
  DirEntry e;
  // A shorter kind is padded with spaces, and a longer one is cut to four letters.
  for (std::size_t i = 0; i < 4; ++i) e.kind[i] = i < k.size() ? k[i] : ' ';
  e.index = index;
  e.offset = offset;
  e.size = size;
  return e;
}
