#include "WinCommon/CMPfFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "WinCommon/COneErrInfo.h"

namespace {

constexpr const char* kSrcPath = "WinCommon/CMPfFile";

int AccessFlags(std::uint32_t flags) {
  switch (flags & 3) {
    case 1:
      return O_WRONLY;
    case 2:
      return O_RDWR;
    default:
      return O_RDONLY;
  }
}

mode_t CreateMode(std::uint32_t flags) {
  switch ((flags >> 4) & 7) {
    case 2:
      return 0444;
    case 3:
      return 0222;
    case 4:
      return 0777;
    default:
      return 0;
  }
}

int SysWhence(int whence) {
  switch (whence) {
    case IMPfFile::kFromBegin:
      return SEEK_SET;
    case IMPfFile::kFromEnd:
      return SEEK_END;
    default:
      return SEEK_CUR;
  }
}

}  // namespace

CMPfFile::~CMPfFile() {
  if (fd_ != -1) {
    ::close(fd_);
    fd_ = -1;
  }
}

void CMPfFile::ThrowSysErr(const char* tag, int code, const char* call, std::uint32_t line) const {
  COneErrInfo err;
  err.FillDescr(kErrKindSystem, code, call, path_.c_str(), kSrcPath, line);
  err.SetErrFromDescr(tag, nullptr, nullptr);
  throw err;
}

bool CMPfFile::Open(const std::string& path, std::uint32_t flags, COneErrInfo* err) {
  if (fd_ != -1) {
    ::close(fd_);
    fd_ = -1;
  }
  path_ = path;
  const std::size_t sep = path_.find_last_of('/');
  name_ = sep == std::string::npos ? path_ : path_.substr(sep + 1);

  int oflags = AccessFlags(flags) | O_CLOEXEC;
  if (flags & kOpenCreate) {
    oflags |= O_CREAT;
    if (!(flags & kOpenKeep)) oflags |= O_TRUNC;
  }
  int fd;
  do {
    fd = ::open(path_.c_str(), oflags, CreateMode(flags));
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) {
    const int code = errno;
    COneErrInfo local;
    COneErrInfo& rec = err != nullptr ? *err : local;
    rec.FillDescr(kErrKindSystem, code, "open", path_.c_str(), kSrcPath, __LINE__);
    rec.SetErrFromDescr("MVYA3H2NUM730ZM", nullptr, nullptr);
    if (err == nullptr) throw local;
    return false;
  }
  fd_ = fd;
  return true;
}

std::string CMPfFile::GetFileName() const {
  return IsOpen() ? name_ : std::string();
}

std::string CMPfFile::GetFilePath() const {
  return IsOpen() ? path_ : std::string();
}

void CMPfFile::GetFileTimes(FileTime* creation, FileTime* access, FileTime* write) const {
  if (creation != nullptr) *creation = 0;
  if (access != nullptr) *access = 0;
  if (write != nullptr) *write = 0;
  if (!IsOpen()) return;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) ThrowSysErr("FVU3OR8KN90K2PN", errno, "stat", __LINE__);
  if (creation != nullptr) *creation = filetime::FromUnixSeconds(st.st_mtime);
  if (access != nullptr) *access = filetime::FromUnixSeconds(st.st_atime);
  if (write != nullptr) *write = filetime::FromUnixSeconds(st.st_mtime);
}

std::int64_t CMPfFile::SeekRaw(std::int64_t offset, int whence, const char* tag,
                               std::uint32_t line) {
  const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (pos == static_cast<off_t>(-1)) ThrowSysErr(tag, errno, "lseek64", line);
  return static_cast<std::int64_t>(pos);
}

std::int64_t CMPfFile::Seek(std::int64_t offset, int whence) {
  if (!IsOpen()) return 0;
  return SeekRaw(offset, SysWhence(whence), "8JRZSZUK5CH0HOR", __LINE__);
}

void CMPfFile::SeekToBegin() {
  Seek(0, kFromBegin);
}

std::int64_t CMPfFile::SeekToEnd() {
  return Seek(0, kFromEnd);
}

std::int64_t CMPfFile::GetPosition() {
  return Seek(0, kFromCurrent);
}

std::int64_t CMPfFile::GetLength() {
  if (!IsOpen()) return 0;
  const std::int64_t pos = SeekRaw(0, SEEK_CUR, "0L868QHPFLMMRIP", __LINE__);
  // Once the position could be taken the other two cannot fail on a file;
  // they are reported all the same rather than returning a false length.
  const std::int64_t end = SeekRaw(0, SEEK_END, "WV1EJ8QZKE6LFDM", __LINE__);
  SeekRaw(pos, SEEK_SET, "QBF2Y5O6QW72YR4", __LINE__);
  return end;
}

void CMPfFile::SetLength(std::int64_t length) {
  if (!IsOpen()) return;
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) ThrowSysErr("Y10J8M0KKO1K4C0", errno, "ftruncate", __LINE__);
}

std::uint32_t CMPfFile::Read(void* buffer, std::uint32_t count) {
  if (!IsOpen() || count == 0) return 0;
  ssize_t n;
  do {
    n = ::read(fd_, buffer, count);
  } while (n == -1 && errno == EINTR);
  if (n == -1) ThrowSysErr("6NN17X29CUIS3FH", errno, "read", __LINE__);
  return static_cast<std::uint32_t>(n);
}

std::uint32_t CMPfFile::ReadExact(void* buffer, std::uint32_t count) {
  const std::uint32_t got = Read(buffer, count);
  if (got != count) ThrowSysErr("60BZZE7QEIEYRXN", kErrShortRead, "ReadExact", __LINE__);
  return got;
}

std::uint32_t CMPfFile::Write(const void* data, std::uint32_t count) {
  if (!IsOpen() || count == 0) return 0;
  ssize_t n;
  do {
    n = ::write(fd_, data, count);
  } while (n == -1 && errno == EINTR);
  if (n == -1) ThrowSysErr("KCIAU22A4OH3M5D", errno, "write", __LINE__);
  if (static_cast<std::uint32_t>(n) != count) {
    ThrowSysErr("4QQZL3TWFWUA8MK", kErrShortWrite, "write", __LINE__);
  }
  return count;
}

bool CMPfFile::LockRangeDirect(std::int64_t /*offset*/, std::int64_t /*length*/) {
  return true;
}

void CMPfFile::UnlockRange(std::int64_t /*offset*/, std::int64_t /*length*/) {}

void CMPfFile::Flush() {
  if (!IsOpen()) return;
  if (::fsync(fd_) != 0) ThrowSysErr("WI41ZFN7H56OX7N", errno, "fsync", __LINE__);
}

void CMPfFile::Close() {
  if (!IsOpen()) return;
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) ThrowSysErr("9205DQN0EC9S85H", errno, "close", __LINE__);
}
