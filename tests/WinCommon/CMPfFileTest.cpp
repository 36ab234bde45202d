#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "WinCommon/CMPfFile.h"
#include "WinCommon/COneErrInfo.h"
#include "support/TempDir.h"

namespace {

std::optional<COneErrInfo> Caught(const std::function<void()>& op) {
  try {
    op();
  } catch (const COneErrInfo& e) {
    return e;
  }
  return std::nullopt;
}

bool IsTag(const std::string& point) {
  if (point.size() != 15) return false;
  for (char c : point) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Checks the common shape of a failed system call report.
void ExpectSysReport(const COneErrInfo& e, int code, const char* call, const std::string& path) {
  EXPECT_EQ(e.kind, kErrKindSystem);
  EXPECT_EQ(e.code, code);
  EXPECT_STREQ(e.callName, call);
  EXPECT_EQ(std::string(e.objName), path);
  EXPECT_STREQ(e.srcPath, "WinCommon/CMPfFile");
  EXPECT_STREQ(e.srcName, "CMPfFile");
  EXPECT_GT(e.srcLine, 0u);
  EXPECT_TRUE(IsTag(e.GetPoint())) << e.GetPoint();
  EXPECT_NE(e.GetExt().find(std::string(call) + "(" + path + ")"), std::string::npos) << e.GetExt();
}

std::string ReadAll(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

class CMPfFileTest : public testing::Test {
 protected:
  TempDir dir_;
  COneErrInfo err_;
};

TEST_F(CMPfFileTest, FreshAndClosedFileAnswersEmptyWithoutFailing) {
  CMPfFile f;
  char buf[4];
  FileTime c = 1, a = 1, w = 1;
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.GetFileName(), "");
  EXPECT_EQ(f.GetFilePath(), "");
  EXPECT_EQ(f.Seek(5, IMPfFile::kFromBegin), 0);
  EXPECT_EQ(f.GetLength(), 0);
  EXPECT_EQ(f.Read(buf, 4), 0u);
  EXPECT_EQ(f.Write("abcd", 4), 0u);
  f.GetFileTimes(&c, &a, &w);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(w, 0u);
  EXPECT_NO_THROW(f.SetLength(10));
  EXPECT_NO_THROW(f.Flush());
  EXPECT_NO_THROW(f.Close());
  EXPECT_TRUE(f.LockRangeDirect(0, 10));

  // Only ReadExact reports a closed file: nothing came.
  auto e = Caught([&] { f.ReadExact(buf, 4); });
  ASSERT_TRUE(e.has_value());
  ExpectSysReport(*e, kErrShortRead, "ReadExact", "");
}

TEST_F(CMPfFileTest, NameAndPathWhileOpenOnly) {
  const std::string path = dir_.Write("rec.ksf", "0123456789");
  CMPfFile f;
  ASSERT_TRUE(f.Open(path, IMPfFile::kOpenRead, &err_));
  EXPECT_EQ(f.GetFileName(), "rec.ksf");
  EXPECT_EQ(f.GetFilePath(), path);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.GetFileName(), "");
  EXPECT_EQ(f.GetFilePath(), "");
}

TEST_F(CMPfFileTest, OpenFailureFillsTheRecordOrThrows) {
  const std::string path = dir_.File("missing.ksf");
  CMPfFile f;
  EXPECT_FALSE(f.Open(path, IMPfFile::kOpenRead, &err_));
  EXPECT_FALSE(f.IsOpen());
  ExpectSysReport(err_, ENOENT, "open", path);
  EXPECT_EQ(err_.GetText(), std::string(std::strerror(ENOENT)));

  auto e = Caught([&] { f.Open(path, IMPfFile::kOpenRead, nullptr); });
  ASSERT_TRUE(e.has_value());
  ExpectSysReport(*e, ENOENT, "open", path);
}

// Access bits 0-1: which transfers the descriptor allows.
TEST_F(CMPfFileTest, AccessBitsChooseReadAndWrite) {
  struct Case {
    std::uint32_t flags;
    bool canRead, canWrite;
  } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}, {3, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::string path = dir_.Write("a.bin", "abcdef");
    CMPfFile f;
    ASSERT_TRUE(f.Open(path, c.flags, &err_));
    char buf[3];
    auto readErr = Caught([&] { f.ReadExact(buf, 3); });
    EXPECT_EQ(!readErr.has_value(), c.canRead);
    if (readErr) ExpectSysReport(*readErr, EBADF, "read", path);
    f.SeekToBegin();
    auto writeErr = Caught([&] { f.Write("XY", 2); });
    EXPECT_EQ(!writeErr.has_value(), c.canWrite);
    if (writeErr) ExpectSysReport(*writeErr, EBADF, "write", path);
    f.Close();
    EXPECT_EQ(ReadAll(path), c.canWrite ? "XYcdef" : "abcdef");
  }
}

TEST_F(CMPfFileTest, CreateTruncatesUnlessKept) {
  const std::string path = dir_.Write("c.bin", "old contents");
  CMPfFile f;
  ASSERT_TRUE(f.Open(
      path,
      IMPfFile::kOpenReadWrite | IMPfFile::kOpenCreate | IMPfFile::kOpenKeep | IMPfFile::kPermAll,
      &err_));
  EXPECT_EQ(f.GetLength(), 12);
  ASSERT_TRUE(
      f.Open(path, IMPfFile::kOpenReadWrite | IMPfFile::kOpenCreate | IMPfFile::kPermAll, &err_));
  EXPECT_EQ(f.GetLength(), 0);
  f.Close();

  // Without the create bit a missing file is not made.
  EXPECT_FALSE(f.Open(dir_.File("none.bin"), IMPfFile::kOpenReadWrite, &err_));
  EXPECT_EQ(err_.code, ENOENT);
}

TEST_F(CMPfFileTest, PermissionFieldOfCreatedFile) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    std::uint32_t field;
    mode_t mode;
  } cases[] = {{0, 0}, {1, 0}, {2, 0444}, {3, 0222}, {4, 0777}, {5, 0}, {7, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string path = dir_.File("p" + std::to_string(n++));
    CMPfFile f;
    ASSERT_TRUE(
        f.Open(path, IMPfFile::kOpenReadWrite | IMPfFile::kOpenCreate | (c.field << 4), &err_));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode & ~mask);
  }
}

TEST_F(CMPfFileTest, SeekOriginsAndLengthKeepPosition) {
  const std::string path = dir_.Write("s.bin", std::string(100, 'x'));
  CMPfFile f;
  ASSERT_TRUE(f.Open(path, IMPfFile::kOpenRead, &err_));
  EXPECT_EQ(f.Seek(30, IMPfFile::kFromBegin), 30);
  EXPECT_EQ(f.Seek(5, IMPfFile::kFromCurrent), 35);
  EXPECT_EQ(f.Seek(5, 9), 40);  // an unknown origin counts as the current position
  EXPECT_EQ(f.GetLength(), 100);
  EXPECT_EQ(f.GetPosition(), 40);
  EXPECT_EQ(f.Seek(-10, IMPfFile::kFromEnd), 90);
  EXPECT_EQ(f.SeekToEnd(), 100);
  f.SeekToBegin();
  EXPECT_EQ(f.GetPosition(), 0);

  auto e = Caught([&] { f.Seek(-1, IMPfFile::kFromBegin); });
  ASSERT_TRUE(e.has_value());
  ExpectSysReport(*e, EINVAL, "lseek64", path);
  EXPECT_EQ(f.GetPosition(), 0);
}

TEST_F(CMPfFileTest, ReadExactShortReadFails) {
  std::string data(64, '\0');
  for (int i = 0; i < 64; ++i) data[i] = static_cast<char>(i);
  const std::string path = dir_.Write("r.bin", data);
  CMPfFile f;
  ASSERT_TRUE(f.Open(path, IMPfFile::kOpenRead, &err_));
  char buf[16];
  f.Seek(40, IMPfFile::kFromBegin);
  EXPECT_EQ(f.ReadExact(buf, 16), 16u);
  EXPECT_EQ(buf[0], 40);
  EXPECT_EQ(buf[15], 55);
  EXPECT_EQ(f.ReadExact(buf, 0), 0u);

  auto e = Caught([&] { f.ReadExact(buf, 16); });
  ASSERT_TRUE(e.has_value());
  ExpectSysReport(*e, kErrShortRead, "ReadExact", path);
  EXPECT_EQ(f.GetPosition(), 64);
  EXPECT_EQ(f.Read(buf, 16), 0u);  // at the end: no failure, nothing read
}

TEST_F(CMPfFileTest, WriteAndSetLength) {
  const std::string path = dir_.File("w.bin");
  CMPfFile f;
  ASSERT_TRUE(
      f.Open(path, IMPfFile::kOpenReadWrite | IMPfFile::kOpenCreate | IMPfFile::kPermAll, &err_));
  EXPECT_EQ(f.Write("hello world", 11), 11u);
  EXPECT_EQ(f.Write("", 0), 0u);
  EXPECT_EQ(f.GetPosition(), 11);
  f.SetLength(5);
  EXPECT_EQ(f.GetLength(), 5);
  f.SetLength(8);
  EXPECT_EQ(f.GetLength(), 8);
  f.Flush();
  f.Close();
  EXPECT_EQ(ReadAll(path), std::string("hello\0\0\0", 8));
}

// Lowers the file size limit of the process so that a write stores only
// part of its bytes; restores it (and SIGXFSZ) on the way out.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
  bool ok_ = false;
};

TEST_F(CMPfFileTest, ShortWriteFailsWithCode28) {
  const std::string path = dir_.File("short.bin");
  CMPfFile f;
  ASSERT_TRUE(
      f.Open(path, IMPfFile::kOpenReadWrite | IMPfFile::kOpenCreate | IMPfFile::kPermAll, &err_));
  std::optional<COneErrInfo> e;
  {
    FileSizeLimit limit(4);
    ASSERT_TRUE(limit.ok());
    e = Caught([&] { f.Write("0123456789", 10); });
  }
  ASSERT_TRUE(e.has_value());
  ExpectSysReport(*e, kErrShortWrite, "write", path);
  // The system stored 4 bytes and reported no error: the short count is what failed.
  EXPECT_EQ(f.GetLength(), 4);
  EXPECT_EQ(ReadAll(path), "0123");
}

// A pipe cannot be positioned, cut or synced: each operation reports its call.
TEST_F(CMPfFileTest, FailingSystemCallsAreReported) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
  CMPfFile f;
  ASSERT_TRUE(f.Open(path, IMPfFile::kOpenReadWrite, &err_));
  struct Case {
    const char* what;
    std::function<void()> op;
    int code;
    const char* call;
  } cases[] = {
      {"Seek", [&] { f.Seek(1, IMPfFile::kFromBegin); }, ESPIPE, "lseek64"},
      {"GetPosition", [&] { f.GetPosition(); }, ESPIPE, "lseek64"},
      {"GetLength", [&] { f.GetLength(); }, ESPIPE, "lseek64"},
      {"SetLength", [&] { f.SetLength(0); }, EINVAL, "ftruncate"},
      {"Flush", [&] { f.Flush(); }, EINVAL, "fsync"},
  };
  std::set<std::string> points;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = Caught(c.op);
    ASSERT_TRUE(e.has_value());
    ExpectSysReport(*e, c.code, c.call, path);
    points.insert(e->GetPoint());
  }
  // Seek and GetPosition share their site; the others each have their own.
  EXPECT_EQ(points.size(), 4u);
  f.Close();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(CMPfFileTest, FileTimesReportModificationForCreationAndWrite) {
  const std::string path = dir_.Write("t.bin", "x");
  const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};  // access, modification
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  CMPfFile f;
  ASSERT_TRUE(f.Open(path, IMPfFile::kOpenRead, &err_));
  FileTime c = 0, a = 0, w = 0;
  f.GetFileTimes(&c, &a, &w);
  EXPECT_EQ(c, filetime::FromUnixSeconds(1200000000));
  EXPECT_EQ(w, filetime::FromUnixSeconds(1200000000));
  EXPECT_EQ(a, filetime::FromUnixSeconds(1000000000));
  // Out-values may be left out.
  FileTime only = 0;
  f.GetFileTimes(nullptr, nullptr, &only);
  EXPECT_EQ(only, 128444736000000000ULL);
}

int OpenDescriptorCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST_F(CMPfFileTest, DescriptorsAreReleased) {
  const std::string path = dir_.Write("d.bin", "x");
  const int before = OpenDescriptorCount();
  {
    CMPfFile f;
    ASSERT_TRUE(f.Open(path, IMPfFile::kOpenRead, &err_));
    ASSERT_TRUE(f.Open(path, IMPfFile::kOpenRead, &err_));  // reopening closes the first
    EXPECT_EQ(OpenDescriptorCount(), before + 1);
    f.Close();
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_NO_THROW(f.Close());
    ASSERT_TRUE(f.Open(path, IMPfFile::kOpenRead, &err_));
  }
  EXPECT_EQ(OpenDescriptorCount(), before);  // the destructor closed it
}

}  // namespace
