#pragma once
// The search tests' VEX server (tests/search/vex_test_server.py) on
// 127.0.0.1: started with a catalogue of recordings whose files lie in
// `root`, stopped (SIGTERM, then SIGKILL) when the object goes. Sites of
// the server, one fault each, are described in the script.
//
// One thread at a time.

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

class VexTestServer {
 public:
  struct Entry {
    std::string name;                 // N: path under root
    std::string date;                 // T: "yyyy.MM.dd hh:mm"
    int seconds = 0;                  // D
    std::vector<std::string> fields;  // Fs
    bool noRights = false;            // properties: CanPlay 0
    bool srvErr = false;              // link: SrvErr 1
    std::string guid;                 // link: GUID (the file then lies in root/GUID/)
  };
  struct Request {
    double seconds = 0;  // monotonic clock of the server
    std::string method;
    std::string path;
    std::string body;
  };

  // The script's path, or empty when it or python3 is missing.
  static std::string Script();

  // user empty: no authentication.
  VexTestServer(const std::filesystem::path& root, const std::vector<Entry>& catalogue,
                const std::string& user = {}, const std::string& password = {});
  ~VexTestServer();
  VexTestServer(const VexTestServer&) = delete;
  VexTestServer& operator=(const VexTestServer&) = delete;

  bool Running() const { return port_ > 0; }
  const std::string& Error() const { return error_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  std::vector<Request> Requests() const;

 private:
  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
  std::string error_;
};
