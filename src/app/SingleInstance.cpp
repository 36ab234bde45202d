/*
 * Keeps one player per user: Folder picks and checks a private runtime folder, and ClaimInstance
 * takes a non-blocking exclusive flock on a lock file in it, whose result decides the path. The
 * first process then calls Listen; Accept checks each peer's uid, and Read collects bytes per
 * socket in pending_ until InstanceMessage::Decode has a whole request, then answers, disconnects
 * and emits OpenRequested. A later process calls HandOver instead, which retries the connection
 * until a deadline, sends the encoded request and waits for the one-line answer within that same
 * deadline.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "WinCommon/RMDMac.h"
#include "app/InstanceMessage.h"

namespace {

// Steady clock, so a deadline built on it does not jump when the wall clock is set.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// EEXIST is accepted because the folder of an earlier run is reused, but it must then pass the
// same checks as a new one.
bool PrivateFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat rather than stat, so a symbolic link at path is refused instead of followed; any group
  // or other permission bit (mask 077) also refuses it.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    *error = path + " is not a private folder of this user";
    return false;
  }
  return true;
}

// A connected socket or -1.
int Connect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating zero, so a path as long as sun_path itself is
  // refused.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::Folder(std::string* error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base;
  if (runtime != nullptr && runtime[0] == '/') {
    base = std::string(runtime) + "/qebplayer";
  } else {
    base = "/tmp/qebplayer-" + std::to_string(getuid());
  }
  return PrivateFolder(base, error) ? base : std::string();
}

SingleInstance::Claim SingleInstance::ClaimInstance(const std::string& folder, std::string* error) {
  const std::string path = folder + "/" + kLockName;
  // O_NOFOLLOW refuses a symbolic link at the lock's path; O_CREAT makes the file on the first
  // run.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return Claim::kFailed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Claim::kFirst;  // kept open: the lock lives on
  // errno is saved before close, which may overwrite it.
  const int why = errno;
  close(fd);
  // Only EWOULDBLOCK means another process holds the lock; any other errno is a real failure.
  if (why == EWOULDBLOCK) return Claim::kRunning;
  *error = "cannot lock " + path + ": " + std::strerror(why);
  return Claim::kFailed;
}

bool SingleInstance::HandOver(const std::string& folder, const std::string& workingFolder,
                              const std::vector<std::string>& arguments, int timeoutMs,
                              std::string* error) {
  const std::string path = folder + "/" + kSocketName;
  // One deadline covers both connecting and the answer: with timeoutMs 5000 and a connection after
  // 1200 ms, 3800 ms remain for the answer.
  const std::int64_t deadline = NowMs() + timeoutMs;
  // The running instance may be starting: it listens a moment after it
  // took the lock.
  int fd = -1;
  while ((fd = Connect(path)) < 0) {
    if (NowMs() >= deadline) {
      *error = "the running QEB Player does not answer at " + path;
      return false;
    }
    // Retries every 50 ms, so a 5000 ms deadline allows about 100 attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string text = InstanceMessage::Encode({workingFolder, arguments});
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a peer that closed into an EPIPE error instead of a SIGPIPE that would
    // end the process; the loop resends whatever a partial send left.
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("cannot reach the running QEB Player: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[16];
  while (answer.find('\n') == std::string::npos) {
    const std::int64_t left = deadline - NowMs();
    pollfd p{fd, POLLIN, 0};
    // A timeout, a poll error or the peer closing (n <= 0 below) ends the wait; the answer is then
    // judged as it is.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  // The answer must match kAnswer exactly, so a partial answer or extra bytes count as a refusal.
  if (answer != InstanceMessage::kAnswer) {
    *error = "the running QEB Player did not take the request";
    return false;
  }
  return true;
}

bool SingleInstance::Listen(const std::string& folder, QString* error) {
  const QString path = QString::fromStdString(folder + "/" + kSocketName);
  // The lock is ours: a socket there is left from an instance that ended.
  QLocalServer::removeServer(path);
  server_ = new QLocalServer(this);
  // UserAccessOption limits the socket file to this user.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    *error = server_->errorString();
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
  return true;
}

void SingleInstance::Accept() {
  // Loops because one newConnection signal may stand for several waiting connections.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the uid of the connecting process; if it cannot be read, the connection is
    // refused as well.
    if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                   &size) != 0 ||
        peer.uid != getuid()) {
      RMDMac::Instance().Output(0, "!!!Instance socket: a connection of another user refused");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // An empty buffer marks the socket as awaiting a request; Read ignores sockets that are not in
    // pending_.
    pending_[socket] = {};
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      pending_.erase(socket);
      socket->deleteLater();
    });
    // A client that says nothing is dropped.
    QTimer::singleShot(kHandOverTimeoutMs, socket, [socket] { socket->abort(); });
    // Read runs at once because bytes may already be buffered before readyRead was connected.
    Read(socket);
  }
}

void SingleInstance::Read(QLocalSocket* socket) {
  const auto it = pending_.find(socket);
  // A socket already answered or refused has left pending_, so a later readyRead does nothing.
  if (it == pending_.end()) return;
  // Bytes are appended because a request may arrive in pieces; kIncomplete then waits for the next
  // readyRead.
  it->second += socket->readAll();
  InstanceMessage::Request request;
  const std::string_view bytes(it->second.constData(), static_cast<std::size_t>(it->second.size()));
  switch (InstanceMessage::Decode(bytes, &request)) {
    case InstanceMessage::Parse::kIncomplete:
      return;
    case InstanceMessage::Parse::kInvalid:
      RMDMac::Instance().Output(0, "!!!Instance socket: a request not understood");
      pending_.erase(it);
      socket->abort();
      return;
    case InstanceMessage::Parse::kDone:
      break;
  }
  // Erased before answering, so signals that follow the disconnect do not act on the request
  // again.
  pending_.erase(it);
  socket->write(InstanceMessage::kAnswer);
  socket->flush();
  socket->disconnectFromServer();
  QStringList arguments;
  for (const std::string& a : request.arguments) arguments << QString::fromStdString(a);
  // Emitted after the answer is written, so the client can end without waiting for the files to
  // open.
  emit OpenRequested(arguments, QString::fromStdString(request.workingFolder));
}
