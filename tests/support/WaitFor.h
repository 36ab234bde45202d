#pragma once
// Waits for a condition that another thread makes true, polling every 5 ms:
// true as soon as it holds, false when it still does not after timeoutMs.
// Tests of threads check what happened, with a generous time limit, never
// how fast.

#include <chrono>
#include <functional>
#include <thread>

inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
