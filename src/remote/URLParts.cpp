#include "remote/URLParts.h"

#include <curl/curl.h>

#include <memory>

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part, or empty when the address has none.
std::string Part(CURLU* u, CURLUPart what, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, what, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string s(text);
  curl_free(text);
  return s;
}

}  // namespace

bool URLParts::Parse(const std::string& url, URLParts* parts) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return false;
  // Schemes the client does not speak are still read: refusing them is the
  // receiver's decision, with its own message.
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  URLParts p;
  p.scheme = Part(u.get(), CURLUPART_SCHEME);
  if (p.scheme.empty()) return false;
  p.host = Part(u.get(), CURLUPART_HOST);
  p.port = Part(u.get(), CURLUPART_PORT);
  p.user = Part(u.get(), CURLUPART_USER, CURLU_URLDECODE);
  char* password = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PASSWORD, &password, CURLU_URLDECODE) == CURLUE_OK &&
      password != nullptr) {
    p.password = password;
    p.hasPassword = true;
    curl_free(password);
  }
  *parts = std::move(p);
  return true;
}

namespace {

// "scheme://user:password@host...": the password replaced by "***".
std::string RedactedText(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t authority = scheme + 3;
  std::size_t end = url.find_first_of("/?#", authority);
  if (end == std::string::npos) end = url.size();
  const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < authority) return url;
  const std::size_t colon = url.find(':', authority);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace

std::string URLParts::Redacted(const std::string& url) {
  std::string shown = RedactedText(url);
  // What the client's own parser takes for a password goes too (it also
  // reads forms such as "http:/user:password@host").
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, shown.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return shown;
  }
  char* password = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK || password == nullptr) {
    return shown;
  }
  const std::string raw(password);
  curl_free(password);
  if (raw == "***") return shown;
  const std::size_t at = shown.find(":" + raw + "@");
  if (at != std::string::npos) return shown.replace(at + 1, raw.size(), "***");
  // Not to be found in the text: the parser's own form of the address.
  char* full = nullptr;
  if (curl_url_set(u.get(), CURLUPART_PASSWORD, "***", 0) == CURLUE_OK &&
      curl_url_get(u.get(), CURLUPART_URL, &full, 0) == CURLUE_OK && full != nullptr) {
    shown = full;
    curl_free(full);
    return shown;
  }
  return "(an address with a password)";
}
