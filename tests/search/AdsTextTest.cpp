// The text form of self-described records: what the writer prints for each
// kind of value, what the reader accepts and refuses, and that the two agree.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "search/AdsTextWriter.h"
#include "search/CAutoDescrStru.h"

namespace {

// Used both as the nested record "Rec" and as the element type of the record array "Recs".
const AdsDecl& Inner() {
  static const AdsDecl decl = AdsDecl("Inner").Int("X").Text("Y");
  return decl;
}

// One field of every kind.
const AdsDecl& TestDecl() {
  // The order given here is the order the writer prints fields in, whatever order they were read
  // in (see the last check of NumbersRoundTripThroughTheirText).
  static const AdsDecl decl = AdsDecl("Test")
                                  .Int("A")
                                  .Int("B")
                                  .Text("Name")
                                  .Int("Num")
                                  .Int64("E")
                                  .Float("F")
                                  .Double("G")
                                  .Raw("I")
                                  .Binary("J")
                                  .Array("Arr", kAdsText)
                                  .Record("Rec", Inner())
                                  .Array("Recs", Inner());
  return decl;
}

TEST(AdsText, TextWithBlankAndNumberRoundTrip) {
  CAutoDescrStru rec(TestDecl());
  rec.Field("Name").SetText("a b");
  rec.Field("Num").SetInt(5);
  // The blank is written as the escape \S. Fields without a value are left out of the text.
  EXPECT_EQ(rec.ToText(false), "(Name=a\\Sb,Num=5)");
  EXPECT_EQ(rec.Record().Items().front().m_tszAdsiAll, "(Name=a\\Sb,Num=5)");  // cached

  CAutoDescrStru back(TestDecl());
  // FromText returns the number of characters it consumed, here the whole 17-character text.
  EXPECT_EQ(back.FromText("(Name=a\\Sb,Num=5)"), 17);
  EXPECT_EQ(back.Field("Name").Text(), "a b");
  EXPECT_EQ(back.Field("Num").Int(), 5);
  EXPECT_FALSE(back.Field("A").HasValue());
}

TEST(AdsText, PresentEmptyTextDependsOnOmitEmpty) {
  CAutoDescrStru rec(TestDecl());
  // SetTextValue marks the field present even for an empty string. Compare SetText in the next
  // test.
  rec.Field("Name").SetTextValue("");
  EXPECT_EQ(rec.ToText(false), "(Name=\\Y)");
  // With omitEmpty set, a present empty text is written as nothing, which the reader takes as no
  // value (checked below).
  EXPECT_EQ(rec.ToText(true), "(Name=)");

  CAutoDescrStru back(TestDecl());
  ASSERT_GT(back.FromText("(Name=\\Y)"), 0);
  EXPECT_TRUE(back.Field("Name").HasValue());
  EXPECT_EQ(back.Field("Name").Text(), "");
  ASSERT_GT(back.FromText("(Name=)"), 0);
  EXPECT_FALSE(back.Field("Name").HasValue());
}

// SetText of "" or null leaves the field without a value while it owns no buffer. Once a buffer is
// owned, "" keeps it present with empty text. Clear() drops both the value and the buffer flag.
TEST(AdsText, SetTextOfEmptyClearsOnlyWithoutBuffer) {
  CAutoDescrStru rec(TestDecl());
  CAutoDescrStruItem& name = rec.Field("Name");
  name.SetText("");
  EXPECT_FALSE(name.HasValue());
  name.SetText(nullptr);
  EXPECT_FALSE(name.HasValue());
  name.SetText("x");
  EXPECT_TRUE(name.m_btAdsiFlags & kAdsOwnsBuffer);
  name.SetText("");
  EXPECT_TRUE(name.HasValue());
  EXPECT_EQ(name.Text(), "");
  name.Clear();
  EXPECT_FALSE(name.HasValue());
  EXPECT_EQ(name.m_btAdsiFlags & kAdsOwnsBuffer, 0);
}

TEST(AdsText, SparseArrayLeavesOutTrailingEmptyElements) {
  CAutoDescrStru rec(TestDecl());
  const AdsArrayRef arr = rec.Record().Array("Arr");
  arr.SetCount(3);
  arr.At(0).SetText("x");
  arr.At(2).SetText("z");
  // An empty element in the middle is written as nothing between commas.
  EXPECT_EQ(rec.ToText(false), "(Arr=(x,,z))");
  arr.At(2).Clear();
  // Once element 2 is cleared it is a trailing empty element, and it is not written.
  EXPECT_EQ(rec.ToText(false), "(Arr=(x))");

  CAutoDescrStru back(TestDecl());
  ASSERT_GT(back.FromText("(Arr=(x,,z))"), 0);
  const AdsArrayRef read = back.Record().Array("Arr");
  // The reader rebuilds the count from the commas, so the empty middle element is kept.
  ASSERT_EQ(read.Count(), 3u);
  EXPECT_EQ(read.At(0).Text(), "x");
  EXPECT_FALSE(read.At(1).HasValue());
  EXPECT_EQ(read.At(2).Text(), "z");
}

TEST(AdsText, MembersInAnyOrderButNotTwice) {
  CAutoDescrStru rec(TestDecl());
  ASSERT_GT(rec.FromText("(B=2,A=1)"), 0);
  EXPECT_EQ(rec.Field("A").Int(), 1);
  EXPECT_EQ(rec.Field("B").Int(), 2);

  // A duplicate member refuses the whole text with -1. FromText clears the record before reading,
  // which is why B, set by the previous read, is gone.
  EXPECT_EQ(rec.FromText("(A=1,A=2)"), -1);
  EXPECT_EQ(rec.Field("A").Int(), 1);       // read before the error: kept
  EXPECT_FALSE(rec.Field("B").HasValue());  // cleared by the new read
}

TEST(AdsText, LineFeedIsEscapedAndLiteralOneDropped) {
  CAutoDescrStru rec(TestDecl());
  rec.Field("Name").SetText("a\nb\x7F");
  // Line feed and byte 127 are written as a backslash and two uppercase hex digits.
  EXPECT_EQ(rec.ToText(false), "(Name=a\\0Ab\\7F)");
  // The reader also accepts lowercase hex digits.
  ASSERT_GT(rec.FromText("(Name=a\\0Ab\\7f)"), 0);
  EXPECT_EQ(rec.Field("Name").Text(), "a\nb\x7F");
  // A literal line feed in the input is skipped, not stored.
  ASSERT_GT(rec.FromText("(Name=a\nb)"), 0);
  EXPECT_EQ(rec.Field("Name").Text(), "ab");
}

TEST(AdsText, EveryEscapeRoundTrips) {
  std::string all;
  // Byte 0 is left out because a NUL ends the text (see MaximumLengthBoundsTheText).
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  CAutoDescrStru rec(TestDecl());
  rec.Field("Name").SetTextValue(all);
  const std::string text = rec.ToText(false);
  // Only the record's own delimiters are left as they are.
  int delimiters = 0;
  for (char c : text) {
    // No space, control character or byte 127 may reach the output unescaped.
    EXPECT_GT(static_cast<unsigned char>(c), 32) << text;
    EXPECT_NE(static_cast<unsigned char>(c), 127) << text;
    delimiters += c == '(' || c == ')' || c == ',' || c == '=';
  }
  // The 3 delimiters left unescaped are the record's "(", "=" and ")".
  EXPECT_EQ(delimiters, 3);
  CAutoDescrStru back(TestDecl());
  ASSERT_EQ(back.FromText(text), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(back.Field("Name").Text(), all);
}

// One formatting case: the value, the number of significant digits to keep, and the expected text.
struct RealCase {
  double value;
  int digits;
  const char* text;
};

class AdsReal : public ::testing::TestWithParam<RealCase> {};

// Real() writes a plain decimal where the table expects one and keeps the E form otherwise. For
// example, 1e14 at 15 digits is 15 plain digits, while 1e15 stays "1E+15". Trailing zeros are
// dropped, and infinity and NaN come out as 1E999, signed for negative infinity.
TEST_P(AdsReal, IsRewrittenFromExponentForm) {
  EXPECT_EQ(AdsTextWriter::Real(GetParam().value, GetParam().digits), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdsReal,
    ::testing::Values(RealCase{1.0, 15, "1"}, RealCase{0.5, 15, "0.5"},
                      RealCase{12345.678, 15, "12345.678"}, RealCase{0.01, 15, "0.01"},
                      RealCase{0.0001, 15, "1E-4"}, RealCase{0.0, 15, "0"},
                      RealCase{-2.5, 15, "-2.5"}, RealCase{100.0, 15, "100"},
                      RealCase{1e14, 15, "100000000000000"}, RealCase{1e15, 15, "1E+15"},
                      RealCase{1.5e300, 15, "1.5E+300"}, RealCase{0.00123, 15, "0.00123"},
                      RealCase{0.00123456789012346, 15, "1.23456789012346E-3"},
                      RealCase{-0.05, 15, "-0.05"}, RealCase{0.1, 15, "0.1"},
                      RealCase{static_cast<double>(0.1f), 7, "0.1"},
                      RealCase{static_cast<double>(1.0f / 3.0f), 7, "3.333333E-1"},
                      RealCase{16777216.0, 7, "1.677722E+7"}, RealCase{1234567.0, 7, "1234567"},
                      RealCase{static_cast<double>(0.001234567f), 7, "1.234567E-3"},
                      RealCase{std::numeric_limits<double>::infinity(), 15, "1E999"},
                      RealCase{-std::numeric_limits<double>::infinity(), 7, "-1E999"},
                      RealCase{std::numeric_limits<double>::quiet_NaN(), 15, "1E999"}));

// Each value must come back as the same double and be written to the same text again.
TEST(AdsText, NumbersRoundTripThroughTheirText) {
  const double doubles[] = {1.0, -0.5, 3.14159265358979, 1e-300, 6.02214076e23, 0.3, 1.1};
  for (double d : doubles) {
    CAutoDescrStru rec(TestDecl());
    rec.Field("G").SetDouble(d);
    const std::string text = rec.ToText(false);
    CAutoDescrStru back(TestDecl());
    ASSERT_GT(back.FromText(text), 0) << text;
    EXPECT_DOUBLE_EQ(back.Field("G").Double(), d) << text;
    EXPECT_EQ(back.ToText(false), text);
  }
  CAutoDescrStru rec(TestDecl());
  // 1E999 reads back as infinity, and the smallest int64 and int32 values are accepted.
  ASSERT_GT(rec.FromText("(F=1E999,G=-1E999,E=-9223372036854775808,A=-2147483648)"), 0);
  EXPECT_TRUE(std::isinf(rec.Field("F").Float()));
  EXPECT_EQ(rec.Field("G").Double(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(rec.Field("E").Int64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(rec.Field("A").Int(), std::numeric_limits<std::int32_t>::min());
  // The output follows declaration order (A, E, F, G), not the order in the input.
  EXPECT_EQ(rec.ToText(false), "(A=-2147483648,E=-9223372036854775808,F=1E999,G=-1E999)");
}

// result is the count of consumed characters, or -1 for a refused text.
struct ReadCase {
  const char* text;
  std::int64_t result;
  const char* after;  // the record written back (omit-empty clear)
};

class AdsRead : public ::testing::TestWithParam<ReadCase> {};

// A refused read keeps what it stored before the error, so "after" shows that partial record.
TEST_P(AdsRead, GivesResultAndKeepsWhatWasRead) {
  CAutoDescrStru rec(TestDecl());
  EXPECT_EQ(rec.FromText(GetParam().text), GetParam().result) << GetParam().text;
  EXPECT_EQ(rec.ToText(false), GetParam().after) << GetParam().text;
}

// Blanks around tokens are skipped but still counted (19), and text after the closing parenthesis
// is not consumed (5). A lone "-" gives no value, and leading zeros are dropped. A parenthesised
// value for a text field is kept as escaped text. Binary hex is written back in uppercase. Unknown
// members are skipped whatever they hold. An empty nested record has no value, but "Arr=()" keeps
// a present empty array.
INSTANTIATE_TEST_SUITE_P(
    Accepted, AdsRead,
    ::testing::Values(
        ReadCase{"()", 2, "()"}, ReadCase{"  ( A = 1 , B = 2 )", 19, "(A=1,B=2)"},
        ReadCase{"(A=1)trailing", 5, "(A=1)"}, ReadCase{"(A=,B=)", 7, "()"},
        ReadCase{"(A=- ,B=007)", 12, "(B=7)"}, ReadCase{"(G=  1.500)", 11, "(G=1.5)"},
        ReadCase{"(G=+2.5e-3,F=.25)", 17, "(F=0.25,G=0.0025)"},
        ReadCase{"(Name=(a,b))", 12, "(Name=a\\Mb)"}, ReadCase{"(Name=())", 9, "(Name=\\Y)"},
        ReadCase{"(Name=a(b,c)d)", 14, "(Name=a\\Lb\\Mc\\Rd)"},
        ReadCase{"(I=(K=1, L=2))", 14, "(I=(K=1,L=2))"}, ReadCase{"(J=00ff7A)", 10, "(J=00FF7A)"},
        ReadCase{"(Unknown=(a,(b)),A=1,Zz=\\bad)", 29, "(A=1)"},
        ReadCase{"(Rec=(Y=y,X=1))", 15, "(Rec=(X=1,Y=y))"}, ReadCase{"(Rec=())", 8, "()"},
        ReadCase{"(Recs=((X=1),,(Y=b)))", 21, "(Recs=((X=1),,(Y=b)))"},
        ReadCase{"(Recs=((X=1),()))", 17, "(Recs=((X=1)))"}, ReadCase{"(Arr=())", 8, "(Arr=())"},
        ReadCase{"(Arr=(a,b),A=1)", 15, "(A=1,Arr=(a,b))"}));

// Each case returns -1. The "after" column shows the partial reads: the int that would overflow
// keeps 214748364, and "1.2.3" keeps 1.2.
INSTANTIATE_TEST_SUITE_P(
    Refused, AdsRead,
    ::testing::Values(
        ReadCase{"", -1, "()"}, ReadCase{"A=1", -1, "()"}, ReadCase{"(A=1", -1, "(A=1)"},
        ReadCase{"(A=1,", -1, "(A=1)"}, ReadCase{"(=1)", -1, "()"}, ReadCase{"(A1)", -1, "()"},
        ReadCase{"(A=1,)", -1, "(A=1)"}, ReadCase{"(A=1x,B=2)", -1, "(A=1)"},
        ReadCase{"(A=1,Name=a\\Zb)", -1, "(A=1)"}, ReadCase{"(Name=a\\4)", -1, "()"},
        ReadCase{"(A=2147483648)", -1, "(A=214748364)"}, ReadCase{"(G=1.2.3)", -1, "(G=1.2)"},
        ReadCase{"(G=1e)", -1, "()"}, ReadCase{"(G=1e1234)", -1, "(G=1E+123)"},
        ReadCase{"(G=123456789012345678)", -1, "(G=1.23456789012346E+16)"},
        ReadCase{"(Arr=x)", -1, "()"}, ReadCase{"(Rec=5)", -1, "()"},
        ReadCase{"(Rec=(X=1,X=2))", -1, "(Rec=(X=1))"}, ReadCase{"(Unknown=(a)", -1, "()"},
        ReadCase{"(Name=(a)", -1, "(Name=a)"}, ReadCase{"(Arr=(a,b)", -1, "(Arr=(a,b))"},
        ReadCase{"(Arr=(a),Arr=(b))", -1, "(Arr=(a))"}));

TEST(AdsText, MaximumLengthBoundsTheText) {
  CAutoDescrStru rec(TestDecl());
  const char* text = "(A=1)(A=2";
  // The second argument bounds how many characters may be read. With 4 the text ends inside the
  // record. With -1 the text is unbounded, and a bound past the end of the text does no harm.
  EXPECT_EQ(rec.FromText(text, 5), 5);
  EXPECT_EQ(rec.FromText(text, 4), -1);  // ends inside the record
  EXPECT_EQ(rec.FromText(text, -1), 5);
  EXPECT_EQ(rec.FromText("(A=1,B=2)", 1000000), 9);
  EXPECT_EQ(rec.FromText(std::string_view("(A=1\0,B=2)", 10)), -1);  // a NUL ends the text
}

// A nested record counts as a value only while one of its own fields has one. ClearField on it
// clears that field again.
TEST(AdsText, NestedRecordCountsAsValueOnlyWithAField) {
  CAutoDescrStru rec(TestDecl());
  const AdsRecordRef inner = rec.Record().Struct("Rec");
  EXPECT_FALSE(rec.Record().HasValue("Rec"));
  inner.Field("Y").SetText("(y)");
  EXPECT_TRUE(rec.Record().HasValue("Rec"));
  EXPECT_EQ(rec.ToText(false), "(Rec=(Y=\\Ly\\R))");
  rec.Record().ClearField(rec.Record().Find("Rec"));
  EXPECT_FALSE(rec.HasValue());
}

}  // namespace
