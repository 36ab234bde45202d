#pragma once
// The tree form of the frame index read straight from its text, without
// building the payload tree: an 8-hour recording's index has some 30,000
// items, and building and walking their tree was nearly all of the time
// an opening took.
//
// Only the exact text the index writer prints is taken:
//   <?xml version="1.0" encoding="utf-8"?><Root><TABL STEP="s">
//   <ALEN N64Low="l" N64High="h" /><POS><ITEM PA="t"><PF N64Low="l"
//   N64High="h" /></ITEM>...</POS></TABL></Root>
// (one line, ended by one line feed or none; no POS when there are no
// entries), with decimal numbers of at most ten digits. For such a text the tree reader gives the
// same values, as the numbers are converted the same way (32-bit, as atoi). Any other spelling
// (other attribute order, white space, other names, comments, entities, a STEP of 0, bytes outside
// printable ASCII) is refused, and the caller reads the tree: the result never depends on which
// path read it.
//
// Pure function; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "KSFCore/frames/FrameIndex.h"

class FrameIndexText {
 public:
  struct Values {
    std::uint64_t audioLength = 0;
    std::uint8_t step = 0;
    std::vector<FrameIndex::Entry> entries;
  };

  // The values of a "tabl" payload in the writer's form; none otherwise.
  static std::optional<Values> Scan(const std::uint8_t* payload, std::size_t length);
};
