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
// Chunk payloads are given as bytes; the writer only frames them. A data
// payload too large to hold in memory comes from a producer instead, which
// writes it piece by piece while the file is written (WriteFile streams the
// whole file to disk through a buffer). One thread at a time; the object is a
// plain value.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/container/DirEntry.h"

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

  // Receives a produced data payload, in file order.
  class PayloadOut {
   public:
    virtual ~PayloadOut() = default;
    virtual void Write(const std::uint8_t* bytes, std::size_t size) = 0;
    void Write(const std::vector<std::uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    // Payload bytes written so far: the data offset of the next byte.
    std::uint64_t Written() const { return written_; }

   protected:
    std::uint64_t written_ = 0;
  };
  // Writes the whole data payload through `out`. Chunks it appends to `late`
  // are written after the trailing chunks (chunks computed from the payload,
  // such as its frame index). Runs once for every Build() or WriteFile()
  // and must write the same bytes each time. False, with *error, on failure.
  using PayloadProducer =
      std::function<bool(PayloadOut& out, std::vector<Chunk>& late, std::string* error)>;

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
  // The chunks added so far, in order, on each side of "data".
  const std::deque<Chunk>& LeadingChunks() const { return leading_; }
  const std::deque<Chunk>& TrailingChunks() const { return trailing_; }
  // True when a chunk of that kind and index was added on either side.
  bool HasChunk(std::string_view kind, std::uint32_t index = 0) const;
  // The "data" chunk (kind "data", index 0, empty payload until set).
  Chunk& Data() { return data_; }
  RecordingWriter& SetDataPayload(std::vector<std::uint8_t> payload);
  // The payload comes from `producer` instead of Data().payload (the data
  // chunk's other knobs still apply). An empty function removes it.
  RecordingWriter& SetDataProducer(PayloadProducer producer);
  bool HasDataProducer() const { return static_cast<bool>(producer_); }

  // The values of the 12-byte tail (written from 21.00).
  RecordingWriter& SetTail(std::uint32_t a, std::uint32_t b, std::uint32_t checksum);
  // A, B and the checksum as set.
  std::array<std::uint32_t, 3> Tail() const { return {tailA_, tailB_, checksum_}; }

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

  // The file, built in memory from the current settings. Throws
  // std::runtime_error when the payload producer fails.
  Image Build() const;
  // Writes the file through a temporary file in the same folder that is
  // renamed over `path` only when complete, so a failure never leaves a
  // partial file behind. The file is streamed: the data payload is never
  // held whole in memory. On failure fills *error (when given) and returns
  // false. The layout of the written file goes to *layout when given (its
  // `bytes` stay empty).
  bool WriteFile(const std::string& path, std::string* error = nullptr,
                 Image* layout = nullptr) const;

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
  PayloadProducer producer_;

  class Sink;
  class MemorySink;
  class FileSink;
  class CountingSink;
  // Writes the whole file through sink and fills the layout; false with
  // *error when the producer fails.
  bool Emit(Sink& sink, Image& image, std::string* error) const;
};
