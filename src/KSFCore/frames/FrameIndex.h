#pragma once
// The frame index of a recording ("tabl"): the audio length of one channel's
// coded stream and, ascending, entries (PA: time in ms, PF: data offset of
// the audio frame that starts then). Binary form for 3.00 <= V < 21.00
// (which also carries the container values A, B and the checksum), tree form
// from 21.00.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class COneErrInfo;

class FrameIndex {
 public:
  struct Entry {
    std::uint32_t pa = 0;  // ms
    std::uint64_t pf = 0;  // data offset
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::uint64_t audioLength = 0;  // ALEN, bytes of one channel's coded stream
  std::uint8_t step = 1;          // the recorder's index interval, kept as it is
  std::vector<Entry> entries;
  // Below 21.00 the container's A, B and checksum travel in the index.
  std::optional<std::uint32_t> tailA, tailB, checksum;

  // How a tree-form index is read: straight from its text when it is in
  // the writer's form (FrameIndexText), else through the payload tree; or
  // always through the tree. Both give the same index and the same errors.
  enum class TreeReading { kFast, kWholeTree };

  // Reads a whole "tabl" chunk. channelCount divides the stored length
  // below 20.00, where the recorder wrote it for all channels together.
  bool ReadChunk(const std::uint8_t* chunk, std::size_t size, int version,
                 std::uint32_t channelCount, COneErrInfo& err,
                 TreeReading reading = TreeReading::kFast);
  // The whole chunk in the form for the version.
  std::vector<std::uint8_t> WriteChunk(int version, std::uint32_t channelCount) const;

  // The last entry with PA <= ms, as (PA / 1000 seconds, PF); (0, 0) when the
  // index is empty or ms is below the first PA.
  std::pair<double, std::uint64_t> Lookup(std::uint32_t ms) const;
  // The last entry with PF <= offset, or null.
  const Entry* LastAtOrBefore(std::uint64_t offset) const;

 private:
  bool ReadBinary(const std::uint8_t* payload, std::size_t size, int version,
                  std::uint32_t channelCount, COneErrInfo& err);
  bool ReadTree(const std::uint8_t* chunk, std::size_t size, TreeReading reading, COneErrInfo& err);
};
