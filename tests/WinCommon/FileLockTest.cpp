#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "WinCommon/CFileLock.h"
#include "WinCommon/COneErrInfo.h"
#include "support/TempDir.h"

namespace {

using Mode = CFileLock::Mode;

struct Pairing {
  Mode first;
  Mode second;
  bool sharedAccess;  // the second gets the lock while the first holds it
};

// Exclusive excludes everyone; shared locks go together. Two objects of
// one process are two holders.
TEST(FileLock, ExclusiveExcludesSharedDoesNot) {
  TempDir dir;
  const std::string path = dir.Write("rec.ksf", "bytes");
  const Pairing pairings[] = {{Mode::kExclusive, Mode::kExclusive, false},
                              {Mode::kExclusive, Mode::kShared, false},
                              {Mode::kShared, Mode::kExclusive, false},
                              {Mode::kShared, Mode::kShared, true}};
  for (const Pairing& p : pairings) {
    CFileLock first;
    ASSERT_TRUE(first.Acquire(path, p.first, 0, nullptr));
    EXPECT_TRUE(first.Held());
    CFileLock second;
    COneErrInfo err;
    EXPECT_EQ(second.Acquire(path, p.second, 0, &err), p.sharedAccess);
    if (!p.sharedAccess) {
      EXPECT_TRUE(CFileLock::IsBusy(err)) << err.GetReport();
      EXPECT_FALSE(second.Held());
    }
  }
}

// A second holder waits the time it is given (at least), then fails with
// the busy record.
TEST(FileLock, ASecondHolderWaitsThenTimesOut) {
  TempDir dir;
  const std::string path = dir.Write("rec.ksf", "bytes");
  CFileLock first;
  ASSERT_TRUE(first.Acquire(path, Mode::kExclusive, 0, nullptr));
  CFileLock second;
  COneErrInfo err;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.Acquire(path, Mode::kExclusive, 150, &err));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_TRUE(CFileLock::IsBusy(err));
  EXPECT_EQ(err.kind, kErrKindSystem);
  EXPECT_EQ(err.code, EWOULDBLOCK);
  EXPECT_NE(err.GetExt().find("locked by another program"), std::string::npos) << err.GetExt();
  // Without a record the failure is thrown.
  EXPECT_THROW(second.Acquire(path, Mode::kExclusive, 0, nullptr), COneErrInfo);

  // Released (by Release, or by the holder going away), the lock is free.
  first.Release();
  EXPECT_TRUE(second.Acquire(path, Mode::kExclusive, 0, nullptr));
  {
    CFileLock third;
    EXPECT_FALSE(third.Acquire(path, Mode::kShared, 0, &err));
  }
  second.Release();
  CFileLock fourth;
  EXPECT_TRUE(fourth.Acquire(path, Mode::kShared, 0, nullptr));
}

// Another process holds the lock; its end releases it.
TEST(FileLock, AnotherProcessHoldsItUntilItEnds) {
  TempDir dir;
  const std::string path = dir.Write("rec.ksf", "bytes");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CFileLock held;
    const char ok = held.Acquire(path, Mode::kExclusive, 0, nullptr) ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    pause();  // until killed: the lock goes with the process
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  CFileLock mine;
  COneErrInfo err;
  EXPECT_FALSE(mine.Acquire(path, Mode::kShared, 50, &err));
  EXPECT_TRUE(CFileLock::IsBusy(err));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(mine.Acquire(path, Mode::kExclusive, 0, &err)) << err.GetReport();
  close(ready[0]);
  close(ready[1]);
}

TEST(FileLock, AFileThatCannotBeOpenedIsASystemError) {
  TempDir dir;
  CFileLock lock;
  COneErrInfo err;
  EXPECT_FALSE(lock.Acquire(dir.File("missing.ksf"), Mode::kShared, 0, &err));
  EXPECT_EQ(err.kind, kErrKindSystem);
  EXPECT_EQ(err.code, ENOENT);
  EXPECT_FALSE(CFileLock::IsBusy(err));
}

}  // namespace
