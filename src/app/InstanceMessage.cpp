/*
 * Encodes one request as lines of text, and decodes such text from bytes that may still be
 * arriving. Encode writes the header, one cwd line, one arg line per argument and then end. Decode
 * accepts exactly that order and tells complete, incomplete and invalid input apart.
 */
#include "app/InstanceMessage.h"

#include <algorithm>

namespace {

// Only %, line feed and carriage return are escaped, so each value stays on one line: "50%\n"
// becomes "50%25%0A".
std::string Escape(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else {
      out += c;
    }
  }
  return out;
}

bool Unescape(std::string_view value, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      *out += value[i];
      continue;
    }
    // Near the end, substr gives fewer than two characters, which match no code and fail;
    // lower-case codes fail too.
    const std::string_view code = value.substr(i + 1, 2);
    if (code == "25") {
      *out += '%';
    } else if (code == "0A") {
      *out += '\n';
    } else if (code == "0D") {
      *out += '\r';
    } else {
      return false;
    }
    i += 2;
  }
  return true;
}

}  // namespace

std::string InstanceMessage::Encode(const Request& request) {
  std::string text = std::string(kHeader) + "\n";
  text += "cwd " + Escape(request.workingFolder) + "\n";
  for (const std::string& a : request.arguments) text += "arg " + Escape(a) + "\n";
  text += "end\n";
  return text;
}

InstanceMessage::Parse InstanceMessage::Decode(std::string_view bytes, Request* request) {
  if (bytes.size() > kMaxBytes) return Parse::kInvalid;
  Request r;
  bool header = false;
  bool cwd = false;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\n', at);
    // A line without its newline may still be arriving, so the loop stops and the result is
    // incomplete.
    if (end == std::string_view::npos) break;
    const std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    if (!header) {
      if (line != kHeader) return Parse::kInvalid;
      header = true;
    } else if (line == "end") {
      if (!cwd) return Parse::kInvalid;
      *request = std::move(r);
      // Bytes after end are not read, and request is written only here.
      return Parse::kDone;
    } else if (line.substr(0, 4) == "cwd " && !cwd) {
      if (!Unescape(line.substr(4), &r.workingFolder)) return Parse::kInvalid;
      cwd = true;
    } else if (line.substr(0, 4) == "arg " && cwd) {
      std::string value;
      if (!Unescape(line.substr(4), &value)) return Parse::kInvalid;
      r.arguments.push_back(std::move(value));
    } else {
      return Parse::kInvalid;
    }
  }
  // A first line that cannot be the header is refused at once.
  if (!header) {
    const std::string_view first(kHeader);
    const std::size_t n = std::min(bytes.size(), first.size());
    if (bytes.substr(0, n) != first.substr(0, n)) return Parse::kInvalid;
  }
  return Parse::kIncomplete;
}
