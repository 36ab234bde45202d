#pragma once
// A byte source over a recording on a web server that is still being
// downloaded. The opening procedure (remote/URLOpener) fetches the head
// (everything before the audio data) and the tail (everything after it)
// first and hands them to InitHTTPSource; the audio data area is fetched on
// demand with range requests through the receiver that opened the address
// (SetReceiver). Every downloaded byte goes into one temporary file; a list
// of segments records which ranges of the remote file are present and
// where they are in that file. Nothing downloaded is kept in memory.
//
// Reading: a read that reaches missing audio data blocks the reading
// thread while the source buffers; the buffering percentage is readable by
// the user interface. Buffering starts when less than `start` bytes lie
// ahead of the read position and lasts until `stop` bytes are there; a
// read-ahead request keeps up to `readAhead` bytes ahead and is resumed
// when less than `stop` remain. With the recording's duration these are 2,
// 7 and 30 seconds of average audio data; a restarted request steps back
// by at most one `restart window` (1 s, 3 s with video) over a gap.
//
// The temporary file: "qav_player.XXXXXX" in the system's temporary folder,
// created with the permissions 0600 and removed from the folder as soon as
// both handles are open, so that no copy of a recording is left behind on
// any way out of the program (a crash included); the handles keep it until
// the source closes.
//
// Threads: the reading thread (the player's decoder thread) calls the
// DataSource operations; the receiver's callback (OnNewData, end, error)
// runs on the receiver's owner thread (the main thread). The segment list
// and the current request's record are guarded by one mutex, the kept
// error by another; Abort, Stop, TakeError and BufferingPercent may be
// called from any thread. Downloaded bytes are appended through one file
// handle and read through another, so readers never move the writer's
// position.
//
// Units: offsets and lengths in bytes of the remote file (64-bit).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KSFCore/io/DataSource.h"
#include "KSFMacCommon/NetError.h"
#include "KSFMacCommon/RangeReceiver.h"
#include "WinCommon/TimedMutex.h"

class CReleaseModeDebug;
class PortableEvent;

class HTTPInputSource final : public DataSource {
 public:
  static constexpr const char* kTempTemplate = "qav_player.XXXXXX";
  static constexpr std::int64_t kDefaultStart = 51200;
  static constexpr std::int64_t kDefaultStop = 102400;
  static constexpr std::int64_t kDefaultReadAhead = 1048576;
  static constexpr std::int64_t kDefaultRestartWindow = 20480;
  // Longest wait of a buffering read for new data before it looks again.
  static constexpr std::int64_t kWaitMs = 500;

  struct Thresholds {
    std::int64_t start = kDefaultStart;
    std::int64_t stop = kDefaultStop;
    std::int64_t readAhead = kDefaultReadAhead;
    std::int64_t restartWindow = kDefaultRestartWindow;
  };

  // One present range of the remote file: where it starts in the temporary
  // file, its offset in the remote file, its length.
  struct Segment {
    std::int64_t filePos = 0;
    std::int64_t remoteOffset = 0;
    std::int64_t length = 0;
  };

  // name: the file name the server gave (Content-Disposition) or the
  // address; it is the source's path. Without a logger nothing is logged.
  explicit HTTPInputSource(std::string name, CReleaseModeDebug* logger = nullptr);
  // Stops and drops the receiver first (no callback runs afterwards), then
  // closes quietly.
  ~HTTPInputSource() override;

  // Makes the temporary file and stores the head (remote offset headOffset,
  // always 0) and the tail (remote offset tailOffset, the end of the audio
  // data) as the first two segments. False with the failing step ("mkstemp
  // '<path>'", "open '<path>'", "write", "close") in err.
  bool InitHTTPSource(std::int64_t totalLength, const std::uint8_t* head, std::int64_t headOffset,
                      std::int64_t headLength, const std::uint8_t* tail, std::int64_t tailOffset,
                      std::int64_t tailLength, ErPr_ERR_DESCR* err);
  // Takes the receiver over (owner thread, before reading starts), sets the
  // thresholds from the duration (whole seconds) and the audio data size,
  // and installs the data callback.
  void SetReceiver(std::unique_ptr<RangeReceiver> receiver, std::int64_t durationSeconds,
                   bool hasVideo);
  // The thresholds for a recording of this duration (whole seconds; 0
  // keeps the defaults) and with or without video: start, stop and
  // read-ahead 2, 7 and 30 s of average audio data, the restart window 1 s
  // (3 s with video). Before reading starts.
  void SetDuration(std::int64_t durationSeconds, bool hasVideo);

  // DataSource. The source is opened by InitHTTPSource: OpenForRead and
  // OpenForWrite answer false; writing is not supported.
  bool OpenForRead(ErPr_ERR_DESCR* err) override;
  bool OpenForWrite(bool create, ErPr_ERR_DESCR* err) override;
  // Closes both handles (the first failure, kind 4 with "close", goes to
  // err or is thrown) and makes sure the temporary file is gone.
  bool CloseDataSource(ErPr_ERR_DESCR* err) override;
  bool IsDataSourceOpen() const override { return readFd_ != -1; }
  // Blocks while buffering (reading thread). 0 after a download error
  // until the next SeekToOffset.
  std::uint32_t ReadData(void* buffer, std::uint32_t count) override;
  std::int64_t WriteData(const void* data, std::uint32_t count, ErPr_ERR_DESCR* err) override;
  bool FlushData(ErPr_ERR_DESCR* err) override;
  bool SetDataSize(std::int64_t size, ErPr_ERR_DESCR* err) override;
  // Clears the abort and failed flags.
  bool SeekToOffset(std::int64_t offset, ErPr_ERR_DESCR* err) override;
  bool SeekFromCurrent(std::int64_t offset, ErPr_ERR_DESCR* err) override;
  bool SeekFromEnd(std::int64_t offset, ErPr_ERR_DESCR* err) override;
  std::int64_t GetCurrentOffset() const override { return position_.load(); }
  std::int64_t GetDataSize() const override { return totalLength_; }

  // A read waiting for data returns at once with failure; the next
  // SeekToOffset clears this (any thread).
  void Abort();
  // Every read ends at once from now on and the running transfer stops
  // (any thread): for the teardown of whatever reads the source.
  void Stop();
  // The kept download error, if any; with clear, it is dropped.
  std::optional<NetError> TakeError(bool clear);

  // -1 when not buffering, else 0 ... 99 (any thread).
  std::int32_t BufferingPercent() const override { return bufPercent_.load(); }
  Thresholds GetThresholds() const { return thresholds_; }
  const std::string& TempPath() const { return tempPath_; }
  // Bytes of the audio data area downloaded so far (any thread).
  std::int64_t DownloadedBytes() const;
  std::vector<Segment> Segments() const;
  // A read-only handle of its own on the temporary file (the caller closes
  // it), for another reader of the downloaded bytes that reads with pread
  // and so never moves this source's position; it stays valid after the
  // source closes. -1 when the source is not open or the handle cannot be
  // had.
  int DuplicateReadHandle() const;

  // Segment queries (take the segment lock). FindSegment: index of the
  // first segment that holds offset and the bytes from offset to its end,
  // or -1. AvailableFrom: contiguous present bytes from offset. GapBefore:
  // offset minus the largest segment end strictly below it (offset itself
  // when none). NextSegmentStart: the smallest segment start strictly after
  // offset, or -1.
  int FindSegment(std::int64_t offset, std::int64_t* remaining) const;
  std::int64_t AvailableFrom(std::int64_t offset) const;
  std::int64_t GapBefore(std::int64_t offset) const;
  std::int64_t NextSegmentStart(std::int64_t offset) const;

 private:
  static void ReceiverCallback(void* context, int event, const void* evDataRef,
                               std::int64_t evData);
  // Owner thread.
  void OnNewData(const std::uint8_t* bytes, std::int64_t count);
  void OnError(const NetError& error);
  void Signal();

  // Reading thread.
  std::uint32_t ReadReadyData(std::uint8_t* buffer, std::uint32_t count, bool* needMore);
  bool ReadSync();
  // setReadRange, the request's record, startReading: in this order, so
  // that the record is in place before any byte of the request arrives.
  void StartRequest(std::int64_t first, std::int64_t length);
  void ResetBuffering();

  // Appends to the temporary file; false (errno kept) on a short write.
  bool Append(const std::uint8_t* bytes, std::int64_t count);
  void KeepError(const NetError& error);
  // Unlocked helpers for the queries (segment lock held).
  int FindLocked(std::int64_t offset, std::int64_t* remaining) const;
  std::int64_t AvailableLocked(std::int64_t offset) const;

  CReleaseModeDebug* logger_;
  std::string tempPath_;
  int writeFd_ = -1;  // mFileWrite: appends
  int readFd_ = -1;   // mFileRead: reads
  std::unique_ptr<RangeReceiver> receiver_;

  mutable TimedMutex errorLock_;
  std::optional<NetError> error_;

  std::int64_t totalLength_ = 0;
  std::int64_t headOffset_ = 0;
  std::int64_t headLength_ = 0;
  std::int64_t tailOffset_ = 0;
  std::int64_t tailLength_ = 0;
  bool hasVideo_ = false;
  Thresholds thresholds_;

  std::atomic<std::int64_t> bufStartLevel_{-1};
  std::atomic<std::int32_t> bufPercent_{-1};
  std::atomic<std::int64_t> position_{0};
  std::int64_t lastSet_ = 0;

  // Under segmentLock_: the segments, the temporary file's size and the
  // record of the current range request.
  mutable TimedMutex segmentLock_;
  std::vector<Segment> segments_;
  std::int64_t tempSize_ = 0;
  std::int64_t reqFirst_ = 0;
  std::int64_t reqReceived_ = 0;
  std::int64_t reqMax_ = 0;

  PortableEvent* event_ = nullptr;  // auto-reset: new data, end, error
  std::atomic<bool> abort_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
};
