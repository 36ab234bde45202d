#pragma once
// A byte source over what has been downloaded of a remote recording, for
// readers other than the player (the timeline's envelope): it reads the
// download's temporary file through a handle of its own, at the places the
// segment list says the remote file's bytes are. A read of bytes not there
// yet waits until the owner reports them (Availability::Update) or the
// reading is cancelled (then it reads nothing, which a decoder takes as the
// end of the data). It never asks the server for anything: the player's
// own reading decides what is downloaded.
//
// Threads: the reading thread calls the DataSource operations;
// Availability is shared with the owner thread, which updates it from the
// player's source (HTTPInputSource::Segments) and cancels it. Read only:
// writing is refused.
//
// Units: bytes of the remote file.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KSFCore/io/DataSource.h"
#include "KSFMacCommon/HTTPInputSource.h"

class DownloadedSource final : public DataSource {
 public:
  // What is downloaded, as the owner last saw it.
  class Availability {
   public:
    void Update(std::vector<HTTPInputSource::Segment> segments);
    // Every waiting and later read ends at once.
    void Cancel();
    bool Cancelled() const;
    // Waits (up to waitMs) until [offset, offset + 1) is there; the bytes
    // from offset that are, with where they are in the temporary file.
    std::int64_t WaitFor(std::int64_t offset, std::int64_t* filePos, int waitMs);

   private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<HTTPInputSource::Segment> segments_;
    bool cancelled_ = false;
  };

  // Takes the handle (closed with the source). name: the remote source's
  // path; totalLength: the remote file's size.
  DownloadedSource(std::string name, int handle, std::int64_t totalLength,
                   std::shared_ptr<Availability> available);
  ~DownloadedSource() override;

  bool OpenForRead(ErPr_ERR_DESCR* err) override;
  bool OpenForWrite(bool create, ErPr_ERR_DESCR* err) override;
  bool CloseDataSource(ErPr_ERR_DESCR* err) override;
  bool IsDataSourceOpen() const override { return fd_ != -1; }
  std::uint32_t ReadData(void* buffer, std::uint32_t count) override;
  std::int64_t WriteData(const void* data, std::uint32_t count, ErPr_ERR_DESCR* err) override;
  bool FlushData(ErPr_ERR_DESCR* err) override;
  bool SetDataSize(std::int64_t size, ErPr_ERR_DESCR* err) override;
  bool SeekToOffset(std::int64_t offset, ErPr_ERR_DESCR* err) override;
  bool SeekFromCurrent(std::int64_t offset, ErPr_ERR_DESCR* err) override;
  bool SeekFromEnd(std::int64_t offset, ErPr_ERR_DESCR* err) override;
  std::int64_t GetCurrentOffset() const override { return position_; }
  std::int64_t GetDataSize() const override { return total_; }

 private:
  int fd_;
  std::int64_t total_;
  std::int64_t position_ = 0;
  std::shared_ptr<Availability> available_;
};
