#include "platform/LoopDispatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LoopDispatcher::LoopDispatcher() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LoopDispatcher::~LoopDispatcher() {
  if (wakeFd_ != -1) close(wakeFd_);
}

void LoopDispatcher::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  if (wakeFd_ != -1) {
    const std::uint64_t one = 1;
    // A full counter already wakes the loop: nothing to do on failure.
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  }
}

int LoopDispatcher::RunPending() {
  if (wakeFd_ != -1) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
  }
  std::deque<Task> now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now.swap(queue_);
  }
  int ran = 0;
  for (Task& task : now) {
    if (task) task();
    ++ran;
  }
  return ran;
}

bool LoopDispatcher::WaitForWork(std::int64_t timeoutMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty()) return true;
  }
  if (timeoutMs <= 0) return false;
  if (wakeFd_ != -1) {
    pollfd fd{wakeFd_, POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(timeoutMs, 1 << 30)));
  } else {
    usleep(static_cast<useconds_t>(std::min<std::int64_t>(timeoutMs, 10) * 1000));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return !queue_.empty();
}

void LoopDispatcher::RunFor(std::int64_t timeoutMs) {
  const std::int64_t until = NowMs() + timeoutMs;
  for (std::int64_t left = timeoutMs; left > 0; left = until - NowMs()) {
    if (WaitForWork(left)) RunPending();
  }
  RunPending();
}

bool LoopDispatcher::RunUntil(const std::function<bool()>& done, std::int64_t timeoutMs) {
  const std::int64_t until = NowMs() + timeoutMs;
  while (!done()) {
    const std::int64_t left = until - NowMs();
    if (left <= 0) return done();
    if (WaitForWork(std::min<std::int64_t>(left, 10))) RunPending();
  }
  return true;
}
