/*
 * A read-only data source over a local file that a download fills in pieces, addressed by offsets
 * in the remote resource. Availability holds the list of segments already on disk (remote offset,
 * length, position in the file) under a mutex, and wakes waiting readers on each Update or Cancel.
 * ReadData maps its position to a segment, waits in rounds of kWaitMs until the byte is there or
 * the wait is cancelled, then preads the available run. Writing, resizing and opening for write
 * fail with EROFS; seeking only moves the remote position.
 */
#include "document/DownloadedSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "WinCommon/ErPr_ERR_DESCR.h"

namespace {

constexpr const char* kSrcPath = "document/DownloadedSource";
// How long one wait lasts before the reader looks at the cancel flag again.
constexpr int kWaitMs = 200;

bool Fail(ErPr_ERR_DESCR* err, int code, const char* call) {
  return ErPr_ERR_DESCR::Report(err, kErrKindSystem, code, call, "", kSrcPath, __LINE__);
}

}  // namespace

// Update replaces the whole list rather than appending; notifying after the lock is released lets
// woken readers take it at once.
void DownloadedSource::Availability::Update(std::vector<HTTPInputSource::Segment> segments) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    segments_ = std::move(segments);
  }
  changed_.notify_all();
}

void DownloadedSource::Availability::Cancel() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool DownloadedSource::Availability::Cancelled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cancelled_;
}

// Returns how many bytes from offset lie on disk within one segment, with *filePos set: a segment
// at remote 1000, length 500, file position 0 gives 300 and 200 for offset 1200. It returns 0 on
// timeout or cancel, and *filePos is then not meaningful.
std::int64_t DownloadedSource::Availability::WaitFor(std::int64_t offset, std::int64_t* filePos,
                                                     int waitMs) {
  std::unique_lock<std::mutex> guard(lock_);
  std::int64_t found = 0;
  auto present = [&] {
    if (cancelled_) return true;
    for (const HTTPInputSource::Segment& s : segments_) {
      if (s.remoteOffset <= offset && offset < s.remoteOffset + s.length) {
        found = s.remoteOffset + s.length - offset;
        *filePos = s.filePos + (offset - s.remoteOffset);
        return true;
      }
    }
    return false;
  };
  // The predicate is checked before waiting, so an offset already present returns at once.
  changed_.wait_for(guard, std::chrono::milliseconds(waitMs), present);
  return cancelled_ ? 0 : found;
}

DownloadedSource::DownloadedSource(std::string name, int handle, std::int64_t totalLength,
                                   std::shared_ptr<Availability> available)
    : DataSource(std::move(name), true),
      fd_(handle),
      total_(totalLength),
      available_(std::move(available)) {}

DownloadedSource::~DownloadedSource() {
  if (fd_ != -1) ::close(fd_);
}

// The descriptor comes from the constructor; opening only checks that it has not been closed.
bool DownloadedSource::OpenForRead(ErPr_ERR_DESCR* err) {
  return fd_ != -1 || Fail(err, EBADF, "open");
}

bool DownloadedSource::OpenForWrite(bool, ErPr_ERR_DESCR* err) {
  return Fail(err, EROFS, "open");
}

bool DownloadedSource::CloseDataSource(ErPr_ERR_DESCR* err) {
  if (fd_ == -1) return true;
  // fd_ is cleared before close, so a failed close is not retried and ReadData stops.
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 || Fail(err, errno, "close");
}

std::uint32_t DownloadedSource::ReadData(void* buffer, std::uint32_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (fd_ != -1 && done < count && position_ < total_) {
    std::int64_t filePos = 0;
    std::int64_t there = 0;
    // Only a cancel ends the waiting; otherwise the reader blocks for as long as the byte is
    // missing.
    while ((there = available_->WaitFor(position_, &filePos, kWaitMs)) == 0) {
      if (available_->Cancelled()) return done;
    }
    // For example 300 bytes there, 4096 wanted and 100 left in the resource reads 100.
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>({there, count - done, total_ - position_}));
    const ssize_t got = ::pread(fd_, out + done, want, filePos);
    if (got < 0 && errno == EINTR) continue;
    // End of file or a real error ends the read with what was gathered so far.
    if (got <= 0) break;
    done += static_cast<std::uint32_t>(got);
    position_ += got;
  }
  return done;
}

std::int64_t DownloadedSource::WriteData(const void*, std::uint32_t, ErPr_ERR_DESCR* err) {
  Fail(err, EROFS, "write");
  return -1;
}

bool DownloadedSource::FlushData(ErPr_ERR_DESCR*) {
  return true;
}

bool DownloadedSource::SetDataSize(std::int64_t, ErPr_ERR_DESCR* err) {
  return Fail(err, EROFS, "ftruncate");
}

bool DownloadedSource::SeekToOffset(std::int64_t offset, ErPr_ERR_DESCR* err) {
  // A position past the end is accepted; ReadData then returns 0 because position_ is not below
  // total_.
  if (offset < 0) return Fail(err, EINVAL, "lseek");
  position_ = offset;
  return true;
}

bool DownloadedSource::SeekFromCurrent(std::int64_t offset, ErPr_ERR_DESCR* err) {
  return SeekToOffset(position_ + offset, err);
}

bool DownloadedSource::SeekFromEnd(std::int64_t offset, ErPr_ERR_DESCR* err) {
  return SeekToOffset(total_ + offset, err);
}
