#include "WinCommon/CFileLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "WinCommon/ProcessClock.h"

namespace {

constexpr const char* kSrcPath = "WinCommon/CFileLock";
constexpr const char* kTagOpen = "CFLKOPENFILE001";
constexpr const char* kTagBusy = "CFLKLOCKBUSY002";
constexpr const char* kTagLock = "CFLKLOCKCALL003";

void SleepMs(std::uint32_t ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool Fail(COneErrInfo* err, const char* tag, int code, const char* call, const std::string& path,
          std::uint32_t line, const std::string& ext) {
  COneErrInfo rec(err != nullptr ? err->GetLogger() : nullptr);
  rec.FillDescr(kErrKindSystem, code, call, path.c_str(), kSrcPath, line);
  rec.SetErrFromDescr(tag, nullptr, ext.empty() ? nullptr : ext.c_str());
  return COneErrInfo::Finish(err, rec);
}

}  // namespace

CFileLock::~CFileLock() {
  Release();
}

void CFileLock::Release() {
  if (fd_ != -1) {
    // Closing the last descriptor of the description drops its lock.
    ::close(fd_);
    fd_ = -1;
  }
  held_ = false;
  unsupported_ = false;
}

bool CFileLock::IsBusy(const ErPr_ERR_DESCR& err) {
  return err.kind == kErrKindSystem && err.code == EWOULDBLOCK;
}

bool CFileLock::Acquire(const std::string& path, Mode mode, std::uint32_t waitMs,
                        COneErrInfo* err) {
  Release();
  const bool exclusive = mode == Mode::kExclusive;
  const int fd = ::open(path.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return Fail(err, kTagOpen, errno, "open", path, __LINE__, {});
  fd_ = fd;

  struct flock request {};
  request.l_type = exclusive ? F_WRLCK : F_RDLCK;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // the whole file, however it grows
  request.l_pid = 0;  // required for open-file-description locks
  const std::uint64_t start = ProcessClockMs();
  for (;;) {
    if (::fcntl(fd_, F_OFD_SETLK, &request) == 0) {
      held_ = true;
      return true;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error == ENOLCK || error == EINVAL || error == EOPNOTSUPP) {
      unsupported_ = true;
      return true;
    }
    if (error != EAGAIN && error != EACCES) {
      Release();
      return Fail(err, kTagLock, error, "fcntl(F_OFD_SETLK)", path, __LINE__, {});
    }
    // The clock counts whole milliseconds: only a count beyond the wait
    // is sure to mean the whole wait has passed.
    const std::uint64_t waited = ProcessClockMs() - start;
    if (waited > waitMs || waitMs == 0) {
      Release();
      return Fail(err, kTagBusy, EWOULDBLOCK, "fcntl(F_OFD_SETLK)", path, __LINE__,
                  "locked by another program for " + std::to_string(waited) + " ms");
    }
    SleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(kPollMs, waitMs + 1 - waited)));
  }
}
