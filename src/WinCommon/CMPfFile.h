#pragma once
// A plain POSIX file on a descriptor, seen through IMPfFile.
//
// Every operation except Open, IsOpen, ReadExact and the lock operations
// does nothing and returns 0/false/empty while no file is open. A failing
// system call throws a COneErrInfo by value (kind 4, errno, the call's name,
// the path); Open instead fills the caller's record and returns false.
// Owns its descriptor; the destructor closes it and drops any failure.
// One thread at a time.

#include <cstdint>
#include <string>

#include "WinCommon/IMPfFile.h"

class CMPfFile final : public IMPfFile {
 public:
  CMPfFile() = default;
  ~CMPfFile();

  // flags: see IMPfFile (kOpenRead ... kPermAll). An open file is closed
  // first. err receives the failure ("open"); without one the failure is
  // thrown.
  bool Open(const std::string& path, std::uint32_t flags, COneErrInfo* err) override;
  std::string GetFileName() const override;
  std::string GetFilePath() const override;
  // Creation and last write both report the modification time.
  void GetFileTimes(FileTime* creation, FileTime* access, FileTime* write) const override;
  std::int64_t Seek(std::int64_t offset, int whence) override;
  void SeekToBegin() override;
  std::int64_t SeekToEnd() override;
  std::int64_t GetPosition() override;
  std::int64_t GetLength() override;
  void SetLength(std::int64_t length) override;
  bool IsOpen() const override { return fd_ != -1; }
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint32_t ReadExact(void* buffer, std::uint32_t count) override;
  // A write that stores fewer than count bytes throws code 28.
  std::uint32_t Write(const void* data, std::uint32_t count) override;
  // Locks are not used on this file: always granted.
  bool LockRangeDirect(std::int64_t offset, std::int64_t length) override;
  void UnlockRange(std::int64_t offset, std::int64_t length) override;
  void Flush() override;
  // The descriptor is released even when close reports a failure (the
  // kernel has released it then too; closing it again could hit a
  // descriptor someone else opened meanwhile).
  void Close() override;

 private:
  [[noreturn]] void ThrowSysErr(const char* tag, int code, const char* call,
                                std::uint32_t line) const;
  std::int64_t SeekRaw(std::int64_t offset, int whence, const char* tag, std::uint32_t line);

  std::string path_;
  std::string name_;
  int fd_ = -1;
};
