#pragma once
// A small HTTP/1.1 server on 127.0.0.1 that serves one file (at any path;
// HEAD, GET and byte ranges) and can misbehave in the ways a real server
// does: drop the connection in the middle of a body, stall in the middle
// of one, or stall before answering at all. Tests put it behind an nginx
// (proxy_pass, no buffering) so that the player meets the failure through
// a real server.
//
// Bodies of at most `limit` bytes are always sent whole, so that the small
// requests that open a recording pass and the long ones of its audio data
// meet the failure. Threads: a thread accepts, one per connection answers;
// the destructor ends and joins them all.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FaultServer {
 public:
  enum class Mode {
    kServe,       // behaves
    kDropAfter,   // a longer body: `limit` bytes, then the connection closes
    kStallAfter,  // a longer body: `limit` bytes, then nothing more
    kStallAtOnce  // reads the request and never answers
  };

  FaultServer(std::string file, Mode mode, std::int64_t limit = 0);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int Port() const { return port_; }
  int Connections() const { return connections_.load(); }

 private:
  void Accept();
  void Answer(int fd);

  std::string file_;
  Mode mode_;
  std::int64_t limit_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<int> open_;  // connection descriptors, for the shutdown
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};
