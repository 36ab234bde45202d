/*
 * Sorts a request to open a recording into a local absolute path, a web address or a reason it
 * cannot be opened. Classify runs its checks in a fixed order: empty or NUL-holding names, then
 * http and https addresses (after AddressFromEvent drops a "ksf" prefix), then "file:" URIs
 * decoded by PercentDecode, then other schemes, and last plain paths joined to the requester's
 * folder. Paths come back lexically normalised, without any look at the file system.
 */
#include "document/ui/OpenRequest.h"

#include <cctype>
#include <filesystem>

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only the text is lowered, so every prefix passed in must already be lower case.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string OpenRequest::AddressFromEvent(std::string_view text) {
  if (StartsWithNoCase(text, "ksfhttp:") || StartsWithNoCase(text, "ksfhttps:")) {
    return std::string(text.substr(3));
  }
  return std::string(text);
}

bool OpenRequest::PercentDecode(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape cut off by the end of the text, such as "%4" at the end, counts as a missing
      // digit and fails.
      const int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A decoded "%00" is refused just like a literal NUL.
    if (c == '\0') return false;
    out->push_back(c);
  }
  return true;
}

OpenRequest::Target OpenRequest::Classify(std::string_view argument,
                                          std::string_view workingFolder) {
  Target t;
  if (argument.empty()) {
    t.text = "An empty name names no recording.";
    return t;
  }
  if (argument.find('\0') != std::string_view::npos) {
    t.text = "The name holds a NUL character.";
    return t;
  }
  const std::string address = AddressFromEvent(argument);
  // The test runs on the converted address, so "ksfhttp:" and "ksfhttps:" arguments count as
  // addresses too.
  if (StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://")) {
    t.kind = Kind::kAddress;
    t.text = address;
    return t;
  }
  if (StartsWithNoCase(argument, "file:")) {
    std::string_view rest = argument.substr(5);
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      const std::size_t slash = rest.find('/');
      const std::string_view host = rest.substr(0, slash);
      if (!host.empty() && !StartsWithNoCase(host, "localhost")) {
        t.text = "A file on another machine cannot be opened: " + std::string(argument);
        return t;
      }
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    std::string path;
    if (rest.empty() || rest.front() != '/' || !PercentDecode(rest, &path)) {
      t.text = "Not a file address: " + std::string(argument);
      return t;
    }
    t.kind = Kind::kFile;
    t.text = std::filesystem::path(path).lexically_normal().string();
    return t;
  }
  // Another scheme ("ftp://", "smb://") is no file of ours either.
  if (const std::size_t colon = argument.find("://"); colon != std::string_view::npos) {
    // colon is where "://" starts; an empty scheme such as "://x", or one with other characters,
    // falls through and is treated as a path.
    bool scheme = colon > 0;
    for (std::size_t i = 0; i < colon; ++i) {
      scheme = scheme && (std::isalnum(static_cast<unsigned char>(argument[i])) != 0 ||
                          argument[i] == '+' || argument[i] == '-' || argument[i] == '.');
    }
    if (scheme) {
      t.text = "Addresses of this kind cannot be opened: " + std::string(argument);
      return t;
    }
  }
  std::filesystem::path path{std::string(argument)};
  if (path.is_relative()) path = std::filesystem::path(std::string(workingFolder)) / path;
  t.kind = Kind::kFile;
  t.text = path.lexically_normal().string();
  return t;
}
