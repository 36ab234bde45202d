#pragma once
// A certificate authority made for one test, and a server certificate it
// signed for 127.0.0.1 and localhost, with the openssl program (EC keys,
// valid for two days). Files in `folder`: NAME-ca.pem, NAME-server.pem,
// NAME-server.key.

#include <string>

struct TestCertificates {
  std::string ca;      // the authority's certificate
  std::string server;  // the server's certificate
  std::string key;     // the server's key

  // False with *why when openssl is missing or fails.
  static bool Make(const std::string& folder, const std::string& name, TestCertificates* made,
                   std::string* why);
};
