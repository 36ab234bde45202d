#pragma once
// A real nginx on 127.0.0.1 for the tests of remote recordings: started as
// the current user on a free port above 1024, with its prefix, config,
// logs and temporary folders in a folder of its own, and stopped (and its
// folder removed) when the object goes. The server serves `root` at "/";
// tests add locations (throttling, failures, redirects, authentication,
// proxies to a FaultServer) as configuration text.
//
// The access log has one line per finished request:
//   METHOD URI "RANGE" STATUS BODY_BYTES
//
// One thread at a time.

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

class NginxServer {
 public:
  struct Options {
    std::string root;         // folder served at "/"
    bool tls = false;         // HTTPS with the certificate below
    std::string certificate;  // PEM file (tls)
    std::string key;          // PEM file (tls)
    std::string server;       // more directives inside "server { }"
    std::string http;         // more directives inside "http { }"
  };

  // The nginx program, or empty when it is not installed.
  static std::string Program();

  explicit NginxServer(const Options& options);
  // Stops the server (SIGTERM, then SIGKILL after 5 s).
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool Running() const { return pid_ > 0; }
  // Why it did not start (with the end of its error log).
  const std::string& Error() const { return error_; }
  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https) followed by path.
  std::string Url(const std::string& path) const;
  // The access log's lines so far.
  std::vector<std::string> Requests() const;
  // The lines once there are at least `count` (nginx logs a request after
  // it has answered it, so the client may be done first), waiting up to
  // timeoutMs, then 100 ms more so that a further request would show too.
  std::vector<std::string> Requests(std::size_t count, int timeoutMs = 5000) const;
  // A file in the server's own folder (for an htpasswd file and the like).
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  bool Start(const Options& options, int port);

  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
  std::string error_;
};
