// fake-login1: a stand-in for systemd-logind's manager on a private system
// bus, for the whole-program test. It takes the name org.freedesktop.login1
// on the bus of DBUS_SYSTEM_BUS_ADDRESS and offers Inhibit (handing out
// one end of a pipe, as logind does, and noticing when it is closed) and
// the PrepareForSleep / PrepareForShutdown signals, sent on SIGUSR1 /
// SIGUSR2. What happens is printed, one line each:
//   ready
//   inhibit what=sleep:shutdown who=... mode=delay
//   PrepareForSleep true | PrepareForShutdown true
//   released
// Ends on SIGTERM.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
}

void Say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

}  // namespace

class Manager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode) {
    Q_UNUSED(why);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    Say(QStringLiteral("inhibit what=%1 who=%2 mode=%3").arg(what, who, mode));
    // The caller holds the write end; its closing is the release.
    auto* watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(watch, &QSocketNotifier::activated, this, [watch, fd = ends[0]] {
      char buffer[16];
      if (read(fd, buffer, sizeof buffer) <= 0) {
        Say(QStringLiteral("released"));
        watch->setEnabled(false);
        close(fd);
        watch->deleteLater();
      }
    });
    QDBusUnixFileDescriptor handed(ends[1]);  // a copy of its own
    close(ends[1]);
    return handed;
  }

 signals:
  void PrepareForSleep(bool start);
  void PrepareForShutdown(bool start);
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "fake-login1: no system bus: %s\n",
                 bus.lastError().message().toUtf8().constData());
    return 1;
  }
  Manager manager;
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
      !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
    std::fprintf(stderr, "fake-login1: cannot take the name\n");
    return 1;
  }
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  QSocketNotifier wake(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(&wake, &QSocketNotifier::activated, [&] {
    char byte = 0;
    while (read(gSignalPipe[0], &byte, 1) == 1) {
      if (byte == SIGUSR1) {
        Say(QStringLiteral("PrepareForSleep true"));
        emit manager.PrepareForSleep(true);
      } else if (byte == SIGUSR2) {
        Say(QStringLiteral("PrepareForShutdown true"));
        emit manager.PrepareForShutdown(true);
      } else {
        QCoreApplication::quit();
      }
    }
  });
  for (const int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) std::signal(s, &OnSignal);
  Say(QStringLiteral("ready"));
  return QCoreApplication::exec();
}

#include "FakeLogin1.moc"
