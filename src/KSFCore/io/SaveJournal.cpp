#include "KSFCore/io/SaveJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "KSFCore/io/ByteReader.h"
#include "KSFCore/io/ByteWriter.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/IMPfFile.h"

namespace {

constexpr const char* kSrcPath = "KSFCore/SaveJournal";
constexpr const char* kTagOldPart = "SJRNOLDPART0001";
constexpr const char* kTagJournal = "SJRNWRITEJRN002";
constexpr const char* kTagNoWrite = "SJRNCANTWRITE03";
constexpr const char* kTagRestore = "SJRNRESTORE0004";
constexpr const char* kTagPending = "SJRNPENDING0005";
constexpr std::string_view kMagic = "QEBSAVE2";
constexpr std::size_t kHeaderBytes = 8 + 4 * 8;
// How much of the never-rewritten part before the copied part identifies
// the recording a journal was made for.
constexpr std::size_t kFingerprintBytes = 64 * 1024;
constexpr std::uint32_t kChunk = 1u << 30;

SaveJournal::FaultHook& Hook() {
  static SaveJournal::FaultHook hook;
  return hook;
}

void RunHook(const char* operation) {
  if (Hook()) Hook()(operation);
}

std::uint64_t Fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a file's new name or removal durable.
void SyncFolder(const std::string& path) {
  const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Makes the data of a file durable, whichever handle wrote it.
bool SyncFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

void WriteAll(IMPfFile& file, const std::uint8_t* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const auto step = static_cast<std::uint32_t>(std::min<std::size_t>(size - done, kChunk));
    file.Write(data + done, step);
    done += step;
  }
}

std::vector<std::uint8_t> ReadSpan(IMPfFile& file, std::uint64_t offset, std::uint64_t size) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  file.Seek(static_cast<std::int64_t>(offset), IMPfFile::kFromBegin);
  for (std::size_t done = 0; done < bytes.size();) {
    const auto step = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - done, kChunk));
    file.ReadExact(bytes.data() + done, step);
    done += step;
  }
  return bytes;
}

// FNV-1a of the recording's first bytes (at most kFingerprintBytes, none
// at or beyond `start`): the header, the leading chunks and the start of
// the audio, which no save ever writes. None when they cannot be read.
std::optional<std::uint64_t> Fingerprint(const std::string& path, std::uint64_t start) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::uint64_t size = std::min<std::uint64_t>(start, kFingerprintBytes);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  if (done != bytes.size()) return std::nullopt;
  return Fnv1a(bytes.data(), bytes.size());
}

// Writes the part back and sets the length: the last step of a restore and
// of a save alike.
void PutBack(IMPfFile& file, const std::string& path, std::uint64_t start,
             const std::uint8_t* bytes, std::size_t size, std::uint64_t length) {
  RunHook("restore");
  file.Seek(static_cast<std::int64_t>(start), IMPfFile::kFromBegin);
  WriteAll(file, bytes, size);
  file.SetLength(static_cast<std::int64_t>(length));
  file.Flush();
  SyncFile(path);
}

struct Journal {
  std::uint64_t length = 0;
  std::uint64_t start = 0;
  std::uint64_t fingerprint = 0;
  std::vector<std::uint8_t> bytes;
};

// Reads a complete journal; false when it is missing, cut short or damaged.
bool ReadJournal(const std::string& journalPath, Journal& out) {
  const int fd = open(journalPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeaderBytes + 8)) {
    close(fd);
    return false;
  }
  std::vector<std::uint8_t> all(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < all.size()) {
    const ssize_t n = read(fd, all.data() + done, all.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  if (done != all.size() || std::memcmp(all.data(), kMagic.data(), kMagic.size()) != 0) {
    return false;
  }
  ByteReader r(all.data() + kMagic.size(), all.size() - kMagic.size());
  out.length = r.U64();
  out.start = r.U64();
  out.fingerprint = r.U64();
  const std::uint64_t size = r.U64();
  if (size != all.size() - kHeaderBytes - 8 || out.start + size != out.length) return false;
  ByteReader tail(all.data() + all.size() - 8, 8);
  if (tail.U64() != Fnv1a(all.data(), all.size() - 8)) return false;
  out.bytes.assign(all.begin() + kHeaderBytes, all.end() - 8);
  return true;
}

bool WriteJournal(const std::string& journalPath, const std::vector<std::uint8_t>& bytes) {
  const int fd = open(journalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  try {
    RunHook("journal write");
    for (std::size_t done = 0; ok && done < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) ok = false;
      else done += static_cast<std::size_t>(n);
    }
    RunHook("journal sync");
    ok = ok && fsync(fd) == 0;
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  if (ok) SyncFolder(journalPath);
  return ok;
}

void RemoveJournal(const std::string& journalPath) {
  unlink(journalPath.c_str());
  SyncFolder(journalPath);
}

}  // namespace

void SaveJournal::SetFaultHook(FaultHook hook) { Hook() = std::move(hook); }

void SaveJournal::Fault(const char* operation) { RunHook(operation); }

std::string SaveJournal::PathFor(const std::string& recordingPath) {
  return recordingPath + kSuffix;
}

bool SaveJournal::Exists(const std::string& path) {
  struct stat st {};
  return stat(PathFor(path).c_str(), &st) == 0;
}

bool SaveJournal::Rewrite(IMPfFile& file, const std::string& path, std::uint64_t start,
                          const std::vector<std::uint8_t>& tail, COneErrInfo& err) {
  const std::string journalPath = PathFor(path);
  // A journal still there describes a recording that is not whole: it is
  // repaired, never overwritten with a copy of the damaged part.
  if (Exists(path)) {
    bool repaired = false;
    if (!Recover(&file, path, err, &repaired)) return false;
    if (repaired) {
      err.SetErr(kTagPending, 0, kTextSaveUndone, journalPath.c_str());
      return false;
    }
  }
  // The length now: a source may keep the one it had when it opened.
  const auto length = static_cast<std::uint64_t>(file.SeekToEnd());
  if (start > length) {
    err.SetErr(kTagOldPart, 0, nullptr, "start beyond the end of the file");
    return false;
  }
  const std::vector<std::uint8_t> old = ReadSpan(file, start, length - start);

  ByteWriter j;
  const std::optional<std::uint64_t> fingerprint = Fingerprint(path, start);
  if (!fingerprint) {
    err.FillDescr(kErrKindSystem, errno != 0 ? errno : EIO, "read", path.c_str(), kSrcPath,
                  __LINE__);
    err.SetErrFromDescr(kTagOldPart, nullptr, nullptr);
    return false;
  }
  j.Text(kMagic).U64(length).U64(start).U64(*fingerprint).U64(old.size());
  j.Raw(old.data(), old.size());
  j.U64(Fnv1a(j.Bytes().data(), j.Size()));
  if (!WriteJournal(journalPath, j.Bytes())) {
    const int error = errno;
    RemoveJournal(journalPath);
    err.FillDescr(kErrKindSystem, error != 0 ? error : EIO, "WriteJournal", journalPath.c_str(),
                  kSrcPath, __LINE__);
    err.SetErrFromDescr(kTagJournal, nullptr, nullptr);
    return false;
  }

  try {
    Fault("truncate");
    file.SetLength(static_cast<std::int64_t>(start + tail.size()));
    Fault("write");
    file.Seek(static_cast<std::int64_t>(start), IMPfFile::kFromBegin);
    WriteAll(file, tail.data(), tail.size());
    Fault("flush");
    file.Flush();
    Fault("sync");
    if (!SyncFile(path)) {
      ErPr_ERR_DESCR::Throw(kErrKindSystem, errno, "fsync", path.c_str(), kSrcPath, __LINE__);
    }
  } catch (...) {
    // Put the old part back while we still can; if that fails too, the
    // journal stays and the next opening repairs the recording.
    try {
      PutBack(file, path, start, old.data(), old.size(), length);
      RemoveJournal(journalPath);
    } catch (...) {
    }
    throw;
  }
  Fault("journal remove");
  RemoveJournal(journalPath);
  return true;
}

bool SaveJournal::Recover(IMPfFile* file, const std::string& path, COneErrInfo& err,
                          bool* repaired) {
  if (repaired != nullptr) *repaired = false;
  const std::string journalPath = PathFor(path);
  if (!Exists(path)) return true;
  Journal journal;
  if (!ReadJournal(journalPath, journal)) {
    // Never completed, so never acted on: the recording is as it was.
    if (file != nullptr) RemoveJournal(journalPath);
    return true;
  }
  if (Fingerprint(path, journal.start) != journal.fingerprint) {
    // Made for another recording (this file was replaced since): applying
    // it would overwrite this one's audio. It is of no use to this file.
    if (file != nullptr) RemoveJournal(journalPath);
    return true;
  }
  if (file == nullptr) {
    err.SetErr(kTagNoWrite, 0, kTextCannotRecover, journalPath.c_str());
    return false;
  }
  try {
    PutBack(*file, path, journal.start, journal.bytes.data(), journal.bytes.size(),
            journal.length);
  } catch (...) {
    err.SetErr(kTagRestore, 0, kTextRecoverFailed, journalPath.c_str());
    return false;
  }
  RemoveJournal(journalPath);
  if (repaired != nullptr) *repaired = true;
  return true;
}
