#include "ksf-synth/RecordingWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "KSFCore/ByteWriter.h"
#include "KSFCore/ChunkEnvelope.h"
#include "KSFCore/KSFContainer.h"

namespace {

// Kinds are four bytes in the file; shorter ones are padded with zero bytes
// the same way in the envelope and in the directory.
std::string FourLetters(std::string_view kind) {
  std::string k(kind.substr(0, 4));
  k.resize(4, '\0');
  return k;
}

void PatchU64(std::vector<std::uint8_t>& bytes, std::size_t pos, std::uint64_t v) {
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
  data_.kind = "data";
}

RecordingWriter& RecordingWriter::SetMagic(std::string_view magic) {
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

RecordingWriter::Image RecordingWriter::Build() const {
  Image image;
  ByteWriter w;
  w.FixedText(magic_, 8).I32(major_).I32(minor_);

  // The reader's own directory builds the head block, so the layout (and
  // the sorting by offset) is the one a saved file gets.
  KSFContainer dir;
  auto place = [&](const Chunk& c) {
    Placed p;
    p.kind = c.kind;
    p.index = c.index;
    const std::uint64_t at = w.Size();
    if (c.written) {
      p.offset = at;
      const std::vector<std::uint8_t> bytes = chunk::Wrap(FourLetters(c.kind), c.payload);
      p.size = bytes.size();
      w.Raw(bytes.data(), bytes.size());
    }
    p.entryOffset = c.entryOffset.value_or(at);
    p.entrySize = c.entrySize.value_or(c.payload.size() + chunk::kEnvelopeBytes);
    // An entry of size 0 is no entry in the directory.
    p.listed = c.listed && p.entrySize != 0;
    if (p.listed) dir.SetDirEntry(FourLetters(c.kind), c.index, p.entrySize, p.entryOffset);
    image.chunks.push_back(p);
    return p;
  };

  for (const Chunk& c : leading_) place(c);
  const Placed data = place(data_);
  if (data_.written) {
    image.dataPayloadStart = data.offset + chunk::kHeaderBytes;
    image.dataPayloadSize = data_.payload.size();
  }
  for (const Chunk& c : trailing_) place(c);
  for (const DirEntry& e : extraEntries_) {
    dir.SetDirEntry(std::string_view(e.kind.data(), 4), e.index, e.size, e.offset);
  }

  image.headOffset = w.Size();
  std::vector<std::uint8_t> head = dir.BuildHead(image.headOffset);
  image.headSize = head.size();
  // The terminator's last 16 bytes (head offset, head size) are the trailer.
  const std::size_t trailerAt = head.size() - 16;
  PatchU64(head, trailerAt,
           ReadU64(head, trailerAt) + static_cast<std::uint64_t>(headOffsetDelta_));
  PatchU64(head, trailerAt + 8,
           ReadU64(head, trailerAt + 8) + static_cast<std::uint64_t>(headSizeDelta_));
  w.Raw(head.data(), head.size());

  image.tailWritten = forceTail_.value_or(Version() >= KSFContainer::kTailVersion);
  if (image.tailWritten) w.U32(tailA_).U32(tailB_).U32(checksum_);

  image.bytes = std::move(w.Bytes());
  if (fileLength_) image.bytes.resize(static_cast<std::size_t>(*fileLength_), 0);
  return image;
}

bool RecordingWriter::WriteFile(const std::string& path, std::string* error) const {
  return WriteBytes(path, Build().bytes, error);
}

bool RecordingWriter::WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                 std::string* error) {
  auto fail = [&](std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
  };
  if (path.empty()) return fail("no output path given");

  // The temporary file sits next to the target so that the rename cannot
  // cross file systems.
  const std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string tempPath = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(tempPath.data());
  if (fd < 0) return fail(SystemError("cannot create a temporary file in", folder.string(), errno));

  auto abandon = [&](const char* what, int err) {
    close(fd);
    unlink(tempPath.c_str());
    return fail(SystemError(what, tempPath, err));
  };

  // mkstemp makes the file private; give it the permissions a plainly
  // created file would get.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) return abandon("cannot set the permissions of", errno);

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("cannot write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) return abandon("cannot write", errno);
  if (close(fd) != 0) {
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
