#include "support/NginxServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// A port the kernel hands out now; the server takes it right after (and
// the start is retried on a clash).
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  socklen_t n = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string NginxServer::Program() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return {};
}

NginxServer::NginxServer(const Options& options) : tls_(options.tls) {
  if (Program().empty()) {
    error_ = "nginx is not installed (scripts/install-deps installs it)";
    return;
  }
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreePort();
    if (port != 0 && Start(options, port)) return;
  }
}

bool NginxServer::Start(const Options& options, int port) {
  const std::string prefix = dir_.Path().string();
  std::ostringstream conf;
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << prefix << "/nginx.pid;\n"
       << "error_log " << prefix << "/error.log info;\n"
       << "events { worker_connections 256; }\n"
       << "http {\n"
       << "  log_format qeb '$request_method $uri \"$http_range\" $status $body_bytes_sent';\n"
       << "  access_log " << prefix << "/access.log qeb;\n"
       << "  default_type application/octet-stream;\n"
       << "  client_body_temp_path " << prefix << "/body;\n"
       << "  proxy_temp_path " << prefix << "/proxy;\n"
       << "  fastcgi_temp_path " << prefix << "/fastcgi;\n"
       << "  uwsgi_temp_path " << prefix << "/uwsgi;\n"
       << "  scgi_temp_path " << prefix << "/scgi;\n"
       << "  keepalive_timeout 5;\n"
       << options.http << "\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port << (options.tls ? " ssl" : "") << ";\n";
  if (options.tls) {
    conf << "    ssl_certificate " << options.certificate << ";\n"
         << "    ssl_certificate_key " << options.key << ";\n";
  }
  conf << "    root " << options.root << ";\n" << options.server << "\n  }\n}\n";
  const std::string confPath = prefix + "/nginx.conf";
  {
    std::ofstream out(confPath, std::ios::trunc);
    out << conf.str();
  }
  std::remove((prefix + "/error.log").c_str());

  // Everything the child needs is made before the fork: it only execs.
  const std::string program = Program();
  const std::string errorLog = prefix + "/error.log";
  const pid_t pid = fork();
  if (pid < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(program.c_str(), program.c_str(), "-p", prefix.c_str(), "-c", confPath.c_str(), "-e",
          errorLog.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "nginx ended at once: " + Slurp(prefix + "/error.log");
      return false;
    }
    if (Accepts(port)) {
      pid_ = pid;
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  error_ = "nginx did not accept connections: " + Slurp(prefix + "/error.log");
  return false;
}

NginxServer::~NginxServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string NginxServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> NginxServer::Requests() const {
  std::vector<std::string> lines;
  std::istringstream in(Slurp(dir_.File("access.log")));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> NginxServer::Requests(std::size_t count, int timeoutMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Requests().size() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return Requests();
}
