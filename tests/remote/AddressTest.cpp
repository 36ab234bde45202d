// What the receiver decides from texts alone: which addresses are HTTP(S)
// ones, how share links become download addresses, what a response head
// says (lengths, ranges, the file name of a disposition), how an address
// loses its password for the log, and the address events' schemes.

#include <gtest/gtest.h>

#include <string>

#include "remote/HTTPReceiver.h"
#include "remote/ResponseHead.h"
#include "remote/ShareLinks.h"
#include "remote/URLOpener.h"
#include "remote/URLParts.h"
#include "support/RecordingLog.h"

namespace {

TEST(Address, OnlyHttpAndHttpsAddressesWithAHostAreValid) {
  struct Case {
    const char* url;
    bool valid;
    std::int64_t code;
  };
  const Case cases[] = {
      {"http://court.example/h.ksf", true, 0},
      {"HtTpS://court.example:8443/a/b.ksf?x=1", true, 0},
      {"https://clerk:secret@court.example/h.ksf", true, 0},
      {"court.example/h.ksf", false, HTTPReceiver::kErrInvalidURL},
      {"http://", false, HTTPReceiver::kErrInvalidURL},
      {"", false, HTTPReceiver::kErrInvalidURL},
      {"ftp://court.example/h.ksf", false, HTTPReceiver::kErrNotHTTP},
      {"file:///srv/h.ksf", false, HTTPReceiver::kErrInvalidURL},
  };
  for (const Case& c : cases) {
    NetError err;
    EXPECT_EQ(HTTPReceiver::IsURLValid(c.url, &err), c.valid) << c.url;
    if (c.valid) continue;
    EXPECT_EQ(err.code, c.code) << c.url;
    EXPECT_EQ(err.domain, HTTPReceiver::ErrorDomain());
    const std::string expected =
        c.code == HTTPReceiver::kErrNotHTTP
            ? std::string("The '") + c.url + "' URL does not match to HTTP protocol."
            : std::string("The '") + c.url + "' is not a valid URL.";
    EXPECT_EQ(err.description, expected);
  }
  // Without an error out-parameter the answer is the same.
  EXPECT_FALSE(HTTPReceiver::IsURLValid("gopher://x/", nullptr));
  // A password in an invalid address does not reach the error text.
  NetError err;
  EXPECT_FALSE(HTTPReceiver::IsURLValid("ftp://clerk:hunter22@court.example/h.ksf", &err));
  EXPECT_EQ(err.description.find("hunter22"), std::string::npos) << err.description;
}

TEST(Address, PasswordsAreTakenOutForTheLog) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://clerk:hunter22@court.example/h.ksf", "https://clerk:***@court.example/h.ksf"},
      {"http://clerk@court.example:8080/h.ksf", "http://clerk@court.example:8080/h.ksf"},
      {"http://court.example:8080/a@b.ksf", "http://court.example:8080/a@b.ksf"},
      {"http://a:b:c@host/x", "http://a:***@host/x"},
      // The client also reads a single slash after the scheme.
      {"http:/clerk:hunter22@court.example/h.ksf", "http:/clerk:***@court.example/h.ksf"},
      {"no address at all", "no address at all"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(URLParts::Redacted(url), shown) << url;
}

TEST(Address, TheStandardHeadersNameTheHostAndItsPort) {
  using Head = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(HTTPReceiver::RequestHead("http://court.example/h.ksf"),
            (Head{{"Host", "court.example"}, {"Accept", "*/*"}}));
  EXPECT_EQ(HTTPReceiver::RequestHead("https://court.example:8443/h.ksf"),
            (Head{{"Host", "court.example:8443"}, {"Accept", "*/*"}}));
}

TEST(ShareLinksTest, ShareLinksBecomeDownloadAddresses) {
  RecordingLog log;
  const std::string shortLink = "https://1drv.ms/u/s!AkqAbc9-xyz?e=Hz1";
  const std::string converted = ShareLinks::Convert(shortLink, &log);
  const std::string prefix = "https://api.onedrive.com/v1.0/shares/u!";
  ASSERT_EQ(converted.rfind(prefix, 0), 0u) << converted;
  ASSERT_TRUE(converted.ends_with("/root/content"));
  const std::string token =
      converted.substr(prefix.size() - 2, converted.size() - prefix.size() + 2 - 13);
  EXPECT_EQ(token.rfind("u!", 0), 0u);
  EXPECT_EQ(token.find_first_of("=/+"), std::string::npos) << token;
  // The token is the address in Base64 with the two letters swapped.
  EXPECT_EQ(ShareLinks::ShareToken("https://1drv.ms/f/s?>~"), "u!aHR0cHM6Ly8xZHJ2Lm1zL2Yvcz8-fg");
  EXPECT_EQ(ShareLinks::ShareToken("ab?"), "u!YWI_");
  EXPECT_EQ(log.Count("Conv addr (" + shortLink + ")->(" + converted + ")"), 1);

  const std::pair<std::string, std::string> cases[] = {
      {"https://drive.google.com/file/d/1AbC_dEf/view?usp=sharing",
       "https://drive.google.com/uc?export=download&id=1AbC_dEf"},
      {"https://drive.google.com/file/d/1AbC/", "https://drive.google.com/file/d/1AbC/"},
      {"https://drive.google.com/open?id=1AbC", "https://drive.google.com/open?id=1AbC"},
      {"https://www.dropbox.com/s/k3y/hearing.ksf?dl=0",
       "https://dl.dropboxusercontent.com/s/k3y/hearing.ksf?dl=0"},
      {"https://court.example/1drv.ms/h.ksf", "https://court.example/1drv.ms/h.ksf"},
      {"not an address", "not an address"},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(ShareLinks::Convert(from, nullptr), to) << from;
  EXPECT_TRUE(ShareLinks::AlwaysGet("S3.AmazonAWS.com"));
  EXPECT_FALSE(ShareLinks::AlwaysGet("court.example"));
}

TEST(ResponseHeadTest, StatusLengthRangeAndFileName) {
  ResponseHead h;
  ASSERT_TRUE(h.SetStatusLine("HTTP/1.1 206 Partial Content\r\n"));
  h.AddLine("Content-Length: 16\r\n");
  h.AddLine("content-range:   bytes 0-15/12345  \r\n");
  h.AddLine("Content-Disposition: attachment; filename=\"Smith v Jones.ksf\"\r\n");
  h.AddLine("\r\n");
  EXPECT_EQ(h.Status(), 206);
  EXPECT_EQ(h.Reason(), "Partial Content");
  EXPECT_EQ(h.StatusLine(), "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(h.ContentLength(), 16);
  std::int64_t first = -1, last = -1, total = -1;
  ASSERT_TRUE(h.ContentRange(&first, &last, &total));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 15);
  EXPECT_EQ(total, 12345);
  EXPECT_EQ(h.DispositionFileName(), "Smith v Jones.ksf");
  EXPECT_EQ(h.Headers().size(), 3u);

  struct Case {
    std::vector<std::string> lines;
    std::int64_t length;
  };
  const Case lengths[] = {
      {{}, -1},
      {{"Content-Length: abc"}, -1},
      {{"Content-Length: -5"}, -1},
      {{"Content-Length: 99999999999999999999"}, -1},
      {{"Content-Length: 7", "Content-Length: 8"}, -1},
      {{"Content-Length: 7", "Content-Length: 7"}, 7},
  };
  for (const Case& c : lengths) {
    ResponseHead r;
    r.SetStatusLine("HTTP/1.0 200 OK");
    for (const std::string& l : c.lines) r.AddLine(l);
    EXPECT_EQ(r.ContentLength(), c.length) << (c.lines.empty() ? "none" : c.lines[0]);
  }
  for (const char* bad : {"HTTP/1.1 2x6 Nope", "ICY 200 OK", "HTTP/1.1", "HTTP/1.1 2000 X"}) {
    ResponseHead r;
    EXPECT_FALSE(r.SetStatusLine(bad)) << bad;
    EXPECT_EQ(r.Status(), 0);
  }
}

TEST(ResponseHeadTest, TheFileNameRuleOfContentDisposition) {
  const std::pair<const char*, const char*> cases[] = {
      {"attachment; filename=\"a.ksf\"", "a.ksf"},
      {"inline;filename=\"x \"y\".ksf\"", "x \"y\".ksf"},
      {"attachment; filename=a.ksf", ""},
      {"attachment; filename=\"\"", ""},
      {"filename=\"a.ksf\"", ""},  // nothing before it
      {"attachment; filename=\"a.ksf\"; size=3", ""},
      {"attachment; filename*=UTF-8''a.ksf", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(ResponseHead::FileNameOf(text), name) << text;
}

TEST(Address, AddressEventsLoseTheirKsfPrefix) {
  EXPECT_EQ(URLOpener::AddressFromEvent("ksfhttps://court.example/h.ksf"),
            "https://court.example/h.ksf");
  EXPECT_EQ(URLOpener::AddressFromEvent("ksfhttp://court.example/h.ksf"),
            "http://court.example/h.ksf");
  EXPECT_EQ(URLOpener::AddressFromEvent("https://court.example/h.ksf"),
            "https://court.example/h.ksf");
  EXPECT_EQ(URLOpener::AddressFromEvent("KSFHTTP://x"), "KSFHTTP://x");
}

}  // namespace
