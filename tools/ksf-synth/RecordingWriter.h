#pragma once
// Builds a whole recording file in memory and writes it out: the 16-byte
// header, the leading chunks, the "data" chunk, the trailing chunks, the
// directory and the end of the file in either layout (before 21.00 the
// directory ends the file; from 21.00 the 12-byte tail A, B, checksum
// follows it).
//
// By default every file is well formed. Damaged files come from a few
// knobs on top of that: any magic and version, chunk directory entries that
// lie about where a chunk is (or entries for chunks that are not there),
// extra directory entries, a trailer whose head offset or size is shifted,
// the tail written or left out regardless of the version, and the whole
// file cut or zero-padded to any length. A missing chunk is simply one that
// is not added.
//
// Chunk payloads are given as bytes; the writer only frames them. One
// thread at a time; the object is a plain value.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/DirEntry.h"

class RecordingWriter {
 public:
  static constexpr std::string_view kDefaultMagic = "FLDRTVAS";

  // One chunk as it goes into the file.
  struct Chunk {
    std::string kind;  // written as four bytes: cut, or padded with zero bytes
    std::uint32_t index = 0;
    std::vector<std::uint8_t> payload;
    // Damage knobs.
    // false: no bytes in the file; the entry (if listed) still points where
    // the chunk would have started.
    bool written = true;
    bool listed = true;                        // false: no directory entry
    std::optional<std::uint64_t> entryOffset;  // the entry's offset instead of the real one
    // The entry's size instead of payload + 20. An entry of size 0 is no
    // entry (as in the reader's directory).
    std::optional<std::uint64_t> entrySize;
  };

  // Where a chunk landed, and what its directory entry says.
  struct Placed {
    std::string kind;
    std::uint32_t index = 0;
    std::uint64_t offset = 0;  // first byte of the envelope; 0 when not written
    std::uint64_t size = 0;    // bytes written (payload + 20); 0 when not written
    bool listed = false;
    std::uint64_t entryOffset = 0;
    std::uint64_t entrySize = 0;
  };

  // A built file and its layout (offsets from the start of the file).
  struct Image {
    std::vector<std::uint8_t> bytes;  // after the length knob
    std::vector<Placed> chunks;       // leading chunks, "data", trailing chunks, in file order
    std::uint64_t dataPayloadStart = 0;
    std::uint64_t dataPayloadSize = 0;
    std::uint64_t headOffset = 0;  // where the directory block starts
    std::uint64_t headSize = 0;    // its real size (entries and terminator)
    bool tailWritten = false;
  };

  RecordingWriter();

  // Header.
  RecordingWriter& SetMagic(std::string_view magic);  // cut or zero-padded to 8 bytes
  RecordingWriter& SetVersion(std::int32_t major, std::int32_t minor);
  std::int32_t Major() const { return major_; }
  std::int32_t Minor() const { return minor_; }
  int Version() const;  // major * 100 + minor

  // Chunks, in the order they are added within their side of "data". The
  // returned references stay valid while the writer lives.
  Chunk& AddLeading(std::string_view kind, std::vector<std::uint8_t> payload,
                    std::uint32_t index = 0);
  Chunk& AddTrailing(std::string_view kind, std::vector<std::uint8_t> payload,
                     std::uint32_t index = 0);
  // The "data" chunk (kind "data", index 0, empty payload until set).
  Chunk& Data() { return data_; }
  RecordingWriter& SetDataPayload(std::vector<std::uint8_t> payload);

  // The values of the 12-byte tail (written from 21.00).
  RecordingWriter& SetTail(std::uint32_t a, std::uint32_t b, std::uint32_t checksum);

  // Damage knobs.
  // Writes the 12-byte tail or leaves it out, whatever the version says.
  RecordingWriter& ForceTail(bool written);
  // Added to the head offset and size that the directory's terminator (and
  // so the trailer) records; the block itself stays where it is.
  RecordingWriter& ShiftTrailer(std::int64_t headOffsetDelta, std::int64_t headSizeDelta);
  // A directory entry that belongs to no chunk. Entries of the same kind
  // and index replace each other (as in the reader's own directory).
  RecordingWriter& AddDirEntry(std::string_view kind, std::uint32_t index, std::uint64_t offset,
                               std::uint64_t size);
  // Cuts the finished file to `length` bytes, or pads it with zero bytes.
  RecordingWriter& SetFileLength(std::uint64_t length);

  // The file, built from the current settings.
  Image Build() const;
  // Builds and writes the file through a temporary file in the same folder
  // that is renamed over `path` only when complete, so a failure never
  // leaves a partial file behind. On failure fills *error (when given) and
  // returns false.
  bool WriteFile(const std::string& path, std::string* error = nullptr) const;

  // Writes bytes to path the same way (temporary file, then rename).
  static bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::string* error = nullptr);

 private:
  std::string magic_;
  std::int32_t major_ = 21;
  std::int32_t minor_ = 0;
  std::deque<Chunk> leading_;
  Chunk data_;
  std::deque<Chunk> trailing_;
  std::uint32_t tailA_ = 0;
  std::uint32_t tailB_ = 0;
  std::uint32_t checksum_ = 0;
  std::optional<bool> forceTail_;
  std::int64_t headOffsetDelta_ = 0;
  std::int64_t headSizeDelta_ = 0;
  std::vector<DirEntry> extraEntries_;
  std::optional<std::uint64_t> fileLength_;
};
