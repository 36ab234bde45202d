// JSON answers of the search server turned into ADS text and read into the
// declared server records.

#include <gtest/gtest.h>

#include <string>

#include "search/JsonToAds.h"
#include "search/SrvAnswStru.h"
#include "search/VEXSrvInfo.h"

namespace {

TEST(ServerRecords, DeclaredItemCounts) {
  // These counts cover every flat item, including headers, end items and inline element templates,
  // so adding or changing a declared field changes them.
  EXPECT_EQ(VEXSrvInfo().Record().Items().size(), 13u);
  EXPECT_EQ(SrvAnswStru().Record().Items().size(), 23u);
  EXPECT_EQ(SrvAnswStru::FileStru().Items().size(), 6u);
}

TEST(ServerRecords, EmptyAnswerConvertsAndReadsOverflowOnly) {
  const std::string ads = JsonToAds(R"({"CritErr": "", "Overflow": 0, "FoundFiles": []})");
  // An empty string and an empty array both become an empty value, and the 0 stays as written.
  EXPECT_EQ(ads, "(CritErr=,Overflow=0,FoundFiles=)");
  SrvAnswStru answer;
  EXPECT_EQ(answer.FromText(ads), static_cast<std::int64_t>(ads.size()));
  // An empty value reads as no value, but an int of 0 is a value, so only Overflow is written
  // back.
  EXPECT_FALSE(answer.Record().HasValue("CritErr"));
  EXPECT_FALSE(answer.Record().HasValue("FoundFiles"));
  EXPECT_TRUE(answer.Field("Overflow").HasValue());
  EXPECT_EQ(answer.Field("Overflow").Int(), 0);
  EXPECT_EQ(answer.ToText(false), "(Overflow=0)");
}

struct JsonCase {
  const char* json;
  const char* ads;
};

class JsonConversion : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonConversion, GivesAdsText) {
  EXPECT_EQ(JsonToAds(GetParam().json), GetParam().ads);
}

// Integers within int64 stay as written. A larger one becomes a real with three decimals, as do
// all reals, and 1.5 is written with a leading blank. true/false become 1/0, and null becomes an
// empty value. Text is escaped as in the ADS writer. A top-level array keeps no names. Broken or
// trailing JSON, or a leading zero, gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonConversion,
    ::testing::Values(
        JsonCase{R"({"a":2147483647,"b":-2147483648})", "(a=2147483647,b=-2147483648)"},
        JsonCase{R"({"a":2147483648,"b":-9223372036854775808})",
                 "(a=2147483648,b=-9223372036854775808)"},
        JsonCase{R"([18446744073709551615])", "(18446744073709551616.000)"},
        JsonCase{R"([1.5,-0.25,1234.5678,1e2])", "( 1.500,-0.250,1234.568,100.000)"},
        JsonCase{R"([true,false,null,"x"])", "(1,0,,x)"},
        JsonCase{R"({"s":"a b(c),d=e\\f\n"})", "(s=a\\Sb\\Lc\\R\\Md\\Qe\\Hf\\0A)"},
        JsonCase{R"({"e":"","n":null,"o":{},"l":[[],[1],[]]})", "(e=,n=,o=(),l=(,(1),))"},
        JsonCase{R"([[1,2],{"k":[3]}])", "((1,2),(k=(3)))"}, JsonCase{R"([])", ""},
        JsonCase{R"("text")", "text"}, JsonCase{"{\"a\":1", ""}, JsonCase{"", ""},
        JsonCase{"[1] [2]", ""}, JsonCase{"{\"a\":01}", ""}));

TEST(ServerRecords, SearchAnswerReadsIntoDeclaredRecord) {
  // "Extra" is not declared and is skipped by the reader. KSFT needs 64 bits. The first file's
  // name and its "Fs" items hold blanks and commas that must survive the escaping.
  const std::string json = R"({
    "CritErr": "",
    "Extra": {"ignored": [1, 2, {"deep": "x"}]},
    "CurrFile": {"N": "cur.ksf", "KSFT": 5000000000, "KSXT": 7},
    "FoundFiles": [
      {"N": "2021/Court A/rec one.ksf", "T": "2021-03-04 10:00", "D": 3600,
       "Fs": ["Smith, J.", "", "CR-12"]},
      {"N": "b.ksf", "T": "2021-03-05", "D": 12, "Fs": []}
    ],
    "EditFiles": [],
    "Overflow": 1
  })";
  SrvAnswStru answer;
  const std::string ads = JsonToAds(json);
  ASSERT_GT(answer.FromText(ads), 0) << ads;
  EXPECT_EQ(answer.Record().Struct("CurrFile").Field("KSFT").Int64(), 5000000000LL);
  const AdsArrayRef found = answer.Record().Array("FoundFiles");
  ASSERT_EQ(found.Count(), 2u);
  const AdsRecordRef first = found.RecordAt(0);
  EXPECT_EQ(first.Field("N").Text(), "2021/Court A/rec one.ksf");
  EXPECT_EQ(first.Field("D").Int(), 3600);
  const AdsArrayRef fs = first.Array("Fs");
  ASSERT_EQ(fs.Count(), 3u);
  EXPECT_EQ(fs.At(0).Text(), "Smith, J.");
  // The empty string element reads as no value, and the empty "Fs" array of the second file leaves
  // that field without a value.
  EXPECT_FALSE(fs.At(1).HasValue());
  EXPECT_EQ(fs.At(2).Text(), "CR-12");
  EXPECT_FALSE(found.RecordAt(1).HasValue("Fs"));
  EXPECT_EQ(answer.Field("Overflow").Int(), 1);
  EXPECT_FALSE(answer.Record().HasValue("EditFiles"));

  // The record's own text reads back to the same text.
  const std::string text = answer.ToText(false);
  SrvAnswStru again;
  ASSERT_GT(again.FromText(text), 0);
  EXPECT_EQ(again.ToText(false), text);
}

TEST(ServerRecords, ParameterBlockWithCaseFields) {
  VEXSrvInfo info;
  // "sCaseFlds" is an object that wraps the "CaseFlds" array, so the array is reached through the
  // nested record.
  const std::string ads = JsonToAds(
      R"({"sSessGUID":"{A-1}","sCaseFlds":{"CaseFlds":[{"N":"Case No.","T":1},{"N":"Judge","T":0}]},)"
      R"("sOfficer":"Off. Lee","bAuthMode":1,"bIsQAV":0})");
  ASSERT_GT(info.FromText(ads), 0) << ads;
  EXPECT_EQ(info.Field("sSessGUID").Text(), "{A-1}");
  const AdsArrayRef fields = info.Record().Struct("sCaseFlds").Array("CaseFlds");
  ASSERT_EQ(fields.Count(), 2u);
  EXPECT_EQ(fields.RecordAt(0).Field("N").Text(), "Case No.");
  EXPECT_EQ(fields.RecordAt(0).Field("T").Int(), 1);
  EXPECT_EQ(fields.RecordAt(1).Field("N").Text(), "Judge");
  EXPECT_EQ(info.Field("sOfficer").Text(), "Off. Lee");
  EXPECT_EQ(info.Field("bAuthMode").Int(), 1);
  // bIsQAV is 0, and a zero int still counts as a value.
  EXPECT_TRUE(info.Field("bIsQAV").HasValue());
}

TEST(ServerRecords, UnparsableAnswerIsRefused) {
  SrvAnswStru answer;
  // Text that is not JSON converts to an empty string, and the reader refuses empty text with -1.
  EXPECT_EQ(answer.FromText(JsonToAds("<html>Server error</html>")), -1);
}

}  // namespace
