/*
 * Turns the writer's settings into a complete recording file, sent through one of several sinks:
 * memory for Build(), a buffered file descriptor for WriteFile(), or a byte counter when the data
 * payload is produced but not written. Emit() writes the 16-byte header, places each chunk while
 * recording where it landed in the Image, streams the data payload from the producer (which may
 * append late chunks), then builds the directory and optional tail. The damage knobs act only at
 * the point where an entry or trailer is recorded. File output goes through a temporary file that
 * is renamed over the target only after everything, including fsync, has succeeded.
 */
#include "ksf-synth/RecordingWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "KSFCore/container/ChunkEnvelope.h"
#include "KSFCore/container/KSFContainer.h"
#include "KSFCore/io/ByteWriter.h"

namespace {

// Kinds are four bytes in the file; shorter ones are padded with zero bytes
// the same way in the envelope and in the directory.
std::string FourLetters(std::string_view kind) {
  // "ab" becomes "ab\0\0" and "abcdef" becomes "abcd", so HasChunk and the directory compare kinds
  // in the same form the file stores.
  std::string k(kind.substr(0, 4));
  k.resize(4, '\0');
  return k;
}

void PatchU64(std::vector<std::uint8_t>& bytes, std::size_t pos, std::uint64_t v) {
  // Stores v least significant byte first, the same order ReadU64 reads; the caller must ensure
  // pos + 8 fits inside bytes.
  for (int i = 0; i < 8; ++i) bytes[pos + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t ReadU64(const std::vector<std::uint8_t>& bytes, std::size_t pos) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{bytes[pos + i]} << (8 * i);
  return v;
}

std::string SystemError(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

}  // namespace

RecordingWriter::RecordingWriter() : magic_(kDefaultMagic) {
  // The data chunk keeps this kind; only its payload, producer and damage knobs change later.
  data_.kind = "data";
}

RecordingWriter& RecordingWriter::SetMagic(std::string_view magic) {
  // Only the cut happens here; Emit writes the magic as a fixed 8-byte field.
  magic_.assign(magic.substr(0, 8));
  return *this;
}

RecordingWriter& RecordingWriter::SetVersion(std::int32_t major, std::int32_t minor) {
  major_ = major;
  minor_ = minor;
  return *this;
}

int RecordingWriter::Version() const {
  return KSFContainer::VersionOf(major_, minor_);
}

RecordingWriter::Chunk& RecordingWriter::AddLeading(std::string_view kind,
                                                    std::vector<std::uint8_t> payload,
                                                    std::uint32_t index) {
  // A deque does not move its elements on emplace_back, which is why the returned reference
  // survives later additions.
  Chunk& c = leading_.emplace_back();
  c.kind = kind;
  c.index = index;
  c.payload = std::move(payload);
  return c;
}

RecordingWriter::Chunk& RecordingWriter::AddTrailing(std::string_view kind,
                                                     std::vector<std::uint8_t> payload,
                                                     std::uint32_t index) {
  Chunk& c = trailing_.emplace_back();
  c.kind = kind;
  c.index = index;
  c.payload = std::move(payload);
  return c;
}

bool RecordingWriter::HasChunk(std::string_view kind, std::uint32_t index) const {
  const std::string k = FourLetters(kind);
  // Both sides are checked with padded kinds, so "ab" and "ab\0\0" count as the same chunk.
  auto same = [&](const Chunk& c) { return FourLetters(c.kind) == k && c.index == index; };
  return std::any_of(leading_.begin(), leading_.end(), same) ||
         std::any_of(trailing_.begin(), trailing_.end(), same);
}

RecordingWriter& RecordingWriter::SetDataPayload(std::vector<std::uint8_t> payload) {
  data_.payload = std::move(payload);
  return *this;
}

RecordingWriter& RecordingWriter::SetTail(std::uint32_t a, std::uint32_t b,
                                          std::uint32_t checksum) {
  tailA_ = a;
  tailB_ = b;
  checksum_ = checksum;
  return *this;
}

RecordingWriter& RecordingWriter::ForceTail(bool written) {
  forceTail_ = written;
  return *this;
}

RecordingWriter& RecordingWriter::ShiftTrailer(std::int64_t headOffsetDelta,
                                               std::int64_t headSizeDelta) {
  headOffsetDelta_ = headOffsetDelta;
  headSizeDelta_ = headSizeDelta;
  return *this;
}

RecordingWriter& RecordingWriter::AddDirEntry(std::string_view kind, std::uint32_t index,
                                              std::uint64_t offset, std::uint64_t size) {
  extraEntries_.push_back(DirEntry::Make(FourLetters(kind), index, offset, size));
  return *this;
}

RecordingWriter& RecordingWriter::SetFileLength(std::uint64_t length) {
  fileLength_ = length;
  return *this;
}

// Where the file goes while it is emitted. Written() is the file position.
class RecordingWriter::Sink : public PayloadOut {};

class RecordingWriter::MemorySink final : public Sink {
 public:
  void Write(const std::uint8_t* bytes, std::size_t size) override {
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    written_ += size;
  }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Only counts: the size of a payload that is not written.
class RecordingWriter::CountingSink final : public Sink {
 public:
  void Write(const std::uint8_t*, std::size_t size) override { written_ += size; }
};

// Buffered writes to a file descriptor; the first failure is kept and every
// later write is dropped.
class RecordingWriter::FileSink final : public Sink {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kBufferBytes); }
  void Write(const std::uint8_t* bytes, std::size_t size) override {
    // The count grows even after a failure, so positions and data offsets still match those of a
    // successful run.
    written_ += size;
    if (error_ != 0) return;
    // Flushing before buffering or writing directly keeps the bytes in call order; with 900 KiB
    // buffered, a 200 KiB write flushes the 900 KiB first and then buffers the 200 KiB.
    if (buffer_.size() + size > kBufferBytes) Flush();
    if (size >= kBufferBytes) {
      WriteAll(bytes, size);
    } else {
      buffer_.insert(buffer_.end(), bytes, bytes + size);
    }
  }
  // Writes what is buffered; the errno of the first failure, or 0.
  int Flush() {
    if (error_ == 0 && !buffer_.empty()) WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return error_;
  }

 private:
  static constexpr std::size_t kBufferBytes = 1 << 20;

  void WriteAll(const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size && error_ == 0) {
      const ssize_t n = write(fd_, bytes + done, size - done);
      if (n < 0) {
        // An interrupted write is retried; any other errno stops the loop and blocks every later
        // write.
        if (errno != EINTR) error_ = errno;
        continue;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  int fd_;
  int error_ = 0;
  std::vector<std::uint8_t> buffer_;
};

namespace {

// The producer's view of the sink: it counts data offsets, not file offsets.
class PayloadForward final : public RecordingWriter::PayloadOut {
 public:
  explicit PayloadForward(RecordingWriter::PayloadOut& sink) : sink_(sink) {}
  void Write(const std::uint8_t* bytes, std::size_t size) override {
    sink_.Write(bytes, size);
    // This count starts at zero, so the producer sees data offsets from the payload start while
    // the wrapped sink keeps counting file positions.
    written_ += size;
  }

 private:
  RecordingWriter::PayloadOut& sink_;
};

}  // namespace

RecordingWriter& RecordingWriter::SetDataProducer(PayloadProducer producer) {
  producer_ = std::move(producer);
  return *this;
}

bool RecordingWriter::Emit(Sink& sink, Image& image, std::string* error) const {
  ByteWriter header;
  // Magic (8 bytes), major and minor make up the 16-byte header.
  header.FixedText(magic_, 8).I32(major_).I32(minor_);
  sink.Write(header.Bytes());

  // The reader's own directory builds the head block, so the layout (and
  // the sorting by offset) is the one a saved file gets.
  KSFContainer dir;
  auto list = [&](const Chunk& c, Placed& p, std::uint64_t at, std::uint64_t payloadSize) {
    p.kind = c.kind;
    p.index = c.index;
    // Without an override, the entry points to where the chunk starts, or would have started if it
    // is not written.
    p.entryOffset = c.entryOffset.value_or(at);
    p.entrySize = c.entrySize.value_or(payloadSize + chunk::kEnvelopeBytes);
    // An entry of size 0 is no entry in the directory.
    p.listed = c.listed && p.entrySize != 0;
    if (p.listed) dir.SetDirEntry(FourLetters(c.kind), c.index, p.entrySize, p.entryOffset);
    image.chunks.push_back(p);
  };
  auto place = [&](const Chunk& c) {
    Placed p;
    const std::uint64_t at = sink.Written();
    // A chunk that is not written leaves offset and size at 0 and takes no bytes, so the next
    // chunk starts at the same position.
    if (c.written) {
      p.offset = at;
      const std::vector<std::uint8_t> bytes = chunk::Wrap(FourLetters(c.kind), c.payload);
      p.size = bytes.size();
      sink.Write(bytes);
    }
    list(c, p, at, c.payload.size());
  };

  for (const Chunk& c : leading_) place(c);

  // The data chunk, framed around its payload as it streams through.
  std::vector<Chunk> late;
  {
    Placed p;
    const std::uint64_t at = sink.Written();
    std::uint64_t payloadSize = data_.payload.size();
    if (data_.written) {
      ByteWriter head;
      head.FixedText("data", 4).Text("#bgn").U32(0);
      sink.Write(head.Bytes());
      // The payload starts after the framing head, so the producer's data offsets count from here.
      image.dataPayloadStart = sink.Written();
      if (producer_) {
        PayloadForward out(sink);
        if (!producer_(out, late, error)) return false;
        // With a producer, the data entry's size comes from what it actually wrote; data_.payload
        // is ignored.
        payloadSize = out.Written();
      } else {
        sink.Write(data_.payload);
      }
      ByteWriter foot;
      foot.FixedText("data", 4).Text("#end");
      sink.Write(foot.Bytes());
      image.dataPayloadSize = payloadSize;
      p.offset = at;
      p.size = payloadSize + chunk::kEnvelopeBytes;
    } else if (producer_) {
      CountingSink counter;
      if (!producer_(counter, late, error)) return false;
      payloadSize = counter.Written();
    }
    list(data_, p, at, payloadSize);
  }

  for (const Chunk& c : trailing_) place(c);
  // Late chunks exist only after the producer has run, so they follow every trailing chunk.
  for (const Chunk& c : late) place(c);
  for (const DirEntry& e : extraEntries_) {
    // Extra entries are set after all chunk entries, so one of the same kind and index replaces
    // that chunk's entry.
    dir.SetDirEntry(std::string_view(e.kind.data(), 4), e.index, e.size, e.offset);
  }

  // The head offset is the file position after the last chunk, before any trailer shift.
  image.headOffset = sink.Written();
  std::vector<std::uint8_t> head = dir.BuildHead(image.headOffset);
  image.headSize = head.size();
  // The terminator's last 16 bytes (head offset, head size) are the trailer.
  const std::size_t trailerAt = head.size() - 16;
  // A negative delta wraps on the cast and on the addition, so it subtracts: an offset of 1000
  // with a delta of -8 is recorded as 992.
  PatchU64(head, trailerAt,
           ReadU64(head, trailerAt) + static_cast<std::uint64_t>(headOffsetDelta_));
  PatchU64(head, trailerAt + 8,
           ReadU64(head, trailerAt + 8) + static_cast<std::uint64_t>(headSizeDelta_));
  sink.Write(head);

  // Without ForceTail, the version decides whether the tail is written: from kTailVersion onward
  // it is.
  image.tailWritten = forceTail_.value_or(Version() >= KSFContainer::kTailVersion);
  if (image.tailWritten) {
    ByteWriter tail;
    tail.U32(tailA_).U32(tailB_).U32(checksum_);
    sink.Write(tail.Bytes());
  }
  return true;
}

RecordingWriter::Image RecordingWriter::Build() const {
  Image image;
  MemorySink sink;
  std::string error;
  // The error only reaches this point when the producer fails, because the memory sink cannot
  // fail.
  if (!Emit(sink, image, &error)) throw std::runtime_error(error);
  image.bytes = std::move(sink.Bytes());
  // The resize cuts or zero-pads bytes only; the layout fields still describe the file as emitted.
  if (fileLength_) image.bytes.resize(static_cast<std::size_t>(*fileLength_), 0);
  return image;
}

namespace {

// Creates a temporary file next to path (so that the rename cannot cross
// file systems), lets fill write it, and renames it over path when
// everything succeeded; removes it otherwise.
bool WriteThroughTemporary(const std::string& path,
                           const std::function<bool(int, std::string&)>& fill, std::string* error) {
  auto fail = [&](std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
  };
  if (path.empty()) return fail("no output path given");

  const std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // The leading dot and the six X's that mkstemp replaces put the temporary file in the target's
  // own folder, so rename replaces the target in one step.
  std::string tempPath = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(tempPath.data());
  if (fd < 0) return fail(SystemError("cannot create a temporary file in", folder.string(), errno));

  auto abandon = [&](std::string message) {
    close(fd);
    unlink(tempPath.c_str());
    return fail(std::move(message));
  };

  // mkstemp makes the file private; give it the permissions a plainly
  // created file would get.
  const mode_t mask = umask(0);
  // umask can only be read by setting it, so the old mask is put straight back; with a mask of 022
  // the file gets 0644.
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0)
    return abandon(SystemError("cannot set the permissions of", tempPath, errno));

  std::string why;
  if (!fill(fd, why)) return abandon(why.empty() ? "cannot write " + tempPath : why);
  // Syncing before the rename ensures the new name never refers to data that has not reached the
  // disk.
  if (fsync(fd) != 0) return abandon(SystemError("cannot write", tempPath, errno));
  if (close(fd) != 0) {
    // The descriptor is released even when close fails, so this path removes the file without
    // calling abandon, which would close it again.
    const int err = errno;
    unlink(tempPath.c_str());
    return fail(SystemError("cannot write", tempPath, err));
  }
  if (std::rename(tempPath.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(tempPath.c_str());
    return fail(SystemError("cannot replace", path, err));
  }
  return true;
}

}  // namespace

bool RecordingWriter::WriteFile(const std::string& path, std::string* error, Image* layout) const {
  Image image;
  const bool ok = WriteThroughTemporary(
      path,
      [&](int fd, std::string& why) {
        FileSink sink(fd);
        if (!Emit(sink, image, &why)) return false;
        // Write errors are only reported by the flush, so a failed write is detected here and not
        // in Emit.
        if (const int err = sink.Flush(); err != 0) {
          why = SystemError("cannot write", path, err);
          return false;
        }
        // The length knob is applied to the file itself after all bytes are written, which cuts
        // the file or extends it with zeros.
        if (fileLength_ && ftruncate(fd, static_cast<off_t>(*fileLength_)) != 0) {
          why = SystemError("cannot set the length of", path, errno);
          return false;
        }
        return true;
      },
      error);
  // The layout is handed over only on success; its bytes stay empty because the file was streamed.
  if (ok && layout != nullptr) *layout = std::move(image);
  return ok;
}

bool RecordingWriter::WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                 std::string* error) {
  // No header or framing is added: the given bytes become the whole file.
  return WriteThroughTemporary(
      path,
      [&](int fd, std::string& why) {
        FileSink sink(fd);
        sink.Write(bytes.data(), bytes.size());
        if (const int err = sink.Flush(); err != 0) {
          why = SystemError("cannot write", path, err);
          return false;
        }
        return true;
      },
      error);
}
