#pragma once
// The random-access byte interface through which the recording container
// reads and writes, whatever holds the bytes (a plain file, a buffered
// stream, a file that is still being downloaded).
//
// Units: offsets, lengths and positions are signed 64-bit byte counts from
// the start of the data; a single transfer moves at most 2^32 - 1 bytes.
// Failures are thrown by value (COneErrInfo); only Open reports through a
// record. An object is used by one thread at a time.
//
// Objects are never destroyed through this interface (the destructor is
// protected and not virtual): their owner holds the concrete type or a
// DataSource.

#include <cstdint>
#include <string>

#include "WinCommon/FileTime.h"

class COneErrInfo;

class IMPfFile {
 public:
  // Seek origins.
  static constexpr int kFromBegin = 0;
  static constexpr int kFromCurrent = 1;
  static constexpr int kFromEnd = 2;

  // Open flags: access in bits 0-1 (0 read, 1 write, 2 read and write,
  // 3 read), create, keep existing contents on create, and the permission
  // field of a created file in bits 4-6.
  static constexpr std::uint32_t kOpenRead = 0;
  static constexpr std::uint32_t kOpenWrite = 1;
  static constexpr std::uint32_t kOpenReadWrite = 2;
  static constexpr std::uint32_t kOpenCreate = 0x1000;
  static constexpr std::uint32_t kOpenKeep = 0x2000;
  static constexpr std::uint32_t kPermReadOnly = 2 << 4;   // 0444
  static constexpr std::uint32_t kPermWriteOnly = 3 << 4;  // 0222
  static constexpr std::uint32_t kPermAll = 4 << 4;        // 0777

  IMPfFile(const IMPfFile&) = delete;
  IMPfFile& operator=(const IMPfFile&) = delete;

  // Slot 0. Opens path; on failure fills err and returns false.
  virtual bool Open(const std::string& path, std::uint32_t flags, COneErrInfo* err) = 0;
  // Slot 1. The part of the path after its last separator.
  virtual std::string GetFileName() const = 0;
  // Slot 2.
  virtual std::string GetFilePath() const = 0;
  // Slot 3. Sets each given out-value; 0 where the source has no times.
  virtual void GetFileTimes(FileTime* creation, FileTime* access, FileTime* write) const = 0;
  // Slot 4. whence: kFromBegin, kFromCurrent or kFromEnd. Returns the new
  // position.
  virtual std::int64_t Seek(std::int64_t offset, int whence) = 0;
  // Slot 5.
  virtual void SeekToBegin() = 0;
  // Slot 6. Returns the length.
  virtual std::int64_t SeekToEnd() = 0;
  // Slot 7.
  virtual std::int64_t GetPosition() = 0;
  // Slot 8.
  virtual std::int64_t GetLength() = 0;
  // Slot 9. Cuts or extends the data.
  virtual void SetLength(std::int64_t length) = 0;
  // Slot 10.
  virtual bool IsOpen() const = 0;
  // Slot 11. Returns the bytes read; fewer than count at the end of the data.
  virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
  // Slot 12. Reads exactly count bytes or throws.
  virtual std::uint32_t ReadExact(void* buffer, std::uint32_t count) = 0;
  // Slot 13. Writes all count bytes or throws.
  virtual std::uint32_t Write(const void* data, std::uint32_t count) = 0;
  // Slot 14.
  virtual bool LockRangeDirect(std::int64_t offset, std::int64_t length) = 0;
  // Slot 15.
  virtual void UnlockRange(std::int64_t offset, std::int64_t length) = 0;
  // Slot 16. Pushes written data to the storage.
  virtual void Flush() = 0;
  // Slot 17.
  virtual void Close() = 0;

 protected:
  IMPfFile() = default;
  ~IMPfFile() = default;
};
