// The protocol's texts without a server: request addresses, bodies, the
// search text (including the refusal of the field separator), the search
// page's parameter line, the answer records and the link.

#include <gtest/gtest.h>

#include <string>

#include "search/JsonToAds.h"
#include "search/VEXProtocol.h"
#include "search/VEXSearchParams.h"
#include "search/VEXSrvInfo.h"

namespace {

const std::string kSep = VEXProtocol::kFieldSeparator;

// A server whose case fields are: 1 Judge (text), 2 Hearing (date),
// 3 Case number (text).
VEXSrvInfo Server() {
  VEXSrvInfo info;
  const std::string json = R"({"sSessGUID":"S1","sCaseFlds":{"CaseFlds":[{"N":"Judge","T":1},)"
                           R"({"N":"Hearing","T":3},{"N":"Case number","T":0}]}})";
  EXPECT_GT(info.FromText(JsonToAds(json)), 0);
  return info;
}

struct AddressCase {
  const char* page;
  const char* request;
};

class RequestAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(RequestAddress, IsTheFolderOfThePagePath) {
  EXPECT_EQ(VEXProtocol::RequestAddress(GetParam().page), GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestAddress,
    ::testing::Values(
        AddressCase{"http://h/vex/Search.htm", "http://h/vex/QEB_VEX_Ply_Req.htm"},
        AddressCase{"https://h:8443/a/b/", "https://h:8443/a/b/QEB_VEX_Ply_Req.htm"},
        // A "/" in the query or fragment is not part of the path.
        AddressCase{"http://h/vex/Search.htm?back=/x/y", "http://h/vex/QEB_VEX_Ply_Req.htm"},
        AddressCase{"http://h/vex/Search.htm#a/b", "http://h/vex/QEB_VEX_Ply_Req.htm"},
        AddressCase{"http://h?q=/z", "http://h/QEB_VEX_Ply_Req.htm"},
        AddressCase{"http://h", "http://h/QEB_VEX_Ply_Req.htm"},
        AddressCase{"noslash", "noslash"}));

TEST(VEXProtocol, BodiesCarryTheSessionAndSeparator) {
  EXPECT_EQ(VEXProtocol::Body("G-1", "Srch.T=x"), "Sess=G-1" + kSep + "Srch.T=x");
  // The first status request carries nothing after "PAnsw=".
  EXPECT_EQ(VEXProtocol::Body("G-1", VEXProtocol::StatusRequest("")), "Sess=G-1" + kSep + "PAnsw=");
  EXPECT_EQ(VEXProtocol::StatusRequest(R"({"a":1})"), R"(PAnsw={"a":1})");
}

struct TextCase {
  const char* what;
  VEXSearchParams params;
  std::string text;
};

VEXSearchParams Params(std::string txt, std::string rec1, std::string rec2, bool range) {
  VEXSearchParams p;
  p.sTxt = std::move(txt);
  p.sRec1 = std::move(rec1);
  p.sRec2 = std::move(rec2);
  p.bRecRange = range;
  return p;
}

VEXSearchParams Field(std::size_t i, std::string v1, std::string v2 = {}, bool range = false) {
  VEXSearchParams p;
  p.asField1[i] = std::move(v1);
  p.asField2[i] = std::move(v2);
  p.abRange[i] = range;
  return p;
}

class SearchTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(SearchTextTable, Builds) {
  std::string text, offending;
  ASSERT_TRUE(VEXProtocol::SearchText(GetParam().params, Server(), &text, &offending));
  EXPECT_EQ(text, GetParam().text) << GetParam().what;
  EXPECT_TRUE(offending.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SearchTextTable,
    ::testing::Values(TextCase{"free text only", Params("smith v. jones", "", "", false),
                               "Srch.T=smith v. jones"},
                      TextCase{"single date: sent twice", Params("", "2021.03.04", "", false),
                               "Srch.D.Fr=2021.03.04" + kSep + "Srch.D.To=2021.03.04"},
                      TextCase{"single date ignores a stale range end",
                               Params("", "2021.03.04", "2022.01.01", false),
                               "Srch.D.Fr=2021.03.04" + kSep + "Srch.D.To=2021.03.04"},
                      TextCase{"range", Params("", "2021.01.01", "2021.12.31", true),
                               "Srch.D.Fr=2021.01.01" + kSep + "Srch.D.To=2021.12.31"},
                      TextCase{"range with only an end", Params("", "", "2021.12.31", true),
                               "Srch.D.To=2021.12.31"},
                      TextCase{"range with only a start", Params("", "2021.01.01", "", true),
                               "Srch.D.Fr=2021.01.01"},
                      TextCase{"text field 3", Field(2, "CR-12"), "Srch.3=CR-12"},
                      TextCase{"date field 2, single", Field(1, "2020.05.06"),
                               "Srch.2.Fr=2020.05.06" + kSep + "Srch.2.To=2020.05.06"},
                      TextCase{"date field 2, range end only", Field(1, "", "2020.05.06", true),
                               "Srch.2.To=2020.05.06"},
                      TextCase{"a text field's range end is not sent", Field(0, "", "x", true), ""},
                      TextCase{"fields beyond the server's are not sent", Field(5, "x"), ""},
                      TextCase{"all parts in order",
                               [] {
                                 VEXSearchParams p = Params("t", "2021.03.04", "", false);
                                 p.asField1[0] = "Kane";
                                 p.asField1[2] = "7";
                                 return p;
                               }(),
                               "Srch.T=t" + kSep + "Srch.D.Fr=2021.03.04" + kSep +
                                   "Srch.D.To=2021.03.04" + kSep + "Srch.1=Kane" + kSep +
                                   "Srch.3=7"}));

TEST(VEXProtocol, SearchTextRefusesTheSeparator) {
  std::string text, offending;
  for (const VEXSearchParams& p : {Params("a" + kSep + "Srch.1=x", "", "", false), Field(0, kSep),
                                   Field(1, "", kSep, true), Params("", "", "2021" + kSep, true)}) {
    EXPECT_FALSE(VEXProtocol::SearchText(p, Server(), &text, &offending));
    EXPECT_NE(offending.find(kSep), std::string::npos);
  }
  // A part of it is harmless.
  EXPECT_TRUE(
      VEXProtocol::SearchText(Params("[9G2OXAXSS]", "", "", false), Server(), &text, &offending));
}

TEST(VEXProtocol, EmptyParameters) {
  VEXSearchParams p;
  EXPECT_TRUE(p.IsEmpty(3));
  p.asField2[0] = "x";  // a range end without the range
  EXPECT_TRUE(p.IsEmpty(3));
  p.abRange[0] = true;
  EXPECT_FALSE(p.IsEmpty(3));
  EXPECT_TRUE(Field(4, "x").IsEmpty(3));
  EXPECT_FALSE(Params("", "", "2021.01.01", true).IsEmpty(0));
}

struct PageCase {
  const char* page;
  bool found;
  const char* json;
};

class ParamLineTable : public ::testing::TestWithParam<PageCase> {};

TEST_P(ParamLineTable, Finds) {
  std::string json = "unchanged";
  EXPECT_EQ(VEXProtocol::ParamLine(GetParam().page, &json), GetParam().found);
  if (GetParam().found) {
    EXPECT_EQ(json, GetParam().json);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParamLineTable,
    ::testing::Values(PageCase{"<script>\nvar g_SrvParms = {\"sSessGUID\":\"x\"}\n</script>", true,
                               "{\"sSessGUID\":\"x\"}"},
                      PageCase{"g_SrvParms = {\"a\":1}  \r\n", true, "{\"a\":1}"},
                      PageCase{"<html>no parameters</html>\n", false, ""},
                      // The line must end.
                      PageCase{"g_SrvParms = {\"a\":1}", false, ""},
                      PageCase{"g_SrvParms = {}\n", true, "{}"},
                      PageCase{"g_SrvParms={}\n", false, ""}));

TEST(VEXProtocol, AnswerRecordsHaveTheirItems) {
  EXPECT_EQ(VEXProtocol::FileOpsDecl().Items().size(), 10u);
  EXPECT_EQ(VEXProtocol::LinkDecl().Items().size(), 9u);
}

TEST(VEXProtocol, AnswersReadOrFail) {
  CAutoDescrStru props(VEXProtocol::FileOpsDecl());
  EXPECT_TRUE(VEXProtocol::ReadAnswer(
      R"({"CritErr":"","ReqFileOps":"a b.ksf","KSF":1,"CanPlay":true,"Other":[1]})",
      props.Record()));
  EXPECT_EQ(props.Field("ReqFileOps").Text(), "a b.ksf");
  EXPECT_EQ(props.Field("CanPlay").Int(), 1);
  EXPECT_FALSE(props.Record().HasValue("CritErr"));
  for (const char* bad : {"", "<html>", "{\"KSF\":", "{\"KSF\":\"x\"}", "[1,2]"}) {
    EXPECT_FALSE(VEXProtocol::ReadAnswer(bad, props.Record())) << bad;
  }
}

struct LinkCase {
  const char* json;
  const char* link;
};

class LinkTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTable, Forms) {
  CAutoDescrStru link(VEXProtocol::LinkDecl());
  ASSERT_TRUE(VEXProtocol::ReadAnswer(GetParam().json, link.Record()));
  EXPECT_EQ(VEXProtocol::LinkOf(link.Record(), "http://h/vex/QEB_VEX_Ply_Req.htm"),
            GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkTable,
    ::testing::Values(
        LinkCase{R"({"PlPlyFile":"a.ksf","GUID":"","FullURL":""})", "http://h/vex/VEX_Files/a.ksf"},
        LinkCase{R"({"PlPlyFile":"a.ksf","GUID":"G7"})", "http://h/vex/VEX_Files/G7/a.ksf"},
        LinkCase{R"({"PlPlyFile":"a.ksf","GUID":"G7","FullURL":"https://cdn/x.ksf?t=1"})",
                 "https://cdn/x.ksf?t=1"},
        LinkCase{R"({"PlPlyFile":"2021/Court A/#1 50%.ksf"})",
                 "http://h/vex/VEX_Files/2021/Court%20A/%231%2050%25.ksf"}));

}  // namespace
