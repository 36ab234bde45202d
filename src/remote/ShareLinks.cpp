/*
 * Rewrites share-page addresses of three known hosts into direct-download addresses and logs each
 * rewrite with credentials redacted; any other address, or one that does not parse, comes back
 * unchanged. It also tells which host must be opened with GET instead of HEAD. Convert compares
 * hosts with exact letter case, while AlwaysGet ignores case.
 */
#include "remote/ShareLinks.h"

#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"
#include "remote/URLParts.h"

namespace {

// Standard Base64 with '=' padding, four characters per three input bytes; "ab" gives "YWI=".
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const auto v = static_cast<unsigned>(static_cast<unsigned char>(in[i])) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(in[i + 1])) << 8 |
                   static_cast<unsigned>(static_cast<unsigned char>(in[i + 2]));
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A tail of one byte yields two characters and "==", a tail of two yields three characters and
  // "=".
  if (i < in.size()) {
    unsigned v = static_cast<unsigned>(static_cast<unsigned char>(in[i])) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned>(static_cast<unsigned char>(in[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// ^https://drive\.google\.com/file/d/(.+?)/(.+?)$ on the whole address:
// the first group runs to the first '/' that has at least one character
// after it ('.' takes no line ends).
std::string DocumentId(std::string_view url) {
  const std::string_view prefix = ShareLinks::Hosts::kDocumentPages;
  if (url.substr(0, prefix.size()) != prefix) return {};
  const std::string_view rest = url.substr(prefix.size());
  if (rest.find_first_of("\r\n") != std::string_view::npos) return {};
  // Starting at 1 keeps the id non-empty and the bound leaves at least one character after the
  // '/', so "abc/view" gives "abc".
  for (std::size_t i = 1; i + 1 < rest.size(); ++i) {
    if (rest[i] == '/') return std::string(rest.substr(0, i));
  }
  return {};
}

void LogConversion(CReleaseModeDebug* logger, const std::string& from, const std::string& to) {
  if (logger == nullptr) return;
  logger->Printf(0, "Conv addr (%s)->(%s)\r\n", URLParts::Redacted(from).c_str(),
                 URLParts::Redacted(to).c_str());
}

}  // namespace

std::string ShareLinks::ShareToken(std::string_view url) {
  // The URL-safe form: padding dropped, '/' to '_', '+' to '-', then "u!" prefixed, so "ab" gives
  // "u!YWI".
  std::string token = Base64(url);
  while (!token.empty() && token.back() == '=') token.pop_back();
  for (char& c : token) {
    if (c == '/') c = '_';
    if (c == '+') c = '-';
  }
  return "u!" + token;
}

bool ShareLinks::AlwaysGet(std::string_view host) {
  return SameIgnoringAsciiCase(host, Hosts::kObjectStorage);
}

std::string ShareLinks::Convert(const std::string& url, CReleaseModeDebug* logger) {
  URLParts parts;
  if (!URLParts::Parse(url, &parts)) return url;
  if (parts.host == Hosts::kShortLinks) {
    const std::string converted =
        std::string(Hosts::kSharesApi) + ShareToken(url) + "/root/content";
    LogConversion(logger, url, converted);
    return converted;
  }
  if (parts.host == Hosts::kDocumentDrive) {
    const std::string id = DocumentId(url);
    // Without an id the address is returned unchanged and nothing is logged.
    if (id.empty()) return url;
    const std::string converted = std::string(Hosts::kDocumentDownload) + id;
    LogConversion(logger, url, converted);
    return converted;
  }
  if (parts.host == Hosts::kFilePages) {
    std::string converted = url;
    const std::string_view from = Hosts::kFilePages;
    for (std::size_t p = converted.find(from); p != std::string::npos;
         p = converted.find(from, p + Hosts::kFileContent.size())) {
      converted.replace(p, from.size(), Hosts::kFileContent);
    }
    LogConversion(logger, url, converted);
    return converted;
  }
  return url;
}
