#pragma once
// The parts of an address that the HTTP receiver needs: scheme, host,
// port, user and password, read by the HTTP client's own address parser so
// that the receiver and the client never disagree about what an address
// names. Also the form of an address that may be logged or shown: without
// its password.
//
// Pure; any thread.

#include <string>

class URLParts {
 public:
  // Reads an absolute address. False (and nothing set) when it has no
  // scheme or cannot be read at all; the host may still be empty.
  static bool Parse(const std::string& url, URLParts* parts);

  // The address with the password of its user part replaced by "***"
  // ("https://clerk:***@host/x"); any other text comes back unchanged. Works
  // on the text alone, so also on addresses that cannot be read.
  static std::string Redacted(const std::string& url);

  std::string scheme;  // lower case, as the parser gives it
  std::string host;
  std::string port;  // empty when the address names none
  std::string user;
  std::string password;
  bool hasPassword = false;
};
