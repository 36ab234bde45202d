// How DataSource expresses IMPfFile through its own operations, on a mock
// source.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "KSFCore/io/DataSource.h"
#include "WinCommon/COneErrInfo.h"

namespace {

using testing::_;
using testing::Return;

// Every primitive is a mock, so each DataSource wrapper can be checked for the primitive it
// reaches and the arguments it passes. The tests wrap it in StrictMock, so any primitive call
// without an expectation fails.
class MockSource : public DataSource {
 public:
  explicit MockSource(std::string path, bool remote = false)
      : DataSource(std::move(path), remote) {}
  MOCK_METHOD(bool, OpenForRead, (ErPr_ERR_DESCR*), (override));
  MOCK_METHOD(bool, OpenForWrite, (bool, ErPr_ERR_DESCR*), (override));
  MOCK_METHOD(bool, CloseDataSource, (ErPr_ERR_DESCR*), (override));
  MOCK_METHOD(bool, IsDataSourceOpen, (), (const, override));
  MOCK_METHOD(std::uint32_t, ReadData, (void*, std::uint32_t), (override));
  MOCK_METHOD(std::int64_t, WriteData, (const void*, std::uint32_t, ErPr_ERR_DESCR*), (override));
  MOCK_METHOD(bool, FlushData, (ErPr_ERR_DESCR*), (override));
  MOCK_METHOD(bool, SetDataSize, (std::int64_t, ErPr_ERR_DESCR*), (override));
  MOCK_METHOD(bool, SeekToOffset, (std::int64_t, ErPr_ERR_DESCR*), (override));
  MOCK_METHOD(bool, SeekFromCurrent, (std::int64_t, ErPr_ERR_DESCR*), (override));
  MOCK_METHOD(bool, SeekFromEnd, (std::int64_t, ErPr_ERR_DESCR*), (override));
  MOCK_METHOD(std::int64_t, GetCurrentOffset, (), (const, override));
  MOCK_METHOD(std::int64_t, GetDataSize, (), (const, override));
};

// Runs op and returns a copy of the COneErrInfo it threw, or nullopt if it returned normally; any
// other exception type propagates and fails the test.
std::optional<COneErrInfo> Caught(const std::function<void()>& op) {
  try {
    op();
  } catch (const COneErrInfo& e) {
    return e;
  }
  return std::nullopt;
}

// True only for exactly 15 characters, each an upper-case letter or a digit; a lower-case letter
// or a 14-character string fails. Error points are checked for this shape rather than for a fixed
// value.
bool IsTag(const std::string& point) {
  if (point.size() != 15) return false;
  for (char c : point) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Both '/' and '\\' count as separators, whichever comes last, so mixed paths work either way
// round. A path ending in a separator, or an empty path, gives an empty name, and GetFilePath
// returns the path exactly as given.
TEST(DataSourceTest, FileNameIsThePartAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/u/rec.ksf", "rec.ksf"},
      {"C:\\Rec\\day 1.ksf", "day 1.ksf"},
      {"a/b\\c.ksf", "c.ksf"},
      {"a\\b/c.ksf", "c.ksf"},
      {"plain.ksf", "plain.ksf"},
      {"dir/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // No expectations are set, so under StrictMock these accessors must call no primitive at all.
    testing::StrictMock<MockSource> src(c.path);
    EXPECT_EQ(src.GetFileName(), c.name) << c.path;
    EXPECT_EQ(src.GetFilePath(), c.path);
  }
}

TEST(DataSourceTest, RemoteFlagAndNoFileTimes) {
  testing::StrictMock<MockSource> remote("http://host/x.ksf", true);
  EXPECT_TRUE(remote.IsRemote());
  EXPECT_FALSE(testing::StrictMock<MockSource>("x").IsRemote());
  // The outputs start at 7, so reading 0 afterwards proves GetFileTimes wrote each one.
  FileTime c = 7, a = 7, w = 7;
  remote.GetFileTimes(&c, &a, &w);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(w, 0u);
  // All three outputs may be null; the call must still return without touching them.
  remote.GetFileTimes(nullptr, nullptr, nullptr);
}

// Each origin maps to its own operation, called without a record; the
// result is the offset the source reports afterwards.
TEST(DataSourceTest, SeekMapsOriginsAndPassesNoRecord) {
  testing::StrictMock<MockSource> src("x");
  {
    // InSequence requires each seek primitive to run before its GetCurrentOffset. Seek's result is
    // whatever GetCurrentOffset reports, not the bool the seek primitive returns.
    testing::InSequence seq;
    EXPECT_CALL(src, SeekToOffset(10, nullptr)).WillOnce(Return(true));
    EXPECT_CALL(src, GetCurrentOffset()).WillOnce(Return(10));
    EXPECT_CALL(src, SeekFromCurrent(-3, nullptr)).WillOnce(Return(true));
    EXPECT_CALL(src, GetCurrentOffset()).WillOnce(Return(7));
    EXPECT_CALL(src, SeekFromEnd(-2, nullptr)).WillOnce(Return(true));
    EXPECT_CALL(src, GetCurrentOffset()).WillOnce(Return(98));
    EXPECT_CALL(src, SeekFromEnd(4, nullptr)).WillOnce(Return(true));  // unknown origin
    EXPECT_CALL(src, GetCurrentOffset()).WillOnce(Return(104));
    EXPECT_CALL(src, SeekToOffset(0, nullptr)).WillOnce(Return(true));
    EXPECT_CALL(src, GetCurrentOffset()).WillOnce(Return(0));
    EXPECT_CALL(src, SeekFromEnd(0, nullptr)).WillOnce(Return(true));
    EXPECT_CALL(src, GetCurrentOffset()).WillOnce(Return(100));
  }
  EXPECT_EQ(src.Seek(10, IMPfFile::kFromBegin), 10);
  EXPECT_EQ(src.Seek(-3, IMPfFile::kFromCurrent), 7);
  EXPECT_EQ(src.Seek(-2, IMPfFile::kFromEnd), 98);
  // Origin 5 is none of the three named origins; as the expectation above requires, it falls
  // through to SeekFromEnd with the offset unchanged.
  EXPECT_EQ(src.Seek(4, 5), 104);
  // SeekToBegin is a seek to offset 0 from the start; its returned offset is not checked here.
  src.SeekToBegin();
  EXPECT_EQ(src.SeekToEnd(), 100);
}

TEST(DataSourceTest, OtherOperationsForwardWithoutRecord) {
  testing::StrictMock<MockSource> src("x");
  char buf[8];
  EXPECT_CALL(src, GetCurrentOffset()).WillOnce(Return(33));
  EXPECT_CALL(src, GetDataSize()).WillOnce(Return(1234));
  EXPECT_CALL(src, SetDataSize(50, nullptr)).WillOnce(Return(true));
  EXPECT_CALL(src, IsDataSourceOpen()).WillOnce(Return(true));
  // Read returns the primitive's count as is, so a short read (5 of 8) is no error here, unlike
  // ReadExact.
  EXPECT_CALL(src, ReadData(buf, 8)).WillOnce(Return(5));
  EXPECT_CALL(src, WriteData(buf, 6, nullptr)).WillOnce(Return(6));
  EXPECT_CALL(src, FlushData(nullptr)).WillOnce(Return(true));
  EXPECT_CALL(src, CloseDataSource(nullptr)).WillOnce(Return(true));
  EXPECT_EQ(src.GetPosition(), 33);
  EXPECT_EQ(src.GetLength(), 1234);
  src.SetLength(50);
  EXPECT_TRUE(src.IsOpen());
  EXPECT_EQ(src.Read(buf, 8), 5u);
  EXPECT_EQ(src.Write(buf, 6), 6u);
  // Flush and Close have no result to check; the StrictMock expectations alone prove that each
  // reached its primitive with a null record.
  src.Flush();
  src.Close();
}

TEST(DataSourceTest, CloseQuietlyDropsTheFailure) {
  testing::StrictMock<MockSource> src("x");
  // CloseQuietly passes a real record, which the primitive fills before reporting failure; the
  // failure must be swallowed rather than thrown.
  EXPECT_CALL(src, CloseDataSource(testing::NotNull())).WillOnce([](ErPr_ERR_DESCR* err) {
    err->FillDescr(kErrKindSystem, 5, "fclose", "", "test", 1);
    return false;
  });
  EXPECT_NO_THROW(src.CloseQuietly());
}

TEST(DataSourceTest, ReadExactShortReadNamesPathAndCounts) {
  testing::StrictMock<MockSource> src("/data/rec.ksf");
  char buf[16];
  // The chained WillOnce answers the first call with the full 16 bytes and the second with only 8.
  EXPECT_CALL(src, ReadData(buf, 16)).WillOnce(Return(16)).WillOnce(Return(8));
  EXPECT_EQ(src.ReadExact(buf, 16), 16u);
  auto e = Caught([&] { src.ReadExact(buf, 16); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, kErrKindSystem);
  EXPECT_EQ(e->code, kErrShortRead);
  EXPECT_STREQ(e->callName, "ReadExact");
  // The object name gives the requested count first and the count received second: 16 asked, 8
  // got.
  EXPECT_STREQ(e->objName, "file=[/data/rec.ksf] read=16/8");
  EXPECT_STREQ(e->srcPath, "KSFCore/DataSource");
  EXPECT_TRUE(IsTag(e->GetPoint())) << e->GetPoint();
}

// Open, LockRangeDirect and UnlockRange are not supported. Each throws a not-supported error whose
// text is the qualified method name, and each throw site has its own tag-shaped point.
TEST(DataSourceTest, UnsupportedOperationsReportCode22) {
  testing::StrictMock<MockSource> src("x");
  struct Case {
    const char* text;
    std::function<void()> op;
  } cases[] = {
      {"DataSource::Open", [&] { src.Open("y", 0, nullptr); }},
      {"DataSource::LockRangeDirect", [&] { src.LockRangeDirect(0, 10); }},
      {"DataSource::UnlockRange", [&] { src.UnlockRange(0, 10); }},
  };
  std::string lastPoint;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Caught(c.op);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, kErrKindSystem);
    EXPECT_EQ(e->code, kErrNotSupported);
    EXPECT_EQ(e->GetText(), c.text);
    EXPECT_TRUE(IsTag(e->GetPoint()));
    // Consecutive cases must report different points, so the three throw sites stay
    // distinguishable.
    EXPECT_NE(e->GetPoint(), lastPoint);
    lastPoint = e->GetPoint();
  }

  // With a record Open fills it instead of throwing.
  COneErrInfo err;
  EXPECT_FALSE(src.Open("y", 0, &err));
  EXPECT_EQ(err.code, kErrNotSupported);
  EXPECT_EQ(err.GetText(), "DataSource::Open");
  // The report spells the code in decimal and in hex.
  EXPECT_NE(err.GetReport().find("Code: 22 (0x16)"), std::string::npos) << err.GetReport();
}

}  // namespace
