#include "WinCommon/ProcessClock.h"

#include <time.h>

namespace {

std::uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

std::uint64_t ProcessClockMs() {
  // Function-local static: the base is taken once, thread-safely, at first use.
  static const std::uint64_t base = MonotonicNs();
  return (MonotonicNs() - base) / 1000000u;
}
