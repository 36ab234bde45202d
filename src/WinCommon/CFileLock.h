#pragma once
// A shared or exclusive lock on a whole file, held through an open file
// description of its own (an open-file-description lock, fcntl
// F_OFD_SETLK): other processes, other threads and other objects of this
// process all respect it, and closing some other descriptor of the same
// file does not drop it. The lock is advisory: it binds only the programs
// that ask for it, and reads and writes through other handles go on as
// before.
//
// Acquire polls for the lock up to a given time and never blocks for good.
// The lock ends with Release, the destructor, or the end of the process
// (so a program that dies never leaves it behind).
//
// One object per holder, used by one thread at a time.

#include <cstdint>
#include <string>

#include "WinCommon/COneErrInfo.h"

class CFileLock {
 public:
  enum class Mode { kShared, kExclusive };
  // How often a held lock is tried again while waiting, in milliseconds.
  static constexpr std::uint32_t kPollMs = 10;

  CFileLock() = default;
  ~CFileLock();
  CFileLock(const CFileLock&) = delete;
  CFileLock& operator=(const CFileLock&) = delete;

  // Takes the lock on the file at path, trying for up to waitMs
  // milliseconds. An exclusive lock needs the file to be writable. On
  // failure fills *err and returns false (throws the record when err is
  // null): kind 4 with EWOULDBLOCK when another holder kept the lock for the
  // whole wait (IsBusy), or the system error of opening the file or of the
  // lock call. A file system that has no locks (ENOLCK, EINVAL, EOPNOTSUPP)
  // grants the request without one: Acquire succeeds, Held() stays false
  // and Unsupported() tells why. An object holding a lock releases it first.
  bool Acquire(const std::string& path, Mode mode, std::uint32_t waitMs, COneErrInfo* err);
  // Releases the lock (if any) and closes its descriptor.
  void Release();

  bool Held() const { return held_; }
  bool Unsupported() const { return unsupported_; }
  // Whether a record says that another holder kept the lock.
  static bool IsBusy(const ErPr_ERR_DESCR& err);

 private:
  int fd_ = -1;
  bool held_ = false;
  bool unsupported_ = false;
};
