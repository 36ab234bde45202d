#pragma once
// Delayed work for the search protocol, which has no run loop of its own:
// After posts a function to the dispatcher once its delay has passed, so it
// runs on the dispatcher's owner thread like the receivers' events. A
// thread of the timer's own waits for the due times (started on first
// use).
//
// Threads: any thread may call After and CancelAll. The destructor stops
// the thread: what is not yet due is dropped, and a function already
// handed to the dispatcher must itself check that its object still lives.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Dispatcher.h"

class VEXTimer {
 public:
  explicit VEXTimer(Dispatcher& dispatcher);
  ~VEXTimer();
  VEXTimer(const VEXTimer&) = delete;
  VEXTimer& operator=(const VEXTimer&) = delete;

  // Posts task after delayMs milliseconds (at once for 0 or less).
  void After(std::int64_t delayMs, Dispatcher::Task task);
  // Drops every function that is not yet due.
  void CancelAll();

 private:
  void Run();

  Dispatcher& dispatcher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::int64_t, Dispatcher::Task> due_;  // by process milliseconds
  std::thread thread_;
  bool quit_ = false;
};
