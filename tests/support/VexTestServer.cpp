#include "support/VexTestServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string JsonText(const std::string& s) {
  std::string r = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      r += buf;
    } else {
      r += c;
    }
  }
  return r + "\"";
}

std::string Unescape(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      r += n == 't' ? '\t' : n == 'n' ? '\n' : n;
    } else {
      r += s[i];
    }
  }
  return r;
}

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::string VexTestServer::Script() {
  const std::string script = VEX_TEST_SERVER_SCRIPT;
  if (access(script.c_str(), R_OK) != 0 || !OnPath("python3")) return {};
  return script;
}

VexTestServer::VexTestServer(const std::filesystem::path& root, const std::vector<Entry>& catalogue,
                             const std::string& user, const std::string& password) {
  const std::string script = Script();
  if (script.empty()) {
    error_ = "python3 or the server script is missing";
    return;
  }
  std::string json = "[";
  for (const Entry& e : catalogue) {
    if (json.size() > 1) json += ",";
    json += "{\"N\":" + JsonText(e.name) + ",\"T\":" + JsonText(e.date) +
            ",\"D\":" + std::to_string(e.seconds) + ",\"Fs\":[";
    for (std::size_t i = 0; i < e.fields.size(); ++i) {
      json += (i > 0 ? "," : "") + JsonText(e.fields[i]);
    }
    json += "],\"NoRights\":" + std::string(e.noRights ? "true" : "false") +
            ",\"SrvErr\":" + (e.srvErr ? "true" : "false") + ",\"GUID\":" + JsonText(e.guid) + "}";
  }
  json += "]";
  const std::string cataloguePath = dir_.Write("catalogue.json", json);
  const std::string portFile = dir_.File("port");
  const std::string log = dir_.File("requests.log");
  std::vector<std::string> args = {"python3",     script,  "--root", root.string(), "--catalogue",
                                   cataloguePath, "--log", log,      "--port-file", portFile};
  if (!user.empty()) {
    args.insert(args.end(), {"--user", user, "--password", password});
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string errPath = dir_.File("stderr");
  const pid_t pid = fork();
  if (pid < 0) {
    error_ = "fork failed";
    return;
  }
  if (pid == 0) {
    if (freopen(errPath.c_str(), "w", stderr) == nullptr) _exit(126);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execvp("python3", argv.data());
    _exit(127);
  }
  pid_ = pid;
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(portFile);
    int port = 0;
    if (in >> port && port > 0) {
      port_ = port;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream err(errPath);
  error_ = "the VEX test server did not start: " +
           std::string(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
}

VexTestServer::~VexTestServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string VexTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<VexTestServer::Request> VexTestServer::Requests() const {
  std::vector<Request> all;
  std::ifstream in(dir_.File("requests.log"));
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    Request r;
    std::string seconds, body;
    std::getline(fields, seconds, '\t');
    std::getline(fields, r.method, '\t');
    std::getline(fields, r.path, '\t');
    std::getline(fields, body);
    r.seconds = std::atof(seconds.c_str());
    r.body = Unescape(body);
    all.push_back(std::move(r));
  }
  return all;
}
