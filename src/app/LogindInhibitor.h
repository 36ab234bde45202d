#pragma once
// Saving before the machine sleeps or powers off: a systemd-logind delay
// inhibitor ("sleep:shutdown", mode "delay") taken on the system bus, so
// that logind waits (up to its InhibitDelayMaxSec) after announcing
// PrepareForSleep(true) or PrepareForShutdown(true) until the inhibitor
// is let go. The application saves on the announcement and then calls
// Release; after waking (PrepareForSleep(false)) or a cancelled shutdown
// it takes a new one.
//
// The bus is the system bus (DBUS_SYSTEM_BUS_ADDRESS when set). Without a
// bus or logind nothing is announced and the player runs on (logged).
// Calls are asynchronous: the main thread never waits for the bus.
//
// Threads: the main thread.

#include <QDBusUnixFileDescriptor>
#include <QObject>

class QDBusPendingCallWatcher;

class LogindInhibitor : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.login1";
  static constexpr const char* kPath = "/org/freedesktop/login1";
  static constexpr const char* kInterface = "org.freedesktop.login1.Manager";
  static constexpr const char* kWhat = "sleep:shutdown";
  static constexpr const char* kMode = "delay";

  explicit LogindInhibitor(QObject* parent = nullptr);
  ~LogindInhibitor() override;

  // Subscribes to the announcements and takes the inhibitor; false when
  // there is no system bus.
  bool Start();
  // Asks for an inhibitor unless one is held or asked for.
  void Take();
  // Lets the inhibitor go (closes its descriptor).
  void Release();
  bool Holding() const { return fd_.isValid(); }

 signals:
  void PrepareForSleep(bool start);
  void PrepareForShutdown(bool start);
  // The inhibitor was granted (for tests and the log).
  void Taken();

 private slots:
  void OnPrepareForSleep(bool start);
  void OnPrepareForShutdown(bool start);

 private:
  void OnInhibitAnswer(QDBusPendingCallWatcher* call);

  QDBusUnixFileDescriptor fd_;
  bool asking_ = false;
  bool started_ = false;
};
