/*
 * Implements a byte source that downloads the audio data of a remote recording into an unlinked
 * temporary file and reads it back. InitHTTPSource writes the head and tail and records them as
 * segments 0 and 1. The receiver's callback, on the owner thread, appends each chunk of range data
 * to the file and extends or adds segments under segmentLock_. On the reading thread, ReadData
 * copies present bytes with pread; when it meets a gap inside the audio area, ReadSync starts or
 * restarts a range request and waits on the event until enough bytes lie ahead. Network and write
 * errors set failed_ and are kept for TakeError until a seek clears the flag.
 */
#include "KSFMacCommon/HTTPInputSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/PortableEvent.h"

namespace {

constexpr const char* kSrcFile = "HTTPInputSource.cpp";
constexpr const char* kSrcPath = "KSFMacCommon/HTTPInputSource";

std::string ErrnoText(int code) {
  char buf[256];
  return strerror_r(code, buf, sizeof buf);
}

// The error kept for a failed step of the temporary file.
NetError FileError(const char* call, int code) {
  // The kept error carries the errno in the POSIX domain, its system text as the description and
  // the failing call's name as the reason; OnNewData keeps it when a write fails.
  NetError e;
  e.domain = PlatformError::kPosixDomain;
  e.code = code;
  e.description = ErrnoText(code);
  e.failureReason = FormatStr("System error in function \"%s\"", call);
  return e;
}

std::string TempFolder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  // Falls back to /tmp when the library cannot name a temporary folder or names an empty one.
  if (ec || folder.empty()) folder = "/tmp";
  return folder.string();
}

}  // namespace

// A failure in the common form: function signature, source file, line.
#define SOURCE_ERROR(format, ...)                                                      \
  logger_->Printf(0, "!!!Error: [%s] (%s:%i): " format, __PRETTY_FUNCTION__, kSrcFile, \
                  __LINE__ __VA_OPT__(, ) __VA_ARGS__)

HTTPInputSource::HTTPInputSource(std::string name, CReleaseModeDebug* logger)
    : DataSource(std::move(name), true),
      logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()),
      event_(MakeEvent(false, false)) {}

HTTPInputSource::~HTTPInputSource() {
  // Stop wakes and ends any blocked read and resets the transfer; dropping the receiver before
  // closing means no OnNewData can append through a handle that is already closed.
  Stop();
  // No callback of the receiver runs once it is gone.
  receiver_.reset();
  CloseQuietly();
  if (event_ != nullptr) FreeEvent(event_);
}

// ---------------------------------------------------------------------------
// Setting up.

bool HTTPInputSource::InitHTTPSource(std::int64_t totalLength, const std::uint8_t* head,
                                     std::int64_t headOffset, std::int64_t headLength,
                                     const std::uint8_t* tail, std::int64_t tailOffset,
                                     std::int64_t tailLength, ErPr_ERR_DESCR* err) {
  // A repeated initialisation closes any earlier temporary file first, so each call starts from an
  // empty file.
  CloseQuietly();
  headOffset_ = headOffset;
  headLength_ = headLength;
  tailOffset_ = tailOffset;
  tailLength_ = tailLength;
  tempPath_.clear();

  // Builds the system error from the call and the object, closes whatever was opened, then throws
  // when the caller passed no err, or copies it there and returns false.
  auto fail = [&](const char* call, const std::string& object, int code) {
    ErPr_ERR_DESCR local;
    local.FillDescr(kErrKindSystem, code, call, object.c_str(), kSrcPath, __LINE__);
    CloseQuietly();
    if (err == nullptr) throw local;
    *err = local;
    return false;
  };

  std::string path = TempFolder() + "/" + kTempTemplate;
  // mkostemp replaces the XXXXXX in path with a unique suffix and opens the file; O_CLOEXEC keeps
  // the handle out of child processes.
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd == -1) {
    const int code = errno;
    SOURCE_ERROR("mkstemp failed: %i", code);
    return fail("mkstemp", FormatStr("mkstemp '%s'", path.c_str()), code);
  }
  // tempPath_ is set as soon as the file exists, so that a later failure's close still unlinks it.
  tempPath_ = path;
  writeFd_ = fd;
  // A court recording is not for the other users of the machine.
  if (fchmod(writeFd_, S_IRUSR | S_IWUSR) != 0) {
    const int code = errno;
    SOURCE_ERROR("open failed: %i", code);
    return fail("fchmod", FormatStr("open '%s'", path.c_str()), code);
  }
  // A second, read-only handle: reads use pread on it, while writes append through writeFd_.
  readFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (readFd_ == -1) {
    const int code = errno;
    SOURCE_ERROR("open failed: %i", code);
    return fail("open", FormatStr("open '%s'", path.c_str()), code);
  }
  // Both handles are open: the name can go, so that no copy is left
  // behind whichever way the program ends.
  ::unlink(path.c_str());

  {
    // The segment state is reset under its lock because the owner thread's callback reads and
    // changes it.
    TimedMutexGuard guard(segmentLock_);
    totalLength_ = totalLength;
    segments_.clear();
    tempSize_ = 0;
    reqFirst_ = reqReceived_ = reqMax_ = 0;
  }
  position_ = 0;
  lastSet_ = 0;
  // Clearing stop_ and failed_ lets a source be read again after an earlier Stop or download
  // error.
  abort_ = stop_ = failed_ = false;

  // The head goes to file position 0 and the tail directly after it; these are the filePos values
  // of the two segments pushed below.
  if (!Append(head, headLength)) {
    const int code = errno;
    SOURCE_ERROR("Failed to write to file: %i", code);
    return fail("write", "write", code);
  }
  if (!Append(tail, tailLength)) {
    const int code = errno;
    SOURCE_ERROR("Failed to write to file: %i", code);
    return fail("write", "write", code);
  }
  TimedMutexGuard guard(segmentLock_);
  // Segments 0 and 1 are always the head and the tail: ReadReadyData treats index 2 and above as
  // downloaded data, and OnNewData merges only into those. Example: a head of 4,000 bytes and a
  // 200-byte tail at remote offset 1,004,000 give {0, 0, 4,000} and {4,000, 1,004,000, 200}, with
  // tempSize_ at 4,200.
  segments_.push_back({0, headOffset, headLength});
  segments_.push_back({headLength, tailOffset, tailLength});
  tempSize_ = headLength + tailLength;
  return true;
}

void HTTPInputSource::SetReceiver(std::unique_ptr<RangeReceiver> receiver,
                                  std::int64_t durationSeconds, bool hasVideo) {
  receiver_ = std::move(receiver);
  SetDuration(durationSeconds, hasVideo);
  // The callback gets this as its context and runs on the receiver's owner thread.
  if (receiver_) receiver_->SetCallback(&HTTPInputSource::ReceiverCallback, this);
}

void HTTPInputSource::SetDuration(std::int64_t durationSeconds, bool hasVideo) {
  hasVideo_ = hasVideo;
  // The audio area runs from the end of the head to the start of the tail. Example: tailOffset
  // 1,004,000 and headLength 4,000 give 1,000,000 bytes; at 100 seconds, start is 20,000, stop
  // 70,000, readAhead 300,000 and restartWindow 10,000 (30,000 with video). The multiplication
  // comes before the division to keep the precision; a zero duration or an empty area keeps the
  // defaults.
  const std::int64_t audioBytes = tailOffset_ - headLength_;
  if (durationSeconds > 0 && audioBytes > 0) {
    thresholds_.start = audioBytes * 2 / durationSeconds;
    thresholds_.stop = audioBytes * 7 / durationSeconds;
    thresholds_.readAhead = audioBytes * 30 / durationSeconds;
    thresholds_.restartWindow = audioBytes * (2 * (hasVideo ? 1 : 0) + 1) / durationSeconds;
    logger_->Printf(0, "Buffering params: start=%lld, stop=%lld, read=%lld",
                    static_cast<long long>(thresholds_.start),
                    static_cast<long long>(thresholds_.stop),
                    static_cast<long long>(thresholds_.readAhead));
  }
}

// ---------------------------------------------------------------------------
// DataSource.

bool HTTPInputSource::OpenForRead(ErPr_ERR_DESCR* err) {
  // The source opens only through InitHTTPSource, so both open calls fill err with not-supported
  // when they are given one and answer false.
  if (err != nullptr) {
    err->FillDescr(kErrKindSystem, kErrNotSupported, "HTTPInputSource::OpenForRead", "", kSrcPath,
                   __LINE__);
  }
  return false;
}

bool HTTPInputSource::OpenForWrite(bool /*create*/, ErPr_ERR_DESCR* err) {
  if (err != nullptr) {
    err->FillDescr(kErrKindSystem, kErrNotSupported, "HTTPInputSource::OpenForWrite", "", kSrcPath,
                   __LINE__);
  }
  return false;
}

bool HTTPInputSource::CloseDataSource(ErPr_ERR_DESCR* err) {
  int firstCode = 0;
  bool lastOk = true;
  // Both handles are closed even when the first close fails; firstCode keeps the earliest errno
  // for the report, and lastOk the result of the last close.
  if (writeFd_ != -1) {
    lastOk = ::close(writeFd_) == 0;
    if (!lastOk) {
      const int code = errno;
      SOURCE_ERROR("Failed to close write the file: %i", code);
      firstCode = code;
    }
    writeFd_ = -1;
  }
  if (readFd_ != -1) {
    lastOk = ::close(readFd_) == 0;
    if (!lastOk) {
      const int code = errno;
      SOURCE_ERROR("Failed to close the read file: %i", code);
      if (firstCode == 0) firstCode = code;
    }
    readFd_ = -1;
  }
  // Removed when both handles were open; an initialisation that failed
  // before that leaves the name to remove here.
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  if (firstCode != 0) {
    return ErPr_ERR_DESCR::Report(err, kErrKindSystem, firstCode, "close", "", kSrcPath, __LINE__);
  }
  return lastOk;
}

std::int64_t HTTPInputSource::WriteData(const void* /*data*/, std::uint32_t /*count*/,
                                        ErPr_ERR_DESCR* /*err*/) {
  // Writing is not supported: WriteData writes nothing, and FlushData and SetDataSize answer
  // false.
  return 0;
}

bool HTTPInputSource::FlushData(ErPr_ERR_DESCR* /*err*/) {
  return false;
}

bool HTTPInputSource::SetDataSize(std::int64_t /*size*/, ErPr_ERR_DESCR* /*err*/) {
  return false;
}

bool HTTPInputSource::SeekToOffset(std::int64_t offset, ErPr_ERR_DESCR* /*err*/) {
  // A seek only moves the position and starts no request; the next ReadData finds the gap and
  // ReadSync asks for it. Clearing failed_ lets reads after a download error try again.
  abort_ = false;
  failed_ = false;
  position_ = offset;
  lastSet_ = offset;
  return true;
}

bool HTTPInputSource::SeekFromCurrent(std::int64_t offset, ErPr_ERR_DESCR* err) {
  return SeekToOffset(position_.load() + offset, err);
}

bool HTTPInputSource::SeekFromEnd(std::int64_t offset, ErPr_ERR_DESCR* err) {
  // Relative to totalLength_, the size of the remote file.
  return SeekToOffset(totalLength_ + offset, err);
}

void HTTPInputSource::Abort() {
  // Wakes a waiting ReadSync, which returns false and ends the read; the flag stays set until a
  // seek. Stop also sets stop_, which no seek clears, and resets the transfer.
  abort_ = true;
  Signal();
}

void HTTPInputSource::Stop() {
  abort_ = true;
  stop_ = true;
  Signal();
  if (receiver_) receiver_->ResetReceiver();
}

std::optional<NetError> HTTPInputSource::TakeError(bool clear) {
  TimedMutexGuard guard(errorLock_);
  std::optional<NetError> kept = error_;
  if (clear) error_.reset();
  return kept;
}

std::int64_t HTTPInputSource::DownloadedBytes() const {
  TimedMutexGuard guard(segmentLock_);
  // tempSize_ counts every byte written, head and tail included. Example: 4,200 head-and-tail
  // bytes plus 50,000 downloaded give 50,000.
  return tempSize_ - headLength_ - tailLength_;
}

std::vector<HTTPInputSource::Segment> HTTPInputSource::Segments() const {
  TimedMutexGuard guard(segmentLock_);
  return segments_;
}

// ---------------------------------------------------------------------------
// Segment queries.

int HTTPInputSource::FindLocked(std::int64_t offset, std::int64_t* remaining) const {
  // A linear scan in which the first match wins; segments lie in arrival order, not in remote
  // order.
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const Segment& s = segments_[i];
    if (s.remoteOffset <= offset && offset < s.remoteOffset + s.length) {
      if (remaining != nullptr) *remaining = s.remoteOffset + s.length - offset;
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::int64_t HTTPInputSource::AvailableLocked(std::int64_t offset) const {
  std::int64_t total = 0;
  std::int64_t remaining = 0;
  // Walks forward through adjacent segments, so a segment that starts exactly where another ends
  // counts as contiguous. Example: 4,000–10,000 and 10,000–15,000, asked from 8,000, give 2,000 +
  // 5,000 = 7,000. Each step advances, because remaining is always above zero.
  while (FindLocked(offset, &remaining) != -1) {
    total += remaining;
    offset += remaining;
  }
  return total;
}

int HTTPInputSource::FindSegment(std::int64_t offset, std::int64_t* remaining) const {
  TimedMutexGuard guard(segmentLock_);
  return FindLocked(offset, remaining);
}

std::int64_t HTTPInputSource::AvailableFrom(std::int64_t offset) const {
  TimedMutexGuard guard(segmentLock_);
  return AvailableLocked(offset);
}

std::int64_t HTTPInputSource::GapBefore(std::int64_t offset) const {
  TimedMutexGuard guard(segmentLock_);
  std::int64_t largest = -1;
  for (const Segment& s : segments_) {
    const std::int64_t end = s.remoteOffset + s.length;
    // Only ends strictly below offset count. Example: ends at 4,000 and 9,000 with offset 12,000
    // give a gap of 3,000.
    if (end < offset) largest = std::max(largest, end);
  }
  return largest < 0 ? offset : offset - largest;
}

std::int64_t HTTPInputSource::NextSegmentStart(std::int64_t offset) const {
  TimedMutexGuard guard(segmentLock_);
  std::int64_t next = -1;
  for (const Segment& s : segments_) {
    // A result of -1 means no segment lies beyond, so a request from here may run to the end of
    // the file.
    if (s.remoteOffset > offset && (next == -1 || s.remoteOffset < next)) next = s.remoteOffset;
  }
  return next;
}

// ---------------------------------------------------------------------------
// Reading (the reading thread).

std::uint32_t HTTPInputSource::ReadData(void* buffer, std::uint32_t count) {
  // After a download error every read answers 0 until a seek.
  if (failed_.load()) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  // Copies what is present. ReadSync runs only when ReadReadyData reports that more is needed;
  // when it returns false (abort, stop, failure, or too little data with no receiver), the read
  // ends with what was copied.
  while (done < count && !stop_.load()) {
    bool needMore = false;
    done += ReadReadyData(out + done, count - done, &needMore);
    if (!needMore || stop_.load()) break;
    if (!ReadSync()) break;
  }
  return failed_.load() ? 0 : done;
}

std::uint32_t HTTPInputSource::ReadReadyData(std::uint8_t* buffer, std::uint32_t count,
                                             bool* needMore) {
  *needMore = false;
  std::uint32_t done = 0;
  while (done < count) {
    const std::int64_t pos = position_.load();
    Segment segment;
    int index;
    std::int64_t remaining = 0;
    {
      // The segment is copied under the lock and read outside it, so file reads do not hold up the
      // owner thread's appends; appended bytes never move, so the copy stays valid.
      TimedMutexGuard guard(segmentLock_);
      index = FindLocked(pos, &remaining);
      if (index != -1) segment = segments_[static_cast<std::size_t>(index)];
    }
    if (index == -1) {
      *needMore = pos >= headLength_ && pos < tailOffset_;
      break;
    }
    // Reads of downloaded data keep the read-ahead going.
    if (index >= 2) *needMore = true;
    // Bounded by the segment's remaining bytes, so a pass never reads into another segment's part
    // of the file; the next turn looks up the next segment.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, count - done));
    // Maps the remote offset to the file position. Example: a segment {4,000, 1,000,000, …} at pos
    // 1,000,050 gives 4,050.
    const std::int64_t filePos = pos + segment.filePos - segment.remoteOffset;
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(readFd_, buffer + done + got, want - got,
                                static_cast<off_t>(filePos + static_cast<std::int64_t>(got)));
      // An interrupted call is retried; a zero or failed read ends the pass short.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    position_ += static_cast<std::int64_t>(got);
    done += static_cast<std::uint32_t>(got);
    // A short read ends the loop with needMore false, so ReadData returns what it has without
    // buffering.
    if (got < want) {
      *needMore = false;
      SOURCE_ERROR("read file, need=%lld, act=%lld", static_cast<long long>(want),
                   static_cast<long long>(got));
      break;
    }
  }
  return done;
}

void HTTPInputSource::StartRequest(std::int64_t first, std::int64_t length) {
  // A failed transfer stays failed until a seek clears it: the reader is
  // told why, and no request made meanwhile may put another reason in its
  // place.
  if (failed_.load()) return;
  receiver_->SetReadRange(first, length);
  {
    TimedMutexGuard guard(segmentLock_);
    reqFirst_ = first;
    reqReceived_ = 0;
    // An open request (length -1) is recorded as reaching the end of the remote file; ReadSync
    // uses reqMax_ to see whether from still lies inside the running request.
    reqMax_ = length < 0 ? totalLength_ - first : length;
  }
  receiver_->StartReading();
  // The failure may have come (on the owner's thread) while this request
  // was being made: the failure's reset may have missed it, so it goes.
  if (failed_.load()) receiver_->ResetReceiver();
}

void HTTPInputSource::ResetBuffering() {
  // -1 means not buffering, as BufferingPercent reports it.
  bufStartLevel_ = -1;
  bufPercent_ = -1;
}

bool HTTPInputSource::ReadSync() {
  std::int64_t pos = position_.load();
  std::int64_t avail = AvailableFrom(pos);
  std::int64_t from = pos + avail;
  const Thresholds t = thresholds_;
  // Without a receiver nothing can come: only what is present is read.
  if (!receiver_) return !(avail < t.start && from < tailOffset_);

  bool buffered = false;
  // Blocks when fewer than start bytes lie ahead and the contiguous run ends before the tail,
  // until stop bytes are present or the run reaches the tail. Example: with start 20,000 and 5,000
  // bytes ahead, the read waits for 70,000.
  if (avail < t.start && from < tailOffset_) {
    buffered = true;
    do {
      logger_->Printf(0, "ReadSync: curr=%lld, avail=%lld", static_cast<long long>(pos),
                      static_cast<long long>(avail));
      const std::int32_t state = receiver_->GetState();
      // The first turn records the level where buffering began; later turns report progress from
      // it toward stop. Example: level 5,000, 37,500 now, stop 70,000 give 32,500 × 100 / 65,000 =
      // 50%.
      if (bufStartLevel_.load() == -1) {
        bufStartLevel_ = avail;
        bufPercent_ = 0;
      } else {
        const std::int64_t level = bufStartLevel_.load();
        bufPercent_ =
            avail > level ? static_cast<std::int32_t>((avail - level) * 100 / (t.stop - level)) : 0;
      }
      logger_->Printf(0, "Buffering = %d%% (avcurr=%lld, avstart=%lld", bufPercent_.load(),
                      static_cast<long long>(avail), static_cast<long long>(bufStartLevel_.load()));

      // With no request running, a new one is always started.
      bool restart = true;
      if (state == RangeReceiver::kStateReading) {
        std::int64_t first, received, max;
        {
          TimedMutexGuard guard(segmentLock_);
          first = reqFirst_;
          received = reqReceived_;
          max = reqMax_;
        }
        // Restarts when from lies outside the running request's range, or more than one restart
        // window beyond what it has received. Example: first 100,000, received 20,000, window
        // 10,000 and from 150,000 give 130,000 < 150,000, so it restarts.
        restart = from >= first + max || from < first || first + received + t.restartWindow < from;
        if (restart) {
          logger_->Printf(0,
                          "Will restart reading: startoffs=%lld, maxoffs=%lld, currreadpos=%lld, "
                          "frompos=%lld",
                          static_cast<long long>(first), static_cast<long long>(max),
                          static_cast<long long>(first + received), static_cast<long long>(from));
        }
      }
      if (restart && !stop_.load()) {
        // Steps back by at most a restart window, and not past the largest segment end below from;
        // the length stops at the next segment. Example: a gap of 3,000, from 150,000 and the next
        // segment at 200,000 give first 147,000 and length 53,000.
        const std::int64_t back = std::min(t.restartWindow, GapBefore(from));
        const std::int64_t next = NextSegmentStart(from);
        const std::int64_t first = from - back;
        const std::int64_t length = next < 0 ? -1 : back + next - from;
        logger_->Printf(0, "Start read request(reading=%i): %lld; %lld",
                        state == RangeReceiver::kStateReading ? 1 : 0,
                        static_cast<long long>(first), static_cast<long long>(length));
        StartRequest(first, length);
      }

      // Wakes on Signal (new data, end, error, abort) or after kWaitMs; a failed wait is only
      // logged and the loop goes on.
      const int wait = AwaitEvent(event_, kWaitMs);
      if (wait != 0 && wait != kEventTimeout) {
        ErPr_ERR_DESCR waitErr;
        waitErr.FillDescr(kErrKindSystem, wait, "WaitForEvent", "", kSrcPath, __LINE__);
        waitErr.LogDescr(logger_, "!!!");
      }
      if (abort_.load() || stop_.load() || failed_.load()) {
        logger_->Output(0, "ReadSync ret. false");
        ResetBuffering();
        return false;
      }
      pos = position_.load();
      avail = AvailableFrom(pos);
      from = pos + avail;
    } while (avail < t.stop && from < tailOffset_);
  }
  ResetBuffering();

  // The read-ahead case: a request starts only when none is running, and it stops at the next
  // segment so present bytes are not fetched again.
  if (!buffered && avail < t.stop && from < tailOffset_ && !stop_.load()) {
    const std::int32_t state = receiver_->GetState();
    if (state != RangeReceiver::kStateReading) {
      const std::int64_t next = NextSegmentStart(from);
      const std::int64_t length = next < 0 ? -1 : next - from;
      logger_->Printf(0, "Start async read request(reading=st%i): %lld; %lld", state,
                      static_cast<long long>(from), static_cast<long long>(length));
      StartRequest(from, length);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The receiver's callback (owner thread).

void HTTPInputSource::ReceiverCallback(void* context, int event, const void* evDataRef,
                                       std::int64_t evData) {
  auto* self = static_cast<HTTPInputSource*>(context);
  switch (event) {
    // A data event with a positive count is appended; one without bytes only wakes the reader.
    // Error events with a NetError are kept, and any other event is ignored.
    case RangeReceiver::kEventData:
      if (evData > 0) {
        self->OnNewData(static_cast<const std::uint8_t*>(evDataRef), evData);
      } else {
        self->Signal();
      }
      break;
    case RangeReceiver::kEventError:
      if (evDataRef != nullptr) self->OnError(*static_cast<const NetError*>(evDataRef));
      break;
    default:  // information texts are the opening's business
      break;
  }
}

bool HTTPInputSource::Append(const std::uint8_t* bytes, std::int64_t count) {
  std::int64_t done = 0;
  // Loops over partial writes and retries on EINTR; a write of zero bytes sets errno to
  // kErrShortWrite, so callers always find a code in errno.
  while (done < count) {
    const ssize_t n = ::write(writeFd_, bytes + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = kErrShortWrite;
      return false;
    }
    done += n;
  }
  return true;
}

void HTTPInputSource::KeepError(const NetError& error) {
  TimedMutexGuard guard(errorLock_);
  error_ = error;
}

void HTTPInputSource::OnNewData(const std::uint8_t* bytes, std::int64_t count) {
  // Data that arrives after a stop or a failure is dropped.
  if (stop_.load() || failed_.load()) return;
  if (!Append(bytes, count)) {
    const int code = errno;
    SOURCE_ERROR("Failed to write to file: %i", code);
    KeepError(FileError("write", code));
    failed_ = true;
    if (receiver_) receiver_->ResetReceiver();
    Signal();
    return;
  }
  {
    TimedMutexGuard guard(segmentLock_);
    // The remote offset of these bytes: the request's start plus what it has received. This holds
    // because StartRequest records the request before it starts reading.
    const std::int64_t r = reqFirst_ + reqReceived_;
    // Merges only into a downloaded segment whose remote end is r and whose file end is the file's
    // end. Example: last {4,200, 100,000, 8,000}, tempSize_ 12,200 and r 108,000 give a length of
    // 8,000 plus count.
    Segment* last = segments_.size() > 2 ? &segments_.back() : nullptr;
    if (last != nullptr && r == last->remoteOffset + last->length &&
        last->filePos + last->length == tempSize_) {
      last->length += count;
    } else {
      segments_.push_back({tempSize_, r, count});
    }
    tempSize_ += count;
    reqReceived_ += count;
  }
  const std::int64_t pos = position_.load();
  const std::int64_t avail = AvailableFrom(pos);
  // With readAhead bytes ahead of the reader, the transfer stops; ReadSync resumes it when fewer
  // than stop bytes remain.
  if (avail >= thresholds_.readAhead) {
    logger_->Printf(0, "Stop request (more data): curr=%lld, avail=%lld",
                    static_cast<long long>(pos), static_cast<long long>(avail));
    if (receiver_) receiver_->ResetReceiver();
  }
  Signal();
}

void HTTPInputSource::OnError(const NetError& error) {
  // Failed first, then reset: a request the reader starts in between sees
  // the failure after starting and ends itself (StartRequest).
  KeepError(error);
  failed_ = true;
  if (receiver_) receiver_->ResetReceiver();
  // abort_ makes a waiting ReadSync end at once with false.
  abort_ = true;
  Signal();
}

void HTTPInputSource::Signal() {
  // A failure is only logged; readers still look again after each kWaitMs.
  if (SetEvent(event_) != 0) {
    // Only an event that could not be made fails here; the readers then
    // still look again every kWaitMs.
    logger_->Printf(0, "!!!Error: [%s] (%s:%i): SetEvent failed", __PRETTY_FUNCTION__, kSrcFile,
                    __LINE__);
  }
}

int HTTPInputSource::DuplicateReadHandle() const {
  // F_DUPFD_CLOEXEC duplicates onto the lowest free descriptor with close-on-exec set; the
  // duplicate keeps the unlinked file alive after this source closes its own handles.
  return readFd_ == -1 ? -1 : ::fcntl(readFd_, F_DUPFD_CLOEXEC, 0);
}
