/*
 * Implements DataSource over a POSIX descriptor wrapped in a buffered FILE stream. The factories
 * construct a source and open it; OpenStream opens the descriptor, attaches the stream and
 * measures the size by seeking to the end and back. lastOp_ keeps the direction of the last
 * transfer, so that ReadData flushes and WriteData repositions before switching, as the C library
 * requires.
 */
#include "KSFCore/io/DataSourceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

constexpr const char* kSrcPath = "KSFCore/DataSourceFile";
// Failures of this source name the call only; the path is the caller's to add.
constexpr const char* kNoObject = "";

bool Fail(ErPr_ERR_DESCR* err, int code, const char* call, std::uint32_t line) {
  return ErPr_ERR_DESCR::Report(err, kErrKindSystem, code, call, kNoObject, kSrcPath, line);
}

}  // namespace

DataSourceFile::DataSourceFile(std::string path) : DataSource(std::move(path), false) {}

DataSourceFile::~DataSourceFile() {
  CloseQuietly();
}

// If opening fails or throws, the unique_ptr deletes the source, whose destructor closes whatever
// was opened.
std::unique_ptr<DataSourceFile> DataSourceFile::OpenForReading(const std::string& path,
                                                               ErPr_ERR_DESCR* err) {
  std::unique_ptr<DataSourceFile> source(new DataSourceFile(path));
  if (!source->OpenForRead(err)) return nullptr;
  return source;
}

std::unique_ptr<DataSourceFile> DataSourceFile::OpenForReadWrite(const std::string& path,
                                                                 ErPr_ERR_DESCR* err) {
  std::unique_ptr<DataSourceFile> source(new DataSourceFile(path));
  if (!source->OpenForWrite(false, err)) return nullptr;
  return source;
}

std::unique_ptr<DataSourceFile> DataSourceFile::Create(const std::string& path,
                                                       ErPr_ERR_DESCR* err) {
  std::unique_ptr<DataSourceFile> source(new DataSourceFile(path));
  if (!source->OpenForWrite(true, err)) return nullptr;
  return source;
}

bool DataSourceFile::OpenForRead(ErPr_ERR_DESCR* err) {
  return OpenStream(O_RDONLY, "r", err);
}

bool DataSourceFile::OpenForWrite(bool create, ErPr_ERR_DESCR* err) {
  // With create, an existing file is emptied and a missing one is made with 0600 less the umask;
  // r+ lets the stream both read and write.
  return OpenStream(create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, "r+", err);
}

bool DataSourceFile::OpenStream(int oflags, const char* mode, ErPr_ERR_DESCR* err) {
  CloseQuietly();
  int fd;
  do {
    fd = ::open(GetPath().c_str(), oflags | O_CLOEXEC, 0600);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return Fail(err, errno, "open", __LINE__);
  // fd_ is set before fdopen, so the CloseQuietly after a failed fdopen still closes the bare
  // descriptor.
  fd_ = fd;
  stream_ = ::fdopen(fd, mode);
  if (stream_ == nullptr) {
    const int code = errno;
    CloseQuietly();
    return Fail(err, code, "fdopen", __LINE__);
  }
  lastOp_ = LastOp::kNone;

  // Taking the size must not leave a half-opened source behind, whichever
  // way the failure is reported.
  ErPr_ERR_DESCR local;
  // For a 1000-byte file, the seek to the end leaves offset 1000, dataSize_ becomes 1000 and the
  // position goes back to 0.
  bool ok = SeekFromEnd(0, &local);
  if (ok) {
    const std::int64_t size = GetCurrentOffset();
    if (size < 0) {
      ok = Fail(&local, errno, "ftello", __LINE__);
    } else {
      ok = SeekToOffset(0, &local);
      dataSize_ = size;
    }
  }
  if (ok) return true;
  CloseQuietly();
  // Cleanup has run by now; the collected failure is then thrown by value or copied out, as the
  // caller chose.
  if (err == nullptr) throw local;
  *err = local;
  return false;
}

bool DataSourceFile::CloseDataSource(ErPr_ERR_DESCR* err) {
  int rc = 0;
  int code = 0;
  // Once attached, the stream owns the descriptor, so only one of fclose and close runs; errno is
  // taken straight after it.
  if (stream_ != nullptr) {
    // fclose releases the descriptor too, whatever it returns.
    rc = std::fclose(stream_);
    code = errno;
    stream_ = nullptr;
    fd_ = -1;
  } else if (fd_ != -1) {
    rc = ::close(fd_);
    code = errno;
    fd_ = -1;
  }
  // These are reset even when closing failed, so the source counts as closed either way.
  dataSize_ = 0;
  lastOp_ = LastOp::kNone;
  if (rc != 0) return Fail(err, code, "fclose", __LINE__);
  return true;
}

std::uint32_t DataSourceFile::ReadData(void* buffer, std::uint32_t count) {
  if (stream_ == nullptr || count == 0) return 0;
  // Written data still in the buffer must reach the file before reading.
  if (lastOp_ == LastOp::kWrite && std::fflush(stream_) != 0) return 0;
  lastOp_ = LastOp::kRead;
  // A source that was read to its end may have grown since.
  std::clearerr(stream_);
  return static_cast<std::uint32_t>(std::fread(buffer, 1, count, stream_));
}

std::int64_t DataSourceFile::WriteData(const void* data, std::uint32_t count, ErPr_ERR_DESCR* err) {
  if (stream_ == nullptr) {
    Fail(err, EBADF, "fwrite", __LINE__);
    return -1;
  }
  if (count == 0) return 0;
  // Switching from reading to writing needs a positioning call; a seek by 0 from the current place
  // keeps the position.
  if (lastOp_ == LastOp::kRead && ::fseeko(stream_, 0, SEEK_CUR) != 0) {
    Fail(err, errno, "fseeko", __LINE__);
    return -1;
  }
  lastOp_ = LastOp::kWrite;
  // Cleared so that a short fwrite that sets no errno reports kErrShortWrite, not a stale code.
  errno = 0;
  const std::size_t written = std::fwrite(data, 1, count, stream_);
  if (written < count) {
    Fail(err, errno != 0 ? errno : kErrShortWrite, "fwrite", __LINE__);
    return -1;
  }
  return count;
}

bool DataSourceFile::FlushData(ErPr_ERR_DESCR* err) {
  if (stream_ == nullptr) return true;  // nothing buffered
  if (std::fflush(stream_) != 0) return Fail(err, errno, "fflush", __LINE__);
  // Only a pending write is cleared; after reads, kRead stays, so the next write still
  // repositions.
  if (lastOp_ == LastOp::kWrite) lastOp_ = LastOp::kNone;
  return true;
}

bool DataSourceFile::SetDataSize(std::int64_t size, ErPr_ERR_DESCR* err) {
  if (stream_ == nullptr) return Fail(err, EBADF, "ftruncate", __LINE__);
  if (!FlushData(err)) return false;
  int rc;
  do {
    // The cut is made on the descriptor, below the stream's buffer; dataSize_ keeps the size taken
    // at open.
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(err, errno, "ftruncate", __LINE__);
  return true;
}

bool DataSourceFile::SeekStream(std::int64_t offset, int whence, ErPr_ERR_DESCR* err) {
  if (stream_ == nullptr) return Fail(err, EBADF, "fseeko", __LINE__);
  if (::fseeko(stream_, static_cast<off_t>(offset), whence) != 0) {
    return Fail(err, errno, "fseeko", __LINE__);
  }
  lastOp_ = LastOp::kNone;
  return true;
}

bool DataSourceFile::SeekToOffset(std::int64_t offset, ErPr_ERR_DESCR* err) {
  return SeekStream(offset, SEEK_SET, err);
}

bool DataSourceFile::SeekFromCurrent(std::int64_t offset, ErPr_ERR_DESCR* err) {
  return SeekStream(offset, SEEK_CUR, err);
}

bool DataSourceFile::SeekFromEnd(std::int64_t offset, ErPr_ERR_DESCR* err) {
  return SeekStream(offset, SEEK_END, err);
}

std::int64_t DataSourceFile::GetCurrentOffset() const {
  if (stream_ == nullptr) return 0;
  // ftello's -1 on failure passes through, which OpenStream checks when taking the size.
  return static_cast<std::int64_t>(::ftello(stream_));
}
