// VEXSearch against the test VEX server on 127.0.0.1: connecting, the
// status exchange, searching, resolving a found recording to its link,
// and every fault with its text, none of them a hang and none showing the
// password.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/LoopDispatcher.h"
#include "search/VEXProtocol.h"
#include "search/VEXSearch.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"
#include "support/VexTestServer.h"

namespace {

constexpr const char* kUser = "clerk";
constexpr const char* kPassword = "Gavel-42-secret";
const std::string kSep = VEXProtocol::kFieldSeparator;

class VEXSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VexTestServer::Script().empty()) GTEST_SKIP() << "python3 is not installed";
    files_.Write("a.ksf", "recording a");
    std::filesystem::create_directories(files_.Path() / "G7");
    files_.Write("G7/b.ksf", "recording b");
    server_ = std::make_unique<VexTestServer>(
        files_.Path(),
        std::vector<VexTestServer::Entry>{
            {"a.ksf", "2021.03.04 10:00", 4, {"Kane", "2021.03.04", "CR-12"}, false, false, ""},
            {"b.ksf", "2021.05.06 09:30", 65, {"Okafor", "2021.05.06", "CV-7"}, false, false, "G7"},
            {"sealed.ksf", "2021.05.07 09:30", 5, {"Okafor", "", "CV-8"}, true, false, ""},
            {"broken.ksf", "2021.05.08 09:30", 5, {"Okafor", "", "CV-9"}, false, true, ""}},
        kUser, kPassword);
    ASSERT_TRUE(server_->Running()) << server_->Error();
    search_ = std::make_unique<VEXSearch>(loop_, &log_);
  }

  void TearDown() override { search_.reset(); }

  bool RunUntil(const std::function<bool()>& done, int ms = 20000) {
    return loop_.RunUntil(done, ms);
  }

  // Connects to a site; answers the search stage it ended in.
  std::int32_t Connect(const std::string& site, const std::string& password = kPassword) {
    NetError err;
    EXPECT_TRUE(search_->InitVEXSearch(server_->Url(site + "Search.htm"), kUser, &password, &err))
        << err.Text();
    RunUntil([&] { return search_->GetSearchStage() != VEXSearch::kSearchLoading; });
    return search_->GetSearchStage();
  }

  std::int32_t WaitFind(const std::vector<std::int32_t>& waiting, int ms = 20000) {
    RunUntil(
        [&] {
          const std::int32_t s = search_->GetFindStage();
          return std::find(waiting.begin(), waiting.end(), s) == waiting.end();
        },
        ms);
    return search_->GetFindStage();
  }

  std::vector<std::string> StatusBodies() const {
    std::vector<std::string> bodies;
    for (const auto& r : server_->Requests()) {
      if (r.method == "POST" && r.body.find("PAnsw=") != std::string::npos)
        bodies.push_back(r.body);
    }
    return bodies;
  }

  // No log line and no error text holds the password.
  void ExpectNoPassword() {
    for (const std::string& line : log_.Lines()) {
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
    for (const auto* e : {&search_->GetHttpCBErr(), &search_->GetFindCBErr()}) {
      if (*e) {
        EXPECT_EQ((*e)->Text().find(kPassword), std::string::npos) << (*e)->Text();
      }
    }
  }

  TempDir files_;
  std::unique_ptr<VexTestServer> server_;
  LoopDispatcher loop_;
  RecordingLog log_;
  std::unique_ptr<VEXSearch> search_;
};

TEST_F(VEXSearchTest, ConnectsSearchesAndResolvesLinks) {
  ASSERT_EQ(Connect("/vex/"), VEXSearch::kSearchConnected) << search_->GetHttpCBErr()->Text();
  EXPECT_EQ(search_->GetRequestAddress(), server_->Url("/vex/QEB_VEX_Ply_Req.htm"));
  EXPECT_EQ(VEXProtocol::CaseFieldCount(search_->GetVEXSrvInfo()), 3u);
  EXPECT_EQ(VEXProtocol::CaseFieldName(search_->GetVEXSrvInfo(), 1), "Hearing");
  EXPECT_EQ(log_.Count("QEB, Auth=On, Sess=[SESS-7f3a], Off=[Ofc. Reyes]"), 1);
  EXPECT_EQ(log_.Count("initVEXSearch: [" + server_->Url("/vex/QEB_VEX_Ply_Req.htm") +
                       "], [clerk], [...]"),
            1);

  // A text and a hearing date range.
  VEXSearchParams& p = search_->GetSearchParams();
  p.sTxt = "okafor";
  p.asField1[1] = "2021.05.01";
  p.asField2[1] = "2021.05.31";
  p.abRange[1] = true;
  NetError err;
  ASSERT_TRUE(search_->PostSearch(&err)) << err.Text();
  ASSERT_EQ(WaitFind({VEXSearch::kFindSent}), VEXSearch::VEX_FIND_STAGE_FIND_END)
      << search_->GetFindCBErr()->Text();
  EXPECT_TRUE(search_->IsWasSearch());
  const AdsConstArrayRef found = search_->GetFindResults().Record().Array("FoundFiles");
  ASSERT_EQ(found.Count(), 1u);
  EXPECT_EQ(found.RecordAt(0).Field("N").Text(), "b.ksf");
  EXPECT_EQ(found.RecordAt(0).Array("Fs").At(2).Text(), "CV-7");
  const auto requests = server_->Requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) {
    return r.body == "Sess=SESS-7f3a" + kSep + "Srch.T=okafor" + kSep + "Srch.2.Fr=2021.05.01" +
                         kSep + "Srch.2.To=2021.05.31";
  }));

  // Properties, then the link by itself: the GUID's folder.
  ASSERT_TRUE(search_->RequestFile("b.ksf", &err)) << err.Text();
  EXPECT_TRUE(search_->GetLink().empty());
  ASSERT_EQ(WaitFind({VEXSearch::kFindPropsSent, VEXSearch::VEX_FIND_STAGE_PROP_END,
                      VEXSearch::kFindLinkSent}),
            VEXSearch::VEX_FIND_STAGE_LINK_END)
      << search_->GetFindCBErr()->Text();
  EXPECT_EQ(search_->GetLink(), server_->Url("/vex/VEX_Files/G7/b.ksf"));

  // A second file: the first link is gone the moment the request starts.
  ASSERT_TRUE(search_->RequestFile("a.ksf", &err));
  EXPECT_TRUE(search_->GetLink().empty());
  ASSERT_EQ(WaitFind({VEXSearch::kFindPropsSent, VEXSearch::VEX_FIND_STAGE_PROP_END,
                      VEXSearch::kFindLinkSent}),
            VEXSearch::VEX_FIND_STAGE_LINK_END);
  EXPECT_EQ(search_->GetLink(), server_->Url("/vex/VEX_Files/a.ksf"));
  EXPECT_EQ(search_->GetSearchStage(), VEXSearch::kSearchConnected);
  ExpectNoPassword();
}

TEST_F(VEXSearchTest, PasswordInsideTheAddressIsNeverLogged) {
  std::string url = server_->Url("/vex/Search.htm");
  url.insert(url.find("//") + 2, std::string(kUser) + ":" + kPassword + "@");
  NetError err;
  ASSERT_TRUE(search_->InitVEXSearch(url, "", nullptr, &err)) << err.Text();
  ASSERT_TRUE(RunUntil([&] { return search_->GetSearchStage() != VEXSearch::kSearchLoading; }));
  ASSERT_EQ(search_->GetSearchStage(), VEXSearch::kSearchConnected);
  ASSERT_TRUE(search_->RequestFile("a.ksf", &err));
  ASSERT_EQ(WaitFind({VEXSearch::kFindPropsSent, VEXSearch::VEX_FIND_STAGE_PROP_END,
                      VEXSearch::kFindLinkSent}),
            VEXSearch::VEX_FIND_STAGE_LINK_END);
  EXPECT_EQ(log_.Count("File link: http://clerk:***@127.0.0.1"), 1);
  ExpectNoPassword();
}

TEST_F(VEXSearchTest, StatusExchangeCarriesEachAnswerAndPauses) {
  ASSERT_EQ(Connect("/vex/"), VEXSearch::kSearchConnected);
  loop_.RunFor(3500);
  EXPECT_EQ(search_->GetSearchStage(), VEXSearch::kSearchConnected);
  const std::vector<std::string> bodies = StatusBodies();
  // The server answers at once: without the pause there would be hundreds.
  ASSERT_GE(bodies.size(), 3u);
  EXPECT_LE(bodies.size(), 5u);
  EXPECT_EQ(bodies[0], "Sess=SESS-7f3a" + kSep + "PAnsw=");
  EXPECT_EQ(bodies[1], "Sess=SESS-7f3a" + kSep + R"(PAnsw={"CritErr": "", "Tick": 1})");
  EXPECT_EQ(bodies[2], "Sess=SESS-7f3a" + kSep + R"(PAnsw={"CritErr": "", "Tick": 2})");
  std::vector<double> starts;
  for (const auto& r : server_->Requests()) {
    if (r.body.find("PAnsw=") != std::string::npos) starts.push_back(r.seconds);
  }
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 0.95);
  // Disconnecting ends the exchange.
  search_->DeinitVEXSearch();
  loop_.RunFor(1500);
  EXPECT_EQ(StatusBodies().size(), bodies.size());
}

struct ConnectFault {
  const char* what;
  const char* site;
  const char* password;
  const char* description;
  const char* suggestion;
};

class ConnectFaults : public VEXSearchTest, public ::testing::WithParamInterface<ConnectFault> {};

TEST_P(ConnectFaults, FailTheConnectionWithTheirText) {
  const ConnectFault& f = GetParam();
  Connect(f.site, f.password);
  // A status answer's error comes once connected.
  EXPECT_TRUE(RunUntil([&] { return search_->GetSearchStage() == VEXSearch::kSearchFailed; }, 5000))
      << f.what;
  ASSERT_TRUE(search_->GetHttpCBErr()) << f.what;
  EXPECT_EQ(search_->GetHttpCBErr()->description, f.description) << f.what;
  EXPECT_EQ(search_->GetHttpCBErr()->recoverySuggestion, f.suggestion) << f.what;
  EXPECT_EQ(search_->GetHttpCBErr()->domain, VEXSearch::kErrorDomain);
  ExpectNoPassword();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectFaults,
    ::testing::Values(
        ConnectFault{"wrong password", "/vex/", "wrong-pass", "VEX Error",
                     "Authentication failed.\nCheck whether login and parrword are valid."},
        ConnectFault{"always 401", "/locked/", kPassword, "VEX Error",
                     "Authentication failed.\nCheck whether login and parrword are valid."},
        ConnectFault{"no parameter line", "/noparams/", kPassword, "Unexected server response.",
                     ""},
        ConnectFault{"status CritErr", "/crit/", kPassword,
                     "VEX server returned error: Session expired", ""}));

TEST_F(VEXSearchTest, UnreachableServerIsAVEXError) {
  NetError err;
  const std::string password = kPassword;
  ASSERT_TRUE(search_->InitVEXSearch("http://127.0.0.1:1/vex/Search.htm", kUser, &password, &err));
  ASSERT_TRUE(RunUntil([&] { return search_->GetSearchStage() == VEXSearch::kSearchFailed; }));
  EXPECT_EQ(search_->GetHttpCBErr()->description, "VEX Error");
  EXPECT_NE(search_->GetHttpCBErr()->recoverySuggestion.find("connection"), std::string::npos)
      << search_->GetHttpCBErr()->recoverySuggestion;
  EXPECT_FALSE(search_->InitVEXSearch("ftp://h/x", kUser, &password, &err));
  EXPECT_EQ(err.code, 2);
}

struct FindFault {
  const char* what;
  const char* site;
  const char* text;  // search text; empty: ask for `file`
  const char* file;
  const char* error;
};

class FindFaults : public VEXSearchTest, public ::testing::WithParamInterface<FindFault> {};

TEST_P(FindFaults, FailTheRequestAndKeepTheConnection) {
  const FindFault& f = GetParam();
  search_->SetTimeout(2);
  ASSERT_EQ(Connect(f.site), VEXSearch::kSearchConnected) << f.what;
  NetError err;
  if (f.text[0] != '\0') {
    search_->GetSearchParams().sTxt = f.text;
    ASSERT_TRUE(search_->PostSearch(&err)) << err.Text();
  } else {
    ASSERT_TRUE(search_->RequestFile(f.file, &err)) << err.Text();
  }
  // Every fault ends, the stalls and foreign answers by the time-out.
  EXPECT_EQ(WaitFind({VEXSearch::kFindSent, VEXSearch::kFindPropsSent,
                      VEXSearch::VEX_FIND_STAGE_PROP_END, VEXSearch::kFindLinkSent},
                     15000),
            VEXSearch::kFindFailed)
      << f.what;
  ASSERT_TRUE(search_->GetFindCBErr()) << f.what;
  EXPECT_EQ(search_->GetFindCBErr()->Text(), f.error) << f.what;
  EXPECT_TRUE(search_->GetLink().empty()) << f.what;
  EXPECT_EQ(search_->GetSearchStage(), VEXSearch::kSearchConnected) << f.what;
  ExpectNoPassword();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindFaults,
    ::testing::Values(
        FindFault{"search CritErr", "/vex/", "offline", "",
                  "VEX server returned error: Database is offline"},
        FindFault{"search answer not JSON", "/badjson/", "x", "", "Unexected server response."},
        FindFault{"absent file", "/vex/", "", "gone.ksf", "KSF file \"gone.ksf\" is absent."},
        FindFault{"no right to play", "/vex/", "", "sealed.ksf",
                  "You have no rights to play \"sealed.ksf\" file."},
        FindFault{"server error on the link", "/vex/", "", "broken.ksf",
                  "A server error occurred while receiving information about \"broken.ksf\" "
                  "file."},
        FindFault{"stalled search", "/stall/", "kane", "",
                  "The VEX server did not answer within 2 seconds."},
        FindFault{"stalled properties", "/stall/", "", "a.ksf",
                  "The VEX server did not answer about \"a.ksf\" within 2 seconds."},
        FindFault{"properties about another file", "/foreign/", "", "a.ksf",
                  "The VEX server did not answer about \"a.ksf\" within 2 seconds (it answered "
                  "about \"other.ksf\" instead)."},
        FindFault{"link about another file", "/foreignlink/", "", "a.ksf",
                  "The VEX server did not answer about \"a.ksf\" within 2 seconds (it answered "
                  "about \"other.ksf\" instead)."}));

TEST_F(VEXSearchTest, ForeignAnswerIsIgnoredAndNothingIsOpened) {
  search_->SetTimeout(2);
  ASSERT_EQ(Connect("/foreign/"), VEXSearch::kSearchConnected);
  NetError err;
  ASSERT_TRUE(search_->RequestFile("a.ksf", &err));
  ASSERT_TRUE(
      RunUntil([&] { return log_.Count("File opts for another file: [a.ksf]->[other.ksf]"); }));
  // Ignored: still waiting, no link request sent, no link.
  EXPECT_EQ(search_->GetFindStage(), VEXSearch::kFindPropsSent);
  EXPECT_TRUE(search_->GetLink().empty());
  for (const auto& r : server_->Requests()) EXPECT_EQ(r.body.find("PlPlyFile="), std::string::npos);
}

TEST_F(VEXSearchTest, SeparatorInASearchValueIsRefused) {
  ASSERT_EQ(Connect("/vex/"), VEXSearch::kSearchConnected);
  const std::size_t before = server_->Requests().size();
  search_->GetSearchParams().asField1[0] = "Kane" + kSep + "Srch.3=CR-12";
  NetError err;
  EXPECT_FALSE(search_->PostSearch(&err));
  EXPECT_NE(err.description.find("contains \"[9G2OXAXSSL]\""), std::string::npos)
      << err.description;
  EXPECT_EQ(search_->GetFindStage(), VEXSearch::kFindIdle);
  EXPECT_FALSE(search_->RequestFile("a" + kSep + "b", &err));
  for (const auto& r : server_->Requests()) {
    EXPECT_EQ(r.body.find("Srch."), std::string::npos) << r.body;
  }
  EXPECT_GE(server_->Requests().size(), before);
}

TEST_F(VEXSearchTest, NotConnectedRefusesRequests) {
  NetError err;
  EXPECT_FALSE(search_->PostSearch(&err));
  EXPECT_EQ(err.description, "Not connected to the VEX server.");
  EXPECT_FALSE(search_->RequestFile("a.ksf", &err));
}

}  // namespace
