#pragma once
// A plain event loop for the tools and tests: posted functions wait in a
// queue until the owner thread runs them with RunPending, RunFor or
// RunUntil. A poll-based program also watches WakeFd, which becomes
// readable when work is posted.
//
// Threads: Post from any thread; the Run methods and WakeFd's reading from
// the owner thread only (the one that constructed the loop).

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/Dispatcher.h"

class LoopDispatcher : public Dispatcher {
 public:
  LoopDispatcher();
  ~LoopDispatcher() override;

  void Post(Task task) override;

  // Runs what is queued now (not what those functions post); returns how
  // many ran.
  int RunPending();
  // Runs posted functions as they come for timeoutMs milliseconds.
  void RunFor(std::int64_t timeoutMs);
  // Runs posted functions until done() holds (checked after each one and
  // at least every 10 ms) or timeoutMs passed; returns done().
  bool RunUntil(const std::function<bool()>& done, std::int64_t timeoutMs);

  // Readable while work is queued (an eventfd); -1 when none could be made
  // (the loop then works by polling alone).
  int WakeFd() const { return wakeFd_; }

 private:
  // Waits up to timeoutMs for posted work; true when there is some.
  bool WaitForWork(std::int64_t timeoutMs);

  std::mutex mutex_;
  std::deque<Task> queue_;
  int wakeFd_ = -1;
};
