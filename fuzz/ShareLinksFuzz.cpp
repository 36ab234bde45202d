// Arbitrary bytes as an address the user typed or a link handed over: the
// receiver's checks and the share-link conversions never fail on them, a
// converted short link is the sharing interface with a token of the
// Base64 alphabet and no padding, and taking the password out leaves no
// password the address parser finds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "remote/HTTPReceiver.h"
#include "remote/ShareLinks.h"
#include "remote/URLParts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);

  NetError err;
  const bool valid = HTTPReceiver::IsURLValid(url, &err);
  if (!valid && err.code != HTTPReceiver::kErrInvalidURL && err.code != HTTPReceiver::kErrNotHTTP) {
    std::abort();
  }

  const std::string converted = ShareLinks::Convert(url, nullptr);
  const std::string api(ShareLinks::Hosts::kSharesApi);
  URLParts parts;
  if (URLParts::Parse(url, &parts) && parts.host == ShareLinks::Hosts::kShortLinks) {
    if (converted.rfind(api + "u!", 0) != 0) std::abort();
  }
  const std::string token = ShareLinks::ShareToken(url);
  if (token.rfind("u!", 0) != 0) std::abort();
  if (token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                              2) != std::string::npos) {
    std::abort();
  }

  const std::string shown = URLParts::Redacted(url);
  URLParts after;
  if (URLParts::Parse(shown, &after) && after.hasPassword && after.password != "***" &&
      !after.password.empty()) {
    std::abort();
  }
  (void)HTTPReceiver::RequestHead(url);
  return 0;
}
