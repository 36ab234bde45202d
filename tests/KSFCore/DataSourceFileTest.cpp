/*
 * Exercises a file-backed data source through its factories for reading, for reading and writing,
 * and for creating, and through two kinds of calls: Read, Write and Seek, which return counts and
 * offsets, and the calls ending in Data, which take an error record. A failing call fills the
 * ErPr_ERR_DESCR it is given, or throws one when given none, while a short ReadExact throws
 * COneErrInfo. Each test works on files in a fresh TempDir. The checks cover the size fixed at
 * open, buffered writes landing in call order, and closing and reopening a source.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "support/TempDir.h"

namespace {

using Factory = std::unique_ptr<DataSourceFile> (*)(const std::string&, ErPr_ERR_DESCR*);

// Runs op and returns the exception of type E that it threw, or nullopt if it returned normally;
// exceptions of other types pass through.
template <class E>
std::optional<E> Caught(const std::function<void()>& op) {
  try {
    op();
  } catch (const E& e) {
    return e;
  }
  return std::nullopt;
}

// Checks a system failure record: code is the errno value, callName the C call that failed,
// objName empty and the system text filled.
void ExpectDescr(const ErPr_ERR_DESCR& d, int code, const char* call) {
  EXPECT_EQ(d.kind, kErrKindSystem);
  EXPECT_EQ(d.code, code);
  EXPECT_STREQ(d.callName, call);
  EXPECT_STREQ(d.objName, "");
  EXPECT_STREQ(d.srcPath, "KSFCore/DataSourceFile");
  EXPECT_STREQ(d.srcName, "DataSourceFile");
  EXPECT_GT(d.srcLine, 0u);
  EXPECT_STRNE(d.sysText, "");
}

// Reads the whole file in binary, giving "<missing>" when it cannot be opened, so the comparison
// fails instead of the test.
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

// Byte i holds i, so a byte that is read shows its own offset, as buf[0] == 95 after seeking to
// 95; the tests keep n at 100 or less.
std::string Counting(int n) {
  std::string s(static_cast<std::size_t>(n), '\0');
  for (int i = 0; i < n; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return s;
}

class DataSourceFileTest : public testing::Test {
 protected:
  TempDir dir_;
  // Shared record for calls whose failure is not the point of a test.
  ErPr_ERR_DESCR err_;
};

TEST_F(DataSourceFileTest, FactoriesReportAMissingFile) {
  struct Case {
    const char* what;
    Factory factory;
  } cases[] = {
      {"OpenForReading", &DataSourceFile::OpenForReading},
      {"OpenForReadWrite", &DataSourceFile::OpenForReadWrite},
      {"Create", &DataSourceFile::Create},
  };
  // The directory does not exist, so even Create fails in open with ENOENT. Each factory is tried
  // once with a record and once with nullptr, where it throws the filled descriptor.
  const std::string path = dir_.File("no-such-dir/rec.ksf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ErPr_ERR_DESCR err;
    EXPECT_EQ(c.factory(path, &err), nullptr);
    ExpectDescr(err, ENOENT, "open");

    auto thrown = Caught<ErPr_ERR_DESCR>([&] { c.factory(path, nullptr); });
    ASSERT_TRUE(thrown.has_value());
    ExpectDescr(*thrown, ENOENT, "open");
  }
}

TEST_F(DataSourceFileTest, OpenForReadingTakesSizeAndStartsAtZero) {
  const std::string path = dir_.Write("rec.ksf", Counting(100));
  auto src = DataSourceFile::OpenForReading(path, &err_);
  ASSERT_NE(src, nullptr);
  EXPECT_TRUE(src->IsOpen());
  EXPECT_FALSE(src->IsRemote());
  EXPECT_EQ(src->GetFileName(), "rec.ksf");
  EXPECT_EQ(src->GetFilePath(), path);
  EXPECT_EQ(src->GetDataSize(), 100);
  EXPECT_EQ(src->GetLength(), 100);
  EXPECT_EQ(src->GetPosition(), 0);
  char buf[4];
  EXPECT_EQ(src->ReadExact(buf, 4), 4u);
  EXPECT_EQ(buf[3], 3);
  // From the end of 100 bytes, -10 gives 90 and +5 gives 95. Reading 4 there gets offsets 95 to
  // 98, and the next Read finds only offset 99 and returns 1.
  EXPECT_EQ(src->Seek(-10, IMPfFile::kFromEnd), 90);
  EXPECT_EQ(src->Seek(5, IMPfFile::kFromCurrent), 95);
  EXPECT_EQ(src->Read(buf, 4), 4u);
  EXPECT_EQ(buf[0], 95);
  EXPECT_EQ(src->Read(buf, 4), 1u);
}

TEST_F(DataSourceFileTest, ReadExactShortReadShowsWantedAndGot) {
  const std::string path = dir_.Write("short.ksf", Counting(64));
  auto src = DataSourceFile::OpenForReading(path, &err_);
  ASSERT_NE(src, nullptr);
  // Only 8 of the 64 bytes remain, so asking ReadExact for 16 throws, with objName showing
  // wanted/got as 16/8.
  src->Seek(-8, IMPfFile::kFromEnd);
  char buf[16];
  auto e = Caught<COneErrInfo>([&] { src->ReadExact(buf, 16); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, kErrKindSystem);
  EXPECT_EQ(e->code, kErrShortRead);
  EXPECT_STREQ(e->callName, "ReadExact");
  EXPECT_EQ(std::string(e->objName), "file=[" + path + "] read=16/8");
  EXPECT_STREQ(e->srcPath, "KSFCore/DataSource");
}

TEST_F(DataSourceFileTest, CreateEmptiesWithOwnerOnlyPermissions) {
  const std::string path = dir_.Write("out.txt", "previous contents");
  // The existing file gets 0644 first, and Create empties it. A file that Create makes itself gets
  // owner-only 0600, which is checked on the fresh path only.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const std::string fresh = dir_.File("fresh.txt");
  for (const std::string& p : {path, fresh}) {
    SCOPED_TRACE(p);
    auto src = DataSourceFile::Create(p, &err_);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->GetDataSize(), 0);
    EXPECT_EQ(src->Write("new", 3), 3u);
    // Closing before ReadAll puts the buffered bytes in the file.
    src.reset();
    EXPECT_EQ(ReadAll(p), "new");
  }
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DataSourceFileTest, ReadWriteKeepsContentsAndSizeAtOpen) {
  const std::string path = dir_.Write("rw.ksf", "0123456789");
  auto src = DataSourceFile::OpenForReadWrite(path, &err_);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->GetDataSize(), 10);
  src->Seek(4, IMPfFile::kFromBegin);
  EXPECT_EQ(src->Write("ab", 2), 2u);
  src->SeekToEnd();
  // After "ab" at 4 and "XYZ" at the end, the file holds 0123ab6789XYZ, thirteen bytes; cutting to
  // 12 drops the Z.
  EXPECT_EQ(src->Write("XYZ", 3), 3u);
  // The size taken at open stays, whatever is written or cut.
  EXPECT_EQ(src->GetLength(), 10);
  EXPECT_TRUE(src->SetDataSize(12, &err_));
  EXPECT_EQ(src->GetLength(), 10);
  EXPECT_EQ(src->GetDataSize(), 10);
  src->Close();
  EXPECT_EQ(ReadAll(path), "0123ab6789XY");
}

// Buffered data must reach the file in the order of the calls, also when
// reads and writes alternate without repositioning and when the file is cut
// while writes are still buffered.
TEST_F(DataSourceFileTest, BufferedWritesKeepTheirOrder) {
  const std::string path = dir_.Write("mix.ksf", "abcdefghij");
  auto src = DataSourceFile::OpenForReadWrite(path, &err_);
  ASSERT_NE(src, nullptr);
  char buf[3] = {};
  ASSERT_EQ(src->WriteData("AB", 2, &err_), 2);
  ASSERT_EQ(src->ReadData(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "cde");
  ASSERT_EQ(src->WriteData("FG", 2, &err_), 2);
  EXPECT_EQ(src->GetCurrentOffset(), 7);
  ASSERT_EQ(src->ReadData(buf, 1), 1u);
  EXPECT_EQ(buf[0], 'h');
  ASSERT_TRUE(src->FlushData(&err_));
  EXPECT_EQ(ReadAll(path), "ABcdeFGhij");

  // Cut while a long write is still in the stream buffer.
  ASSERT_TRUE(src->SeekToOffset(0, &err_));
  ASSERT_EQ(src->WriteData(std::string(100, 'z').data(), 100, &err_), 100);
  // The 100 buffered bytes must be pushed out before the cut; pushed out after it, they would give
  // the file its 100 bytes back instead of "zzzz".
  ASSERT_TRUE(src->SetDataSize(4, &err_));
  ASSERT_TRUE(src->CloseDataSource(&err_));
  EXPECT_EQ(ReadAll(path), "zzzz");
}

TEST_F(DataSourceFileTest, FailuresFillTheRecordOrThrow) {
  const std::string path = dir_.Write("f.ksf", "0123456789");
  auto readOnly = DataSourceFile::OpenForReading(path, &err_);
  auto readWrite = DataSourceFile::OpenForReadWrite(path, &err_);
  ASSERT_NE(readOnly, nullptr);
  ASSERT_NE(readWrite, nullptr);
  // Negative offsets, and -11 from the end of a 10-byte file, fail in fseeko with EINVAL. A
  // negative size fails in ftruncate, and writing to the read-only source fails in fwrite with
  // EBADF.
  struct Case {
    const char* what;
    std::function<bool(ErPr_ERR_DESCR*)> op;
    int code;
    const char* call;
  } cases[] = {
      {"SeekToOffset", [&](ErPr_ERR_DESCR* e) { return readOnly->SeekToOffset(-1, e); }, EINVAL,
       "fseeko"},
      {"SeekFromCurrent", [&](ErPr_ERR_DESCR* e) { return readOnly->SeekFromCurrent(-1, e); },
       EINVAL, "fseeko"},
      {"SeekFromEnd", [&](ErPr_ERR_DESCR* e) { return readOnly->SeekFromEnd(-11, e); }, EINVAL,
       "fseeko"},
      {"SetDataSize", [&](ErPr_ERR_DESCR* e) { return readWrite->SetDataSize(-1, e); }, EINVAL,
       "ftruncate"},
      {"WriteData", [&](ErPr_ERR_DESCR* e) { return readOnly->WriteData("x", 1, e) == 1; }, EBADF,
       "fwrite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ErPr_ERR_DESCR err;
    EXPECT_FALSE(c.op(&err));
    ExpectDescr(err, c.code, c.call);
    // Without a record, the same failure is thrown as an ErPr_ERR_DESCR.
    auto thrown = Caught<ErPr_ERR_DESCR>([&] { c.op(nullptr); });
    ASSERT_TRUE(thrown.has_value());
    ExpectDescr(*thrown, c.code, c.call);
  }
  EXPECT_EQ(readOnly->WriteData("x", 1, &err_), -1);
  // Through IMPfFile no record is passed: the descriptor is thrown.
  auto thrown = Caught<ErPr_ERR_DESCR>([&] { readOnly->Write("x", 1); });
  ASSERT_TRUE(thrown.has_value());
  ExpectDescr(*thrown, EBADF, "fwrite");
  EXPECT_EQ(ReadAll(path), "0123456789");
}

// /dev/full takes buffered data and refuses it when the buffer is pushed out.
TEST_F(DataSourceFileTest, FlushAndCloseReportRefusedData) {
  // /dev/full takes writes into the buffer and refuses them with ENOSPC once they are flushed; the
  // test is skipped where it cannot be written.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto src = DataSourceFile::OpenForReadWrite("/dev/full", &err_);
  ASSERT_NE(src, nullptr);
  ASSERT_EQ(src->WriteData("abc", 3, &err_), 3);
  EXPECT_FALSE(src->FlushData(&err_));
  ExpectDescr(err_, ENOSPC, "fflush");

  auto other = DataSourceFile::OpenForReadWrite("/dev/full", &err_);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->WriteData("abc", 3, &err_), 3);
  ErPr_ERR_DESCR closeErr;
  // Closing reports the refused bytes as an fclose failure.
  EXPECT_FALSE(other->CloseDataSource(&closeErr));
  ExpectDescr(closeErr, ENOSPC, "fclose");
  EXPECT_FALSE(other->IsOpen());  // released all the same

  // The destructor closes quietly even with refused data pending.
  ASSERT_EQ(src->WriteData("abc", 3, &err_), 3);
  EXPECT_NO_THROW(src.reset());
}

TEST_F(DataSourceFileTest, ClosedSourceAndReopening) {
  const std::string path = dir_.Write("c.ksf", "0123456789");
  auto src = DataSourceFile::OpenForReading(path, &err_);
  ASSERT_NE(src, nullptr);
  // Closing twice succeeds. A closed source reports size and offset 0, reads nothing, and fails
  // writes and seeks with EBADF.
  EXPECT_TRUE(src->CloseDataSource(&err_));
  EXPECT_TRUE(src->CloseDataSource(&err_));
  EXPECT_FALSE(src->IsOpen());
  EXPECT_EQ(src->GetDataSize(), 0);
  EXPECT_EQ(src->GetCurrentOffset(), 0);
  char buf[4];
  EXPECT_EQ(src->ReadData(buf, 4), 0u);
  EXPECT_EQ(src->WriteData("x", 1, &err_), -1);
  ExpectDescr(err_, EBADF, "fwrite");
  EXPECT_FALSE(src->SeekToOffset(0, &err_));
  ExpectDescr(err_, EBADF, "fseeko");

  // A closed source can be opened again, also for writing.
  ASSERT_TRUE(src->OpenForWrite(false, &err_));
  EXPECT_EQ(src->GetDataSize(), 10);
  EXPECT_EQ(src->Write("AB", 2), 2u);
  ASSERT_TRUE(src->OpenForRead(&err_));  // closes the writer first
  EXPECT_EQ(src->ReadExact(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "AB23");
}

}  // namespace
