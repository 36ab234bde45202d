/*
 * Keeps delayed tasks in a multimap keyed by process-clock due time. After adds to it and starts
 * the worker thread on first use, Run sleeps until the earliest due time and posts each due task
 * to the dispatcher, and the destructor sets quit_, drops pending tasks and joins.
 */
#include "search/VEXTimer.h"

#include <pthread.h>

#include <chrono>
#include <utility>
#include <vector>

#include "WinCommon/ProcessClock.h"

VEXTimer::VEXTimer(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

VEXTimer::~VEXTimer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    due_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void VEXTimer::After(std::int64_t delayMs, Dispatcher::Task task) {
  if (delayMs <= 0) {
    dispatcher_.Post(std::move(task));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tasks with the same due time keep the order in which they were added.
    due_.emplace(static_cast<std::int64_t>(ProcessClockMs()) + delayMs, std::move(task));
    // Started under the lock, so only one worker thread is ever created.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  changed_.notify_all();
}

void VEXTimer::CancelAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  due_.clear();
}

void VEXTimer::Run() {
  pthread_setname_np(pthread_self(), "qeb-vex-timer");
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const std::int64_t now = static_cast<std::int64_t>(ProcessClockMs());
    const std::int64_t first = due_.begin()->first;
    if (first > now) {
      // After notifies on every add, so a sooner task cuts this wait short and the loop re-reads
      // the earliest due time.
      changed_.wait_for(lock, std::chrono::milliseconds(first - now));
      continue;
    }
    std::vector<Dispatcher::Task> ready;
    while (!due_.empty() && due_.begin()->first <= now) {
      ready.push_back(std::move(due_.begin()->second));
      due_.erase(due_.begin());
    }
    // Posted outside the lock: Post never waits, but keep the rule simple.
    lock.unlock();
    for (Dispatcher::Task& t : ready) dispatcher_.Post(std::move(t));
    lock.lock();
  }
}
