#pragma once
// The base of the byte sources a recording is read from: a local file
// (DataSourceFile) or a file that is still being downloaded
// (HTTPInputSource). Subclasses implement the smaller set of operations
// below; this class expresses IMPfFile through them.
//
// Reporting: the operations that take an ErPr_ERR_DESCR* fill it and return
// false (WriteData: -1) on failure; with no record they throw an
// ErPr_ERR_DESCR by value. The IMPfFile operations pass no record, so their
// failures are always thrown; ReadExact, Open and the lock operations throw
// a COneErrInfo by value.
//
// Units: byte offsets and sizes from the start of the data (64-bit), single
// transfers up to 2^32 - 1 bytes. A source is used by one thread at a time
// unless a subclass says otherwise. Subclass destructors close quietly.

#include <cstdint>
#include <string>

#include "WinCommon/ErPr_ERR_DESCR.h"
#include "WinCommon/IMPfFile.h"

class DataSource : public IMPfFile {
 public:
  virtual ~DataSource();

  // IMPfFile. Open and the lock operations are not supported here.
  bool Open(const std::string& path, std::uint32_t flags, COneErrInfo* err) override;
  // The part of the path after the last '/' or '\' (the whole path if none).
  std::string GetFileName() const override;
  std::string GetFilePath() const override { return path_; }
  // A source has no file times: all three are 0.
  void GetFileTimes(FileTime* creation, FileTime* access, FileTime* write) const override;
  std::int64_t Seek(std::int64_t offset, int whence) override;
  void SeekToBegin() override;
  std::int64_t SeekToEnd() override;
  std::int64_t GetPosition() override;
  // The data size taken at open (SetLength does not change it).
  std::int64_t GetLength() override;
  void SetLength(std::int64_t length) override;
  bool IsOpen() const override;
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  // Throws kind 4, code 5, call "ReadExact" on a short read.
  std::uint32_t ReadExact(void* buffer, std::uint32_t count) override;
  std::uint32_t Write(const void* data, std::uint32_t count) override;
  bool LockRangeDirect(std::int64_t offset, std::int64_t length) override;
  void UnlockRange(std::int64_t offset, std::int64_t length) override;
  void Flush() override;
  void Close() override;

  // Opens for reading, establishes the data size, position 0.
  virtual bool OpenForRead(ErPr_ERR_DESCR* err) = 0;
  // Opens for reading and writing; with create, creates or empties the data.
  virtual bool OpenForWrite(bool create, ErPr_ERR_DESCR* err) = 0;
  // Releases everything; the data size becomes 0. Closing a closed source
  // succeeds.
  virtual bool CloseDataSource(ErPr_ERR_DESCR* err) = 0;
  // CloseDataSource with any failure dropped.
  virtual void CloseQuietly();
  virtual bool IsDataSourceOpen() const = 0;
  // May return fewer bytes than count (0 at the end or when closed); never
  // reports.
  virtual std::uint32_t ReadData(void* buffer, std::uint32_t count) = 0;
  // All bytes (returns count) or a failure (returns -1).
  virtual std::int64_t WriteData(const void* data, std::uint32_t count, ErPr_ERR_DESCR* err) = 0;
  // Pushes buffered writes to the data.
  virtual bool FlushData(ErPr_ERR_DESCR* err) = 0;
  // Cuts or extends the data; the data size taken at open stays.
  virtual bool SetDataSize(std::int64_t size, ErPr_ERR_DESCR* err) = 0;
  virtual bool SeekToOffset(std::int64_t offset, ErPr_ERR_DESCR* err) = 0;
  virtual bool SeekFromCurrent(std::int64_t offset, ErPr_ERR_DESCR* err) = 0;
  virtual bool SeekFromEnd(std::int64_t offset, ErPr_ERR_DESCR* err) = 0;
  virtual std::int64_t GetCurrentOffset() const = 0;
  // The size established at open.
  virtual std::int64_t GetDataSize() const = 0;

  const std::string& GetPath() const { return path_; }
  // True for a source whose data come over the network.
  bool IsRemote() const { return remote_; }
  // While a read waits for data still to come: how much of what it waits
  // for is there, 0 ... 99; -1 when nothing waits (always for local data).
  // Any thread.
  virtual std::int32_t BufferingPercent() const { return -1; }

 protected:
  DataSource(std::string path, bool remote);

 private:
  std::string path_;
  bool remote_;
};
