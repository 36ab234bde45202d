#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CProgramExceptionInfo.h"
#include "WinCommon/CSTLHelper.h"
#include "WinCommon/ErPr_RARE_ERR_EXC.h"
#include "WinCommon/PlatformError.h"
#include "support/RecordingLog.h"

namespace {

TEST(ErrorDescriptor, FillCutsTextsAndFetchesSystemMessage) {
  ErPr_ERR_DESCR d;
  const std::string longPath(300, 'p');
  d.FillDescr(kErrKindSystem, ENOENT, "open", longPath.c_str(), "KSFCore/DataSource", 42);
  EXPECT_EQ(std::strlen(d.objName), 255u);
  EXPECT_STREQ(d.codeText, "2");
  EXPECT_STREQ(d.sysText, std::strerror(ENOENT));
  EXPECT_STREQ(d.srcName, "DataSource");

  // Program errors carry no system text.
  d.FillDescr(kErrKindProgram, kErrDamagedFile, "x", "y", "noslash", 1);
  EXPECT_STREQ(d.sysText, "");
  EXPECT_STREQ(d.srcName, "noslash");
  d.FillDescr(kErrKindProgram, 0, "x", "y", "dir/", 1);
  EXPECT_STREQ(d.srcName, "dir/");
}

TEST(ErrorDescriptor, CopyRetargetsSourceName) {
  auto* original = new ErPr_ERR_DESCR;
  original->FillDescr(kErrKindSystem, EIO, "read", "f", "WinCommon/CMPfFile", 7);
  const ErPr_ERR_DESCR copy = *original;
  delete original;
  EXPECT_STREQ(copy.srcName, "CMPfFile");
  EXPECT_GE(copy.srcName, copy.srcPath);
  EXPECT_LT(copy.srcName, copy.srcPath + sizeof copy.srcPath);
}

TEST(ErrorDescriptor, SysTextLosesLineBreaksAndTrailingSpaces) {
  ErPr_ERR_DESCR d;
  d.SetSysText("line one\r\nline two  \n");
  EXPECT_STREQ(d.sysText, "line one  line two");
}

TEST(ErrorDescriptor, LogLine) {
  ErPr_ERR_DESCR d;
  d.FillDescr(kErrKindSystem, EIO, "read", "/tmp/x.ksf", "WinCommon/CMPfFile", 99);
  EXPECT_EQ(d.DescrLogLine("!!! "), std::string("!!! Err. 4-5, read(/tmp/x.ksf), CMPfFile-99, ") +
                                        std::strerror(EIO));
}

TEST(ErrorObject, SetErrChoosesKindAndText) {
  COneErrInfo e;
  e.SetErr("TAGAAAAAAAAAAA1", 0, nullptr, nullptr);
  EXPECT_EQ(e.kind, kErrKindProgram);
  EXPECT_STREQ(e.sysText, "");
  EXPECT_EQ(e.GetText(), "");

  e.SetErr("TAGAAAAAAAAAAA1", ENOENT, nullptr, "more");
  EXPECT_EQ(e.kind, kErrKindSystem);
  EXPECT_EQ(e.GetText(), std::strerror(ENOENT));
  EXPECT_EQ(e.GetExt(), "more");
  EXPECT_EQ(e.GetPoint(), "TAGAAAAAAAAAAA1");

  e.SetErr("T", ENOENT, "own text", nullptr);
  EXPECT_EQ(e.GetText(), "own text");
}

TEST(ErrorObject, SetErrFromDescrComposesTextAndExt) {
  COneErrInfo e;
  e.FillDescr(kErrKindSystem, EACCES, "open", "/x", "WinCommon/CMPfFile", 12);
  e.SetErrFromDescr("TAG", "Cannot open", "detail");
  EXPECT_EQ(e.GetText(), std::string("Cannot open\r\n\r\n") + std::strerror(EACCES));
  EXPECT_EQ(e.GetExt(), "13 in open(/x), CMPfFile-12\r\ndetail");

  COneErrInfo plain;
  plain.FillDescr(kErrKindSystem, EACCES, "open", "/x", "WinCommon/CMPfFile", 12);
  plain.SetErrFromDescr("TAG", nullptr, nullptr);
  EXPECT_EQ(plain.GetText(), std::strerror(EACCES));
  EXPECT_EQ(plain.GetExt(), "13 in open(/x), CMPfFile-12");
}

TEST(ErrorObject, PointsReadOutermostFirst) {
  COneErrInfo e;
  e.AddPoint("T");
  EXPECT_EQ(e.GetPoint(), "T:");
  e.AddPoint("U");
  EXPECT_EQ(e.GetPoint(), "U:T:");
  e.AddPoint("");
  EXPECT_EQ(e.GetPoint(), "U:T:");

  // The innermost site owns the text; outer sites only prepend their tag.
  COneErrInfo chain;
  chain.SetOrAddPoint("INNER");
  chain.SetOrAddPoint("OUTER");
  EXPECT_EQ(chain.GetPoint(), "OUTER:INNER");
}

TEST(ErrorObject, AddTextExtSeparators) {
  struct Case {
    const char* before;
    const char* add;
    const char* after;
  } cases[] = {
      {"", "x", "\r\nx\r\n"},
      {"a\r\n", "x", "a\r\nx\r\n"},
      {"a", "x\r\n", "a\r\nx\r\n"},
      {"a", "\r\nx", "a\r\nx\r\n"},
      {"a", "", "a"},
  };
  for (const auto& c : cases) {
    COneErrInfo e;
    e.SetErr("T", 0, nullptr, c.before);
    e.AddTextExt(c.add);
    EXPECT_EQ(e.GetExt(), c.after) << "before=" << c.before << " add=" << c.add;
  }
}

TEST(ErrorObject, ReportShowsCodeInDecimalAndHex) {
  COneErrInfo e;
  e.SetErr("PT", 22, "bad", "ext text");
  const std::string report = e.GetReport();
  EXPECT_NE(report.find("Point: PT\r\nText: bad\r\nCode: 22 (0x16)\r\nTime: "), std::string::npos)
      << report;
  EXPECT_NE(report.find("(GMT"), std::string::npos);
  EXPECT_EQ(report.substr(report.size() - 16), "\r\nExt : ext text");

  e.SetCode(kErrUnsupportedVersion);
  EXPECT_EQ(e.kind, kErrKindProgram);
  EXPECT_NE(e.GetReport().find("Code: 1 (0x1)"), std::string::npos);
}

TEST(ErrorObject, EachReportReachesTheLogOnce) {
  RecordingLog log;
  COneErrInfo local;  // no logger: the report cannot be written yet
  local.SetErr("T", 5, nullptr, nullptr);
  EXPECT_FALSE(local.IsLogged());

  COneErrInfo callers(&log);
  callers = local;
  EXPECT_EQ(log.Count("ERRORINFO>> Point: T"), 1);
  EXPECT_TRUE(callers.IsLogged());

  COneErrInfo again(&log);
  again = callers;  // already logged: no second report
  EXPECT_EQ(log.Count("ERRORINFO>> Point: T"), 1);

  COneErrInfo silent(&CReleaseModeDebug::Silent());
  silent.SetErr("S", 1, nullptr, nullptr);
  EXPECT_FALSE(silent.IsLogged());
}

TEST(ErrorObject, FinishFillsOrThrows) {
  COneErrInfo local;
  local.SetErr("TAG", 0, "failed", nullptr);
  COneErrInfo out;
  EXPECT_FALSE(COneErrInfo::Finish(&out, local));
  EXPECT_EQ(out.GetText(), "failed");
  try {
    COneErrInfo::Finish(nullptr, local);
    FAIL() << "no throw";
  } catch (const COneErrInfo& thrown) {
    EXPECT_EQ(thrown.GetPoint(), "TAG");
  }
}

TEST(CatchConversion, EachKindOfException) {
  RecordingLog log;
  auto convert = [&](auto thrower) {
    ErPr_ERR_DESCR out;
    try {
      thrower();
    } catch (...) {
      ConvertCaught(std::current_exception(), out, &log, "KSFCore/KSFFile", 321);
    }
    return out;
  };

  ErPr_ERR_DESCR rare = convert([] { throw ErPr_RARE_ERR_EXC{"WinCommon/CSTLHelper", 17, 12}; });
  EXPECT_EQ(rare.kind, kErrKindSystem);
  EXPECT_EQ(rare.code, 12);
  EXPECT_STREQ(rare.callName, "CSTLHelper(17)");

  ErPr_ERR_DESCR descr = convert(
      [] { ErPr_ERR_DESCR::Throw(kErrKindSystem, EIO, "read", "f", "WinCommon/CMPfFile", 3); });
  EXPECT_EQ(descr.code, EIO);
  EXPECT_STREQ(descr.callName, "read");

  ErPr_ERR_DESCR other = convert([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(other.kind, kErrKindSystem);
  EXPECT_EQ(other.code, 1);
  EXPECT_STREQ(other.objName, "?");
  EXPECT_STREQ(other.srcName, "KSFFile");
  EXPECT_EQ(other.srcLine, 321u);
  EXPECT_EQ(log.Count("!!! Err. "), 3);

  ErPr_ERR_DESCR full = convert([] { throw CProgramExceptionInfoFull("message", "detail"); });
  EXPECT_EQ(log.Count("!!! KSFCore/KSFFile: 321: message"), 1);
  EXPECT_EQ(log.Count("detail"), 1);
  EXPECT_EQ(full.kind, 0u);
}

TEST(FormatStr, FormatsAndHandlesEmpty) {
  EXPECT_EQ(FormatStr("%s-%04d", "a", 7), "a-0007");
  EXPECT_EQ(FormatStr("%s", ""), "");
  const std::string big(5000, 'x');
  EXPECT_EQ(FormatStr("%s!", big.c_str()).size(), 5001u);
}

TEST(HexDump, LayoutAndLimits) {
  EXPECT_EQ(HexDump(nullptr, 4, 5, 100), "<NULL>");
  EXPECT_EQ(HexDump("x", 0, 5, 100), "<Size=0>");

  const char header[] = "FLDRtvas\x01\x00\x00\x00\x7f\x00\x00\x00";
  const std::string dump = HexDump(header, 16, 5, 65536);
  // One line: offset, four groups (the fifth stays empty), characters from column 51.
  const std::string expected = std::string("0000: 464C4452 74766173 01000000 7F000000") +
                               std::string(51 - 41, ' ') + "FLDRtvas........" +
                               std::string(4, ' ') + "\r\n";
  EXPECT_EQ(dump, expected);
  EXPECT_EQ(dump.size(), 13u * 5 + 8);

  unsigned char many[40];
  for (int i = 0; i < 40; ++i) many[i] = static_cast<unsigned char>('A' + i % 26);
  const std::string two = HexDump(many, 40, 2, 12);  // limit cuts to 12 bytes: 8 + 4
  ASSERT_EQ(two.size(), 2u * (13 * 2 + 8));
  EXPECT_EQ(two.substr(34, 5), "0008:");
  EXPECT_EQ(two.substr(34 + 24, 4), "IJKL");
}

TEST(PlatformErrorTest, BuildsUserFacingErrors) {
  RecordingLog log;
  ErPr_ERR_DESCR d;
  d.FillDescr(kErrKindSystem, ENOENT, "open", "/x", "KSFCore/DataSourceFile", 5);
  PlatformError err;
  ASSERT_TRUE(FillErPrErr(&log, d, 4, &err));
  EXPECT_EQ(err.description, "Failed to open the file.");
  EXPECT_EQ(err.recoverySuggestion, std::strerror(ENOENT));
  EXPECT_EQ(err.code, 4);
  EXPECT_EQ(log.Count("FillErPrErr (err=yes): Err. 4-2, open(/x), DataSourceFile-5"), 1);

  EXPECT_FALSE(FillErPrErr(&log, d, 7, nullptr));
  EXPECT_EQ(log.Count("FillErPrErr (err=no): "), 1);

  ASSERT_TRUE(FillErPrErrText(&log, "Something", 9, &err));
  EXPECT_EQ(err.description, "An error occured.");
  EXPECT_EQ(err.recoverySuggestion, "Something");

  ASSERT_TRUE(FillErPrErrErrno(&log, "mkstemp", EACCES, &err));
  EXPECT_EQ(err.domain, PlatformError::kPosixDomain);
  EXPECT_EQ(err.code, EACCES);
  EXPECT_EQ(err.failureReason, "System error in function \"mkstemp\"");
}

}  // namespace
