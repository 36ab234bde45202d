#include "WinCommon/TimedMutex.h"

#include <cerrno>

#include "WinCommon/ProcessClock.h"
#include "WinCommon/RMDMac.h"

namespace {

// The logger's own lock is a TimedMutex: if it fails, the report would lock
// it again and fail again without end. One report per thread at a time.
thread_local bool tReporting = false;

void ReportFailure(const char* call, int status) {
  if (tReporting) return;
  tReporting = true;
  RMDMac::Instance().Printf(0, "!!!Failed %s: %i", call, status);
  tReporting = false;
}

}  // namespace

TimedMutex::TimedMutex(std::int32_t kind) {
  Init(kind);
}

TimedMutex::~TimedMutex() {
  Destroy();
}

void TimedMutex::Init(std::int32_t kind) {
  Destroy();
  kind_ = kind;
  created_ = ProcessClockMs();
  depth_ = 0;
  outerStart_ = 0;
  heldTotal_ = 0;
  waitTotal_ = 0;
  usable_ = false;
  if (kind_ != kReal) return;

  pthread_mutexattr_t attr;
  int status = pthread_mutexattr_init(&attr);
  if (status != 0) {
    ReportFailure("pthread_mutexattr_init", status);
    return;
  }
  status = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (status != 0) {
    ReportFailure("pthread_mutexattr_settype", status);
  } else {
    status = pthread_mutex_init(&mutex_, &attr);
    if (status != 0) {
      ReportFailure("pthread_mutex_init", status);
    } else {
      usable_ = true;
    }
  }
  pthread_mutexattr_destroy(&attr);
}

bool TimedMutex::Lock() {
  if (kind_ != kReal) return true;
  if (!usable_) {
    // The mutex was never created: locking it would be undefined.
    ReportFailure("pthread_mutex_lock", EINVAL);
    return false;
  }
  const std::uint64_t before = ProcessClockMs();
  const int status = pthread_mutex_lock(&mutex_);
  if (status != 0) {
    ReportFailure("pthread_mutex_lock", status);
    return false;
  }
  const std::uint64_t now = ProcessClockMs();
  // 32-bit statistics wrap (in unsigned arithmetic) rather than overflow.
  waitTotal_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(waitTotal_) +
                                         static_cast<std::uint32_t>(now - before));
  if (++depth_ == 1) outerStart_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(now));
  return true;
}

void TimedMutex::Unlock() {
  if (kind_ != kReal) return;
  if (!usable_) {
    ReportFailure("pthread_mutex_unlock", EINVAL);
    return;
  }
  if (--depth_ == 0) {
    const auto now = static_cast<std::uint32_t>(ProcessClockMs());
    heldTotal_ += static_cast<std::int32_t>(now - static_cast<std::uint32_t>(outerStart_));
  }
  const int status = pthread_mutex_unlock(&mutex_);
  if (status != 0) ReportFailure("pthread_mutex_unlock", status);
}

void TimedMutex::Destroy() {
  const bool real = kind_ == kReal && usable_;
  // Inert from here on, so that a report written through a logger that
  // uses this very mutex does not lock it while it goes away.
  kind_ = kInert;
  usable_ = false;
  if (!real) return;
  const int status = pthread_mutex_destroy(&mutex_);
  if (status != 0) ReportFailure("pthread_mutex_destroy", status);
}
