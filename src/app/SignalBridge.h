#pragma once
// Termination signals (SIGTERM, SIGINT, SIGHUP) as events of the main
// loop: the handler only writes the signal's number into a pipe, and the
// main thread, woken by it, logs "Signal %d: terminating" and emits
// Terminate, which ends the application the ordinary way (saving first).
//
// Threads: the main thread; the handler runs wherever the system runs it
// and only writes one byte.

#include <QObject>

class QSocketNotifier;

class SignalBridge : public QObject {
  Q_OBJECT

 public:
  explicit SignalBridge(QObject* parent = nullptr);
  ~SignalBridge() override;

  // Installs the handlers; false when the pipe cannot be made.
  bool Install();

 signals:
  void Terminate(int signal);

 private:
  static void Handler(int signal);
  void Read();

  QSocketNotifier* notifier_ = nullptr;
};
