#pragma once
// A watch on the main thread's responsiveness: a timer that should fire
// every kIntervalMs notes how late it came. Lateness the thread spent
// waiting for a processor (a loaded machine: the thread was ready to run
// but not scheduled, read from /proc/thread-self/schedstat) is reported
// apart from the rest, which is the program's own stall (work or blocking
// on the main thread). Every lateness of kReportMs or more is logged:
//   "Heartbeat: late %lld ms, %lld ms of it waiting for a processor"
// and the longest own stall at the end:
//   "Heartbeat: longest stall %lld ms (late %lld ms in all)".
//
// The watch begins when the event loop runs.
//
// Threads: the main thread (the one that made it).

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>

class CReleaseModeDebug;

class Heartbeat : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 10;
  static constexpr std::int64_t kReportMs = 25;

  explicit Heartbeat(CReleaseModeDebug* log, QObject* parent = nullptr);
  ~Heartbeat() override;

  // The longest own stall and the longest lateness seen so far (ms).
  std::int64_t LongestStallMs() const { return longestStall_; }
  std::int64_t LongestLateMs() const { return longestLate_; }

  // Nanoseconds the calling thread has waited for a processor since it
  // started; -1 where the system does not say.
  static std::int64_t RunQueueWaitNs();

 private:
  void Beat();

  CReleaseModeDebug* log_;
  QTimer timer_;
  QElapsedTimer clock_;
  std::int64_t lastNs_ = 0;
  std::int64_t lastWaitNs_ = 0;
  std::int64_t longestStall_ = 0;
  std::int64_t longestLate_ = 0;
};
