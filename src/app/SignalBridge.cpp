/*
 * Turns SIGTERM, SIGINT and SIGHUP into Terminate emissions on the event loop. The handler writes
 * each signal number as one byte into a pipe, and a socket notifier on the read end calls Read,
 * which drains the pipe. After a successful Install, the destructor restores default handling and
 * closes the pipe.
 */
#include "app/SignalBridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "WinCommon/RMDMac.h"

namespace {

int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

SignalBridge::SignalBridge(QObject* parent) : QObject(parent) {}

SignalBridge::~SignalBridge() {
  if (gPipe[0] < 0) return;
  for (const int s : kSignals) std::signal(s, SIG_DFL);
  close(gPipe[0]);
  close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

void SignalBridge::Handler(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  // Nothing else is safe here; a full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
  errno = saved;
}

bool SignalBridge::Install() {
  if (gPipe[0] >= 0) return true;
  // Non-blocking ends keep the handler's write and Read's drain loop from blocking.
  if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SignalBridge::Read);
  struct sigaction action {};
  action.sa_handler = &SignalBridge::Handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : kSignals) sigaction(s, &action, nullptr);
  return true;
}

void SignalBridge::Read() {
  char byte = 0;
  // Loops until the empty pipe fails the read, so bytes from several signals behind one wake-up
  // are all emitted.
  while (read(gPipe[0], &byte, 1) == 1) {
    RMDMac::Instance().Printf(0, "Signal %d: terminating", static_cast<int>(byte));
    emit Terminate(static_cast<int>(byte));
  }
}
