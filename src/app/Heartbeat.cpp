/*
 * Measures how late a precise timer fires on the main thread and splits that lateness into
 * run-queue wait and the thread's own time. The constructor arms the timer, but the clock starts
 * only on the first event-loop pass; Beat compares each firing with the one before and keeps the
 * longest values, which the destructor logs.
 */
#include "app/Heartbeat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "WinCommon/CReleaseModeDebug.h"

Heartbeat::Heartbeat(CReleaseModeDebug* log, QObject* parent)
    : QObject(parent), log_(log != nullptr ? log : &CReleaseModeDebug::Silent()) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &Heartbeat::Beat);
  // The watch starts with the event loop: what runs before it is the
  // program's start, not a stall of a running window.
  QTimer::singleShot(0, this, [this] {
    clock_.start();
    lastNs_ = clock_.nsecsElapsed();
    lastWaitNs_ = RunQueueWaitNs();
    timer_.start();
  });
}

Heartbeat::~Heartbeat() {
  log_->Printf(0, "Heartbeat: longest stall %lld ms (late %lld ms in all)",
               static_cast<long long>(longestStall_), static_cast<long long>(longestLate_));
}

std::int64_t Heartbeat::RunQueueWaitNs() {
  // "run time, run-queue wait time, time slices", all in nanoseconds.
  const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  unsigned long long run = 0, wait = 0;
  if (std::sscanf(text, "%llu %llu", &run, &wait) != 2) return -1;
  return static_cast<std::int64_t>(wait);
}

void Heartbeat::Beat() {
  const std::int64_t now = clock_.nsecsElapsed();
  const std::int64_t wait = RunQueueWaitNs();
  // Example: 48 ms since the last beat is 38 ms late; if the run-queue wait grew by 30 ms, the own
  // stall is 8 ms, and 38 reaches kReportMs, so it is logged. Truncation makes a 10.9 ms gap 0 ms
  // late.
  const std::int64_t lateMs = (now - lastNs_) / 1000000 - kIntervalMs;
  // When either reading is -1, none of the lateness counts as waiting.
  const std::int64_t waitedMs = wait >= 0 && lastWaitNs_ >= 0 ? (wait - lastWaitNs_) / 1000000 : 0;
  lastNs_ = now;
  lastWaitNs_ = wait;
  if (lateMs <= 0) return;
  const std::int64_t stall = std::max<std::int64_t>(0, lateMs - waitedMs);
  longestLate_ = std::max(longestLate_, lateMs);
  longestStall_ = std::max(longestStall_, stall);
  if (lateMs >= kReportMs) {
    log_->Printf(0, "Heartbeat: late %lld ms, %lld ms of it waiting for a processor",
                 static_cast<long long>(lateMs), static_cast<long long>(waitedMs));
  }
}
