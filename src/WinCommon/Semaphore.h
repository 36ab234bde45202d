#pragma once
// A counting semaphore, the playback engine's wake-up: the decoder thread
// waits on it with a time-out and the render side signals it. The count
// starts at 0. Failures of the underlying calls are logged to the process
// log ("!!!Failed semaphore_create: %i (%s)" and likewise for signal,
// timedwait and destroy, with the status and its text) and are never fatal;
// a time-out is not a failure.
//
// Threads: Signal and TimedWait from any thread; construction and Destroy
// while no other thread uses the object.

#include <semaphore.h>

#include <cstdint>

class Semaphore {
 public:
  enum class WaitResult { kSignalled, kTimedOut, kFailed };

  Semaphore();
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // False when creation failed (then Signal and TimedWait fail too).
  bool Valid() const { return valid_; }

  // Adds one to the count, waking one waiter. False on failure (logged).
  bool Signal();
  // The same for a real-time thread: never logs, never allocates, never
  // blocks. Returns 0 or the error number, which the caller hands to a
  // thread that may log (ReportSignalFailure).
  int SignalRealTime();
  // Logs a failure SignalRealTime returned, as Signal would have.
  static void ReportSignalFailure(int error);
  // Takes one from the count, waiting up to timeoutMs milliseconds for it
  // (0 does not block, -1 waits without limit).
  WaitResult TimedWait(std::int64_t timeoutMs);
  // Releases the semaphore; called by the destructor.
  void Destroy();

 private:
  sem_t semaphore_{};
  bool valid_ = false;
};
