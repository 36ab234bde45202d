// The HTTP receiver against a real nginx on 127.0.0.1: the opening request
// and its headers, range requests on the address the opening ended at,
// each kind of failure ending in state 5 with its code and text (status
// answers, a refused range, authentication, certificates, a stall, a
// dropped connection, nothing listening), basic authentication without
// the password ever reaching the log, stopping a request, and a POST.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/LoopDispatcher.h"
#include "remote/HTTPReceiver.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

namespace {

constexpr std::int64_t kFileBytes = 200000;
constexpr const char* kPassword = "hunter22";

std::vector<std::uint8_t> Pattern(std::int64_t from, std::int64_t count) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    b[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(((from + i) * 13 + (from + i) / 256));
  }
  return b;
}

// What the callback saw.
struct Seen {
  std::vector<std::pair<std::int64_t, std::string>> info;
  std::vector<std::uint8_t> data;
  std::vector<std::int32_t> ends;
  std::vector<NetError> errors;

  bool Over() const { return !ends.empty() || !errors.empty(); }
  static void Callback(void* context, int event, const void* ref, std::int64_t value) {
    auto* s = static_cast<Seen*>(context);
    if (event == RangeReceiver::kEventInfo) {
      s->info.emplace_back(value, *static_cast<const std::string*>(ref));
    } else if (event == RangeReceiver::kEventData && value > 0) {
      const auto* b = static_cast<const std::uint8_t*>(ref);
      s->data.insert(s->data.end(), b, b + value);
    } else if (event == RangeReceiver::kEventData) {
      s->ends.push_back(*static_cast<const std::int32_t*>(ref));
    } else {
      s->errors.push_back(*static_cast<const NetError*>(ref));
    }
  }
};

class HTTPReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::Program().empty()) GTEST_SKIP() << "nginx is not installed";
    const std::vector<std::uint8_t> bytes = Pattern(0, kFileBytes);
    dir_.Write("hearing.bin", std::string(bytes.begin(), bytes.end()));
  }

  // Starts nginx serving the folder, with the locations every test uses.
  void Serve(NginxServer::Options options = {}, const std::string& more = {}) {
    const std::string root = dir_.Path().string();
    options.root = root;
    options.server += more + "location /named/ { alias " + root +
                      "/; add_header Content-Disposition "
                      "'attachment; filename=\"Smith v Jones.ksf\"'; }\n"
                      "location = /moved.bin { return 302 /hearing.bin; }\n"
                      "location /broken/ { return 500; }\n"
                      "location /noranges/ { alias " +
                      root +
                      "/; max_ranges 0; }\n"
                      "location /slow/ { alias " +
                      root +
                      "/; limit_rate 20k; }\n"
                      "location = /search { return 200 'answer:ok'; }\n"
                      "location /private/ { alias " +
                      root + "/; auth_basic Court; auth_basic_user_file " + root + "/users; }\n";
    std::ofstream(dir_.File("users")) << "clerk:{PLAIN}" << kPassword << "\n";
    server_ = std::make_unique<NginxServer>(options);
    ASSERT_TRUE(server_->Running()) << server_->Error();
  }

  std::unique_ptr<HTTPReceiver> Receiver() {
    auto r = std::make_unique<HTTPReceiver>(loop_, &log_);
    r->SetCallback(&Seen::Callback, &seen_);
    return r;
  }

  // Runs the loop until the request ended (or 30 s passed).
  bool RunToEnd() {
    return loop_.RunUntil([this] { return seen_.Over(); }, 30000);
  }

  void Read(HTTPReceiver& r, std::int64_t from, std::int64_t count) {
    seen_ = Seen();
    r.SetReadRange(from, count);
    r.StartReading();
    EXPECT_EQ(r.GetState(), RangeReceiver::kStateReading);
    ASSERT_TRUE(RunToEnd());
  }

  bool LogHas(const std::string& text) const { return log_.Count(text) > 0; }

  TempDir dir_;
  RecordingLog log_;
  LoopDispatcher loop_;
  Seen seen_;
  std::unique_ptr<NginxServer> server_;
};

TEST_F(HTTPReceiverTest, TheOpeningRequestTakesTheHeadAndReportsEveryHeader) {
  Serve();
  auto r = Receiver();
  const std::string url = server_->Url("/hearing.bin");
  ASSERT_TRUE(r->StartOpenURL(url, nullptr, nullptr, false, nullptr));
  EXPECT_EQ(r->GetState(), RangeReceiver::kStateOpening);
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(seen_.ends, (std::vector<std::int32_t>{1})) << "HEAD: completed, no body";
  EXPECT_TRUE(seen_.errors.empty());
  EXPECT_EQ(r->GetState(), RangeReceiver::kStateOpened);
  EXPECT_EQ(r->GetContentLen(), kFileBytes);
  EXPECT_EQ(r->GetResponseStatusCode(), 200);
  EXPECT_FALSE(r->GetURLDate().empty());
  EXPECT_FALSE(r->GetURLModified().empty());
  EXPECT_EQ(r->GetKSFPath(), url);
  EXPECT_EQ(r->GetOriginalURL(), url);

  // The request line, the request headers, the status and the answer's
  // headers, in this order and with their codes.
  ASSERT_GE(seen_.info.size(), 5u);
  EXPECT_EQ(seen_.info[0], std::make_pair(std::int64_t{0}, "HEAD [" + url + "]..."));
  EXPECT_EQ(seen_.info[1],
            std::make_pair(std::int64_t{1}, "Host: 127.0.0.1:" + std::to_string(server_->Port())));
  EXPECT_EQ(seen_.info[2], std::make_pair(std::int64_t{1}, std::string("Accept: */*")));
  EXPECT_EQ(seen_.info[3], std::make_pair(std::int64_t{2}, std::string("HTTP/1.1 200 OK")));
  bool length = false;
  for (const auto& [code, text] : seen_.info) {
    length |= code == 2 && text == "Content-Length: " + std::to_string(kFileBytes);
  }
  EXPECT_TRUE(length);
  EXPECT_TRUE(LogHas("HTTP: requestStarted [" + url + "]"));
  EXPECT_TRUE(LogHas("HTTP: didReceiveResponseHeaders"));
  EXPECT_TRUE(LogHas("HTTP: requestFinished Bandwidth="));
  EXPECT_EQ(server_->Requests(1), (std::vector<std::string>{"HEAD /hearing.bin \"-\" 200 0"}));

  // A file name from the answer's disposition becomes the path.
  seen_ = Seen();
  ASSERT_TRUE(
      r->StartOpenURL(server_->Url("/named/hearing.bin"), nullptr, nullptr, false, nullptr));
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(r->GetKSFPath(), "Smith v Jones.ksf");
}

TEST_F(HTTPReceiverTest, RangesAreReadOnTheAddressTheOpeningEndedAt) {
  Serve();
  auto r = Receiver();
  ASSERT_TRUE(r->StartOpenURL(server_->Url("/moved.bin"), nullptr, nullptr, false, nullptr));
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(r->GetContentLen(), kFileBytes) << "the length of where the redirect led";

  struct Case {
    std::int64_t from, count;
    std::int64_t expectFrom, expectCount;
    std::string logged;
  };
  const Case cases[] = {
      {1000, 500, 1000, 500, "GET /hearing.bin \"bytes=1000-1499\" 206 500"},
      {199000, -1, 199000, 1000, "GET /hearing.bin \"bytes=199000-199999\" 206 1000"},
      {0, -1, 0, kFileBytes, "GET /hearing.bin \"-\" 200 200000"},
  };
  std::size_t logged = server_->Requests(1).size();
  for (const Case& c : cases) {
    Read(*r, c.from, c.count);
    EXPECT_TRUE(seen_.errors.empty()) << (seen_.errors.empty() ? "" : seen_.errors[0].Text());
    EXPECT_EQ(seen_.ends, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(r->GetState(), RangeReceiver::kStateRead);
    EXPECT_EQ(r->GetBytesRead(), c.expectCount);
    EXPECT_TRUE(seen_.data == Pattern(c.expectFrom, c.expectCount)) << c.from;
    const std::vector<std::string> lines = server_->Requests(++logged);
    ASSERT_EQ(lines.size(), logged);
    EXPECT_EQ(lines.back(), c.logged);
  }
}

TEST_F(HTTPReceiverTest, FailuresEndInTheFailedStateWithTheirCodeAndText) {
  Serve();
  struct Case {
    std::string path;
    bool range;  // fails on a range read rather than at the opening
    std::int64_t code;
    std::string text;
  };
  const Case cases[] = {
      {"/missing.bin", false, HTTPReceiver::kClientHTTPStatus,
       "The server answered 404 Not Found."},
      {"/broken/hearing.bin", false, HTTPReceiver::kClientHTTPStatus,
       "The server answered 500 Internal Server Error."},
      {"/private/hearing.bin", false, HTTPReceiver::kClientAuthentication,
       "The server asks for a user name and password (401 Unauthorized)."},
      {"/noranges/hearing.bin", true, HTTPReceiver::kClientRangeRefused,
       "The server did not send the part of the file asked for (bytes from 4096; answer 200 "
       "OK)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    seen_ = Seen();
    auto r = Receiver();
    ASSERT_TRUE(r->StartOpenURL(server_->Url(c.path), nullptr, nullptr, false, nullptr));
    ASSERT_TRUE(RunToEnd());
    if (c.range) {
      ASSERT_TRUE(seen_.errors.empty());
      Read(*r, 4096, 100);
    }
    ASSERT_EQ(seen_.errors.size(), 1u);
    EXPECT_TRUE(seen_.ends.empty());
    EXPECT_TRUE(seen_.data.empty()) << "no byte of a refused answer is delivered";
    EXPECT_EQ(seen_.errors[0].code, c.code);
    EXPECT_EQ(seen_.errors[0].description, c.text);
    EXPECT_EQ(seen_.errors[0].domain, HTTPReceiver::ClientErrorDomain());
    EXPECT_EQ(r->GetState(), RangeReceiver::kStateFailed);
    ASSERT_TRUE(r->GetAsyncErr().has_value());
    EXPECT_EQ(r->GetAsyncErr()->description, c.text);
  }
  EXPECT_TRUE(LogHas("HTTP: !!! requestFailed (code=12): The server answered 404 Not Found."));

  // Nothing listening: a connection failure with the client's reason.
  const int port = server_->Port();
  server_.reset();
  seen_ = Seen();
  auto r = Receiver();
  ASSERT_TRUE(r->StartOpenURL("http://127.0.0.1:" + std::to_string(port) + "/hearing.bin", nullptr,
                              nullptr, false, nullptr));
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ(seen_.errors.size(), 1u);
  EXPECT_EQ(seen_.errors[0].code, HTTPReceiver::kClientConnectionFailure);
  EXPECT_TRUE(seen_.errors[0].HasUnderlying());
  EXPECT_NE(seen_.errors[0].underlyingDescription.find("connect"), std::string::npos)
      << seen_.errors[0].underlyingDescription;
  EXPECT_EQ(r->GetState(), RangeReceiver::kStateFailed);
}

TEST_F(HTTPReceiverTest, BasicAuthenticationNeverShowsThePassword) {
  Serve();
  const std::string user = "clerk";
  for (const std::string& password : {std::string(kPassword), std::string("hunter23")}) {
    SCOPED_TRACE(password);
    seen_ = Seen();
    auto r = Receiver();
    ASSERT_TRUE(
        r->StartOpenURL(server_->Url("/private/hearing.bin"), &user, &password, false, nullptr));
    ASSERT_TRUE(RunToEnd());
    if (password == kPassword) {
      ASSERT_TRUE(seen_.errors.empty()) << seen_.errors[0].Text();
      // The range requests carry the credentials too.
      Read(*r, 10, 20);
      EXPECT_TRUE(seen_.errors.empty());
      EXPECT_TRUE(seen_.data == Pattern(10, 20));
    } else {
      ASSERT_EQ(seen_.errors.size(), 1u);
      EXPECT_EQ(seen_.errors[0].code, HTTPReceiver::kClientAuthentication);
      EXPECT_EQ(seen_.errors[0].description,
                "The server did not accept the user name or password (401 Unauthorized).");
    }
    for (const NetError& e : seen_.errors) EXPECT_EQ(e.Text().find(password), std::string::npos);
  }
  // A password inside the address is not logged either.
  seen_ = Seen();
  auto r = Receiver();
  const std::string inAddress = "http://clerk:" + std::string(kPassword) +
                                "@127.0.0.1:" + std::to_string(server_->Port()) +
                                "/private/hearing.bin";
  ASSERT_TRUE(r->StartOpenURL(inAddress, nullptr, nullptr, false, nullptr));
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(seen_.errors.empty());
  for (const auto& info : seen_.info) EXPECT_EQ(info.second.find(kPassword), std::string::npos);
  for (const std::string& line : log_.Lines()) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(line.find("hunter23"), std::string::npos) << line;
  }
  EXPECT_TRUE(LogHas("clerk:***@127.0.0.1"));
}

TEST_F(HTTPReceiverTest, CertificatesAreCheckedAgainstTheSystemAndTheSitesAuthorities) {
  TestCertificates site, other;
  std::string why;
  ASSERT_TRUE(TestCertificates::Make(dir_.Path().string(), "site", &site, &why)) << why;
  ASSERT_TRUE(TestCertificates::Make(dir_.Path().string(), "other", &other, &why)) << why;
  NginxServer::Options tls;
  tls.tls = true;
  tls.certificate = site.server;
  tls.key = site.key;
  Serve(tls);
  const std::string url = server_->Url("/hearing.bin");

  struct Case {
    std::string caFile;  // empty: the system's only
    std::int64_t code;   // 0: opens
    std::string text;
  };
  const Case cases[] = {
      {"", HTTPReceiver::kClientConnectionFailure, "The server's certificate cannot be trusted"},
      {other.ca, HTTPReceiver::kClientConnectionFailure,
       "The server's certificate cannot be trusted"},
      {site.ca, 0, ""},
      {dir_.File("no-such.pem"), HTTPReceiver::kClientCannotStart,
       "The certificate file '" + dir_.File("no-such.pem") +
           "' (setting CAFile) cannot be read: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caFile);
    seen_ = Seen();
    auto r = Receiver();
    r->SetCAFile(c.caFile);
    ASSERT_TRUE(r->StartOpenURL(url, nullptr, nullptr, false, nullptr));
    ASSERT_TRUE(RunToEnd());
    if (c.code == 0) {
      EXPECT_TRUE(seen_.errors.empty()) << seen_.errors[0].Text();
      Read(*r, 5, 5);
      EXPECT_TRUE(seen_.data == Pattern(5, 5));
      continue;
    }
    ASSERT_EQ(seen_.errors.size(), 1u);
    EXPECT_EQ(seen_.errors[0].code, c.code);
    EXPECT_EQ(seen_.errors[0].description, c.text);
    if (c.code == HTTPReceiver::kClientConnectionFailure) {
      EXPECT_NE(seen_.errors[0].underlyingDescription.find("certificate"), std::string::npos)
          << seen_.errors[0].underlyingDescription;
    }
  }
}

TEST_F(HTTPReceiverTest, AStalledOrDroppedTransferFailsWithinTheTimeOut) {
  FaultServer stall(dir_.File("hearing.bin"), FaultServer::Mode::kStallAtOnce);
  FaultServer drop(dir_.File("hearing.bin"), FaultServer::Mode::kDropAfter, 50000);
  const auto proxy = [](const std::string& at, int port) {
    return "location " + at + " { proxy_pass http://127.0.0.1:" + std::to_string(port) +
           "/; proxy_buffering off; proxy_read_timeout 300s; }\n";
  };
  Serve({}, proxy("/stall/", stall.Port()) + proxy("/drop/", drop.Port()));

  auto r = Receiver();
  r->SetTimeout(2);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      r->StartOpenURL(server_->Url("/stall/hearing.bin"), nullptr, nullptr, false, nullptr));
  ASSERT_TRUE(RunToEnd());
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(seen_.errors.size(), 1u);
  EXPECT_EQ(seen_.errors[0].code, HTTPReceiver::kClientTimedOut);
  EXPECT_EQ(seen_.errors[0].description, "The request timed out");
  EXPECT_LT(waited, 20.0) << "the time-out, not the server, ended it";

  seen_ = Seen();
  r = Receiver();
  ASSERT_TRUE(r->StartOpenURL(server_->Url("/drop/hearing.bin"), nullptr, nullptr, false, nullptr));
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(seen_.errors.empty());
  Read(*r, 0, 150000);
  ASSERT_EQ(seen_.errors.size(), 1u);
  EXPECT_EQ(seen_.errors[0].code, HTTPReceiver::kClientConnectionFailure);
  EXPECT_TRUE(seen_.errors[0].HasUnderlying());
  EXPECT_EQ(seen_.data.size(), 50000u) << "what came before the drop";
  EXPECT_EQ(r->GetState(), RangeReceiver::kStateFailed);
}

TEST_F(HTTPReceiverTest, AStoppedRequestSendsNothingMore) {
  Serve();
  auto r = Receiver();
  ASSERT_TRUE(r->StartOpenURL(server_->Url("/slow/hearing.bin"), nullptr, nullptr, false, nullptr));
  ASSERT_TRUE(RunToEnd());
  seen_ = Seen();
  r->SetReadRange(0, kFileBytes);
  r->StartReading();
  ASSERT_TRUE(loop_.RunUntil([&] { return seen_.data.size() > 1000; }, 20000));
  r->CancelReceiver();
  EXPECT_EQ(r->GetState(), RangeReceiver::kStateReading) << "cancel keeps the state";
  const std::size_t got = seen_.data.size();
  loop_.RunFor(500);
  EXPECT_EQ(seen_.data.size(), got);
  EXPECT_FALSE(seen_.Over());
  r->ResetReceiver();
  EXPECT_EQ(r->GetState(), RangeReceiver::kStateFailed);
  EXPECT_TRUE(LogHas("cancelReceiver"));
  EXPECT_TRUE(LogHas("resetReceiver"));

  // Destroyed while a request runs: no callback afterwards.
  seen_ = Seen();
  r->SetReadRange(0, kFileBytes);
  r->StartReading();
  ASSERT_TRUE(loop_.RunUntil([&] { return !seen_.data.empty(); }, 20000));
  r.reset();
  const std::size_t before = seen_.data.size();
  loop_.RunFor(300);
  EXPECT_EQ(seen_.data.size(), before);
}

TEST_F(HTTPReceiverTest, APostCollectsTheAnswer) {
  Serve();
  auto r = Receiver();
  r->PostString(server_->Url("/search"), "Sess=1&q=Smith", 10);
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(seen_.errors.empty());
  EXPECT_EQ(std::string(seen_.data.begin(), seen_.data.end()), "answer:ok");
  EXPECT_EQ(r->GetState(), RangeReceiver::kStateOpened);
  EXPECT_EQ(seen_.info[0].second, "POST [" + server_->Url("/search") + "]...");
}

}  // namespace
