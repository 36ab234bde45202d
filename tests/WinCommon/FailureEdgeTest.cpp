// The edge of a failing function: what each thrown thing becomes in the
// function's record, and how the record leaves the function.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "WinCommon/CFailureEdge.h"
#include "WinCommon/CInternalFailure.h"
#include "WinCommon/COneErrInfo.h"
#include "support/RecordingLog.h"

namespace {

constexpr const char* kEdgeTag = "EDGETESTEDGE001";

struct Case {
  const char* what;
  std::function<void()> body;
  std::string point;
  std::string ext;  // a part of the ext
  std::string text;
  std::uint32_t kind;
  std::int32_t code;
};

COneErrInfo Lower() {
  COneErrInfo lower;
  lower.SetErr("LOWERREADER0001", 0, "lower text", "lower detail");
  return lower;
}

TEST(FailureEdge, EachThrownThingBecomesTheRecordOfTheConvention) {
  const Case cases[] = {
      {"own failure: its tag, the edge's text and code",
       [] { throw CInternalFailure("SITETESTSITE001", "item=X"); }, "SITETESTSITE001", "item=X",
       "edge text", kErrKindProgram, kErrDamagedFile},
      {"failure of a lower reader: its text stays, the site's tag goes before it",
       [] { throw CInternalFailure("SITETESTSITE002", "record=3", Lower()); },
       "SITETESTSITE002:LOWERREADER0001", "lower detail\r\nrecord=3", "lower text", kErrKindProgram,
       kErrDamagedFile},
      {"a record thrown from below keeps its code, the edge's tag goes before it",
       [] { COneErrInfo::Throw(nullptr, "LOWERSOURCE0001", EIO, nullptr, "read"); },
       std::string(kEdgeTag) + ":LOWERSOURCE0001", "read", std::strerror(EIO), kErrKindSystem, EIO},
      {"out of memory", [] { throw std::bad_alloc(); }, kEdgeTag, "out of memory",
       std::strerror(ENOMEM), kErrKindSystem, ENOMEM},
      {"a bare descriptor of a byte source",
       [] { ErPr_ERR_DESCR::Throw(kErrKindSystem, ENOSPC, "fwrite", "f.ksf", "WinCommon/X", 9); },
       kEdgeTag, "fwrite(f.ksf)", std::strerror(ENOSPC), kErrKindSystem, ENOSPC},
      {"anything else", [] { throw std::runtime_error("boom"); }, kEdgeTag, "(?)", std::strerror(1),
       kErrKindSystem, 1},
  };
  for (const Case& c : cases) {
    RecordingLog log;
    COneErrInfo err(&log);
    const CFailureEdge edge = CFailureEdge(kEdgeTag, &log).Code(kErrDamagedFile).Text("edge text");
    EXPECT_FALSE(edge.Run(&err, c.body)) << c.what;
    EXPECT_EQ(err.GetPoint(), c.point) << c.what;
    EXPECT_NE(err.GetExt().find(c.ext), std::string::npos) << c.what << ": " << err.GetExt();
    EXPECT_EQ(err.GetText(), c.text) << c.what;
    EXPECT_EQ(err.kind, c.kind) << c.what;
    EXPECT_EQ(err.code, c.code) << c.what;
    EXPECT_EQ(log.Count("ERRORINFO>> Point: "), 1) << c.what << ": the report is logged once";
  }
}

TEST(FailureEdge, CatchConversionNamesTheEdgesSource) {
  RecordingLog log;
  COneErrInfo rec(&log);
  const int line = __LINE__ + 1;
  const CFailureEdge edge(kEdgeTag, &log);
  EXPECT_FALSE(edge.Catch(rec, [] { throw 42; }));
  EXPECT_STREQ(rec.srcName, "FailureEdgeTest");
  EXPECT_EQ(rec.srcLine, static_cast<std::uint32_t>(line));
  EXPECT_EQ(log.Count("!!! Err. 4-1, (?), FailureEdgeTest-"), 1);
}

TEST(FailureEdge, BodiesThatFillTheirRecordAndTheWayTheRecordLeaves) {
  const CFailureEdge edge = CFailureEdge(kEdgeTag).Code(kErrDamagedFile);
  COneErrInfo err;
  EXPECT_TRUE(edge.Run(&err, [] {}));
  EXPECT_TRUE(edge.Run(&err, [](COneErrInfo&) { return true; }));
  EXPECT_FALSE(err.HasPoint());

  // A body that filled its record keeps what it said.
  EXPECT_FALSE(edge.Run(&err, [](COneErrInfo& rec) {
    rec.SetErr("BODYTESTBODY001", 0, "said", nullptr);
    return false;
  }));
  EXPECT_EQ(err.GetPoint(), "BODYTESTBODY001");
  EXPECT_EQ(err.code, 0);
  // One that failed without a word fails at the edge.
  EXPECT_FALSE(edge.Run(&err, [](COneErrInfo&) { return false; }));
  EXPECT_EQ(err.GetPoint(), kEdgeTag);
  EXPECT_EQ(err.code, kErrDamagedFile);

  // Without a record to fill the record is thrown.
  try {
    edge.Run(nullptr, [] { throw CInternalFailure("SITETESTSITE003", "x"); });
    FAIL() << "no throw";
  } catch (const COneErrInfo& thrown) {
    EXPECT_EQ(thrown.GetPoint(), "SITETESTSITE003");
  }
}

}  // namespace
