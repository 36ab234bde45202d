#include "WinCommon/Semaphore.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include "WinCommon/RMDMac.h"

namespace {

void ReportFailure(const char* call, int status) {
  char text[256];
  // The GNU strerror_r answers a pointer that need not be our buffer.
  const char* message = strerror_r(status, text, sizeof text);
  RMDMac::Instance().Printf(0, "!!!Failed %s: %i (%s)", call, status, message);
}

timespec DeadlineAfter(std::int64_t timeoutMs) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>((timeoutMs % 1000) * 1000000);
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace

Semaphore::Semaphore() {
  if (sem_init(&semaphore_, 0, 0) != 0) {
    ReportFailure("semaphore_create", errno);
    return;
  }
  valid_ = true;
}

Semaphore::~Semaphore() {
  Destroy();
}

bool Semaphore::Signal() {
  if (!valid_) {
    ReportFailure("semaphore_signal", EINVAL);
    return false;
  }
  if (sem_post(&semaphore_) != 0) {
    ReportFailure("semaphore_signal", errno);
    return false;
  }
  return true;
}

int Semaphore::SignalRealTime() {
  if (!valid_) return EINVAL;
  return sem_post(&semaphore_) == 0 ? 0 : errno;
}

void Semaphore::ReportSignalFailure(int error) { ReportFailure("semaphore_signal", error); }

Semaphore::WaitResult Semaphore::TimedWait(std::int64_t timeoutMs) {
  if (!valid_ || timeoutMs < -1) {
    ReportFailure("semaphore_timedwait", EINVAL);
    return WaitResult::kFailed;
  }
  const timespec deadline = DeadlineAfter(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    int status;
    if (timeoutMs == 0) {
      status = sem_trywait(&semaphore_);
    } else if (timeoutMs < 0) {
      status = sem_wait(&semaphore_);
    } else {
      // The monotonic clock: a change of the wall clock neither shortens
      // nor stretches the wait.
      status = sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &deadline);
    }
    if (status == 0) return WaitResult::kSignalled;
    const int error = errno;
    if (error == EINTR) continue;  // same deadline
    if (error == ETIMEDOUT || error == EAGAIN) return WaitResult::kTimedOut;
    ReportFailure("semaphore_timedwait", error);
    return WaitResult::kFailed;
  }
}

void Semaphore::Destroy() {
  if (!valid_) return;
  valid_ = false;
  if (sem_destroy(&semaphore_) != 0) ReportFailure("semaphore_destroy", errno);
}
