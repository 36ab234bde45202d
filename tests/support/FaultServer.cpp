#include "support/FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

bool SendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

}  // namespace

FaultServer::FaultServer(std::string file, Mode mode, std::int64_t limit)
    : file_(std::move(file)), mode_(mode), limit_(limit) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_, 16) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    return;
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

FaultServer::~FaultServer() {
  stop_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  if (listen_ >= 0) shutdown(listen_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : threads_) t.join();
  if (listen_ >= 0) close(listen_);
}

void FaultServer::Accept() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(fd);
    threads_.emplace_back([this, fd] { Answer(fd); });
  }
}

void FaultServer::Answer(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t k = recv(fd, buffer, sizeof buffer, 0);
    if (k <= 0) break;
    request.append(buffer, static_cast<std::size_t>(k));
  }
  std::ifstream in(file_, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string body = content.str();
  const auto size = static_cast<std::int64_t>(body.size());

  auto hold = [&] {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait(lock, [&] { return stop_.load(); });
  };
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    }
    close(fd);
  };
  if (mode_ == Mode::kStallAtOnce) {
    hold();
    finish();
    return;
  }
  const bool head = request.rfind("HEAD ", 0) == 0;
  std::int64_t first = 0, last = size - 1;
  bool partial = false;
  const std::size_t range = request.find("\r\nRange: bytes=");
  if (range != std::string::npos) {
    long long a = 0, b = -1;
    const int got = std::sscanf(request.c_str() + range + 15, "%lld-%lld", &a, &b);
    if (got >= 1 && a < size) {
      first = a;
      last = got == 2 ? std::min<std::int64_t>(b, size - 1) : size - 1;
      partial = true;
    }
  }
  const std::int64_t length = last - first + 1;
  std::ostringstream headers;
  headers << (partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n")
          << "Content-Type: application/octet-stream\r\n"
          << "Content-Length: " << length << "\r\n";
  if (partial) headers << "Content-Range: bytes " << first << "-" << last << "/" << size << "\r\n";
  headers << "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n";
  const std::string h = headers.str();
  bool ok = SendAll(fd, h.data(), h.size());
  if (ok && !head) {
    std::int64_t send = length;
    if (mode_ != Mode::kServe && length > limit_) send = limit_;
    ok = SendAll(fd, body.data() + first, static_cast<std::size_t>(send));
    if (ok && send < length && mode_ == Mode::kStallAfter) hold();
  }
  finish();
}
