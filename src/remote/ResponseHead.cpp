/*
 * Parses one response head into its status, reason and an ordered list of header name and value
 * pairs, then answers lookups over that list, matching names without regard to ASCII letter case.
 * SetStatusLine clears the whole object, so it must come before the AddLine calls of the same
 * head. Numbers accept only plain digits, at most 18 of them, so no parse can overflow.
 */
#include "remote/ResponseHead.h"

#include <limits>

namespace {

// Strips any run of trailing CR and LF, so both "\r\n" and "\n" endings vanish.
std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Only spaces and tabs count as blanks here.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded; every other byte must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A non-negative decimal number of at most 18 digits (no sign, no blanks).
bool ParseCount(std::string_view s, std::int64_t* value) {
  // Eighteen digits stay below 10^18, under the int64 limit, so the loop cannot overflow; a
  // 19-digit count is refused even when it would fit.
  if (s.empty() || s.size() > 18) return false;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

bool ResponseHead::SetStatusLine(std::string_view line) {
  *this = ResponseHead();
  line = WithoutLineEnd(line);
  // "HTTP/x[.y] NNN[ reason]"
  if (line.substr(0, 5) != "HTTP/") return false;
  const std::size_t space = line.find(' ');
  // The first space ends the version and must be followed by three digits, e.g. "HTTP/1.1 206
  // Partial Content" has its space at 8, digits 9 to 11 giving 206.
  if (space == std::string_view::npos || line.size() < space + 4) return false;
  int status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    const char c = line[i];
    if (c < '0' || c > '9') return false;
    status = status * 10 + (c - '0');
  }
  // A fourth character after the code must be a space, so "HTTP/1.1 2000" is refused.
  if (line.size() > space + 4 && line[space + 4] != ' ') return false;
  statusLine_ = std::string(line);
  status_ = status;
  // std::min keeps the start in range when the line ends at the code, giving an empty reason for
  // "HTTP/1.1 200".
  reason_ = std::string(Trimmed(line.substr(std::min(line.size(), space + 4))));
  return true;
}

void ResponseHead::AddLine(std::string_view line) {
  line = WithoutLineEnd(line);
  if (line.empty()) return;
  const std::size_t colon = line.find(':');
  // A line without a colon is kept as a name with an empty value.
  if (colon == std::string_view::npos) {
    headers_.emplace_back(std::string(Trimmed(line)), std::string());
    return;
  }
  headers_.emplace_back(std::string(Trimmed(line.substr(0, colon))),
                        std::string(Trimmed(line.substr(colon + 1))));
}

// The first match wins; an absent header and an empty value both give empty, which Has tells
// apart.
std::string ResponseHead::Value(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (SameName(n, name)) return v;
  }
  return {};
}

bool ResponseHead::Has(std::string_view name) const {
  for (const auto& h : headers_) {
    if (SameName(h.first, name)) return true;
  }
  return false;
}

std::int64_t ResponseHead::ContentLength() const {
  std::int64_t length = -1;
  for (const auto& [n, v] : headers_) {
    if (!SameName(n, "Content-Length")) continue;
    std::int64_t value = 0;
    // One unreadable value makes the whole result -1, even if another Content-Length header was
    // valid.
    if (!ParseCount(v, &value)) return -1;
    // Two different lengths: the answer cannot be trusted.
    if (length != -1 && length != value) return -1;
    length = value;
  }
  return length;
}

bool ResponseHead::ContentRange(std::int64_t* first, std::int64_t* last,
                                std::int64_t* total) const {
  if (!Has("Content-Range")) return false;
  // Only the first Content-Range header is read.
  const std::string value = Value("Content-Range");
  std::string_view v = Trimmed(value);
  if (v.substr(0, 6) != "bytes ") return false;
  v = Trimmed(v.substr(6));
  const std::size_t dash = v.find('-');
  const std::size_t slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  std::int64_t a = 0, b = 0, t = -1;
  // "bytes 0-499/1234" gives first 0, last 499, total 1234; a last below the first is refused.
  if (!ParseCount(v.substr(0, dash), &a) || !ParseCount(v.substr(dash + 1, slash - dash - 1), &b) ||
      b < a) {
    return false;
  }
  const std::string_view totalText = v.substr(slash + 1);
  // The total must exceed the last offset: "0-499/500" passes, "0-499/499" fails.
  if (totalText != "*" && (!ParseCount(totalText, &t) || t <= b)) return false;
  *first = a;
  *last = b;
  *total = t;
  return true;
}

std::string ResponseHead::FileNameOf(std::string_view text) {
  // ^(.+?)filename="(.+?)"$: the first "filename=\"" with at least one
  // character before it after which a non-empty name runs to a closing
  // quote that ends the text. '.' takes no line ends.
  constexpr std::string_view kKey = "filename=\"";
  if (text.find_first_of("\r\n") != std::string_view::npos) return {};
  // The shortest match is one character, the key, one name character and the closing quote, hence
  // the key size plus 3.
  if (text.size() < kKey.size() + 3 || text.back() != '"') return {};
  // Searching from 1 leaves a character before the key; the name runs to the final quote and may
  // itself hold quotes, e.g. `attachment; filename="a.txt"` gives "a.txt".
  for (std::size_t p = text.find(kKey, 1); p != std::string_view::npos;
       p = text.find(kKey, p + 1)) {
    const std::size_t nameStart = p + kKey.size();
    if (nameStart + 1 < text.size()) {
      return std::string(text.substr(nameStart, text.size() - 1 - nameStart));
    }
  }
  return {};
}

std::string ResponseHead::DispositionFileName() const {
  const std::string value = Value("Content-Disposition");
  return value.empty() ? std::string() : FileNameOf(value);
}
