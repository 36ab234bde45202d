#pragma once
// A recursive mutex that keeps timing statistics and logs every failure of
// the underlying pthread calls to the process log instead of raising, plus a
// scoped guard for it. All locks of the engine are of this kind and are held
// only for short copies.
//
// Kind 1 (kReal) holds a real recursive mutex; any other kind makes the
// object inert: Lock answers true and Lock/Unlock do nothing at all.
//
// Threads: Lock and Unlock from any thread (Unlock only by the owner).
// Init and Destroy while no other thread uses the object. The statistics
// are updated only under the lock; read them under the lock, or when no
// other thread uses the mutex. All times are milliseconds of ProcessClockMs.

#include <pthread.h>

#include <cstdint>

class TimedMutex {
 public:
  static constexpr std::int32_t kReal = 1;
  static constexpr std::int32_t kInert = 0;

  explicit TimedMutex(std::int32_t kind = kReal);
  ~TimedMutex();
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  // Records the creation time, zeroes the statistics and, for kind 1,
  // creates the recursive mutex. An earlier real mutex is destroyed first.
  // Failures log "!!!Failed pthread_mutexattr_settype: %d" or
  // "!!!Failed pthread_mutex_init: %d"; after one, Lock fails.
  void Init(std::int32_t kind);

  // Blocks until the calling thread owns the mutex. False (and the line
  // "!!!Failed pthread_mutex_lock: %i") when the lock failed.
  bool Lock();
  // Gives one level of ownership back; a failure logs
  // "!!!Failed pthread_mutex_unlock: %i".
  void Unlock();
  // Destroys a real mutex (a failure logs "!!!Failed pthread_mutex_destroy: %i");
  // the object is inert afterwards. Called by the destructor.
  void Destroy();

  std::int32_t Kind() const { return kind_; }
  std::uint64_t CreatedMs() const { return created_; }
  // Recursion depth of the current owner (0 when free).
  std::int32_t Depth() const { return depth_; }
  // Clock value (low 32 bits) when the outermost lock was taken.
  std::int32_t OuterStartMs() const { return outerStart_; }
  // Summed time between each outermost Lock and its matching Unlock.
  std::int64_t HeldTotalMs() const { return heldTotal_; }
  // Summed time spent waiting in Lock.
  std::int32_t WaitTotalMs() const { return waitTotal_; }

 private:
  std::int32_t kind_ = kInert;
  pthread_mutex_t mutex_{};
  std::uint64_t created_ = 0;
  std::int32_t depth_ = 0;
  std::int32_t outerStart_ = 0;
  std::int64_t heldTotal_ = 0;
  std::int32_t waitTotal_ = 0;
  bool usable_ = false;  // kind 1 and the mutex was created
};

// Locks at construction; unlocks at destruction only if the lock succeeded.
// Lives on one thread's stack.
class TimedMutexGuard {
 public:
  explicit TimedMutexGuard(TimedMutex& mutex) : mutex_(mutex), held_(mutex.Lock()) {}
  ~TimedMutexGuard() {
    if (held_) {
      mutex_.Unlock();
      held_ = false;
    }
  }
  TimedMutexGuard(const TimedMutexGuard&) = delete;
  TimedMutexGuard& operator=(const TimedMutexGuard&) = delete;

  // The result of the lock taken at construction.
  bool Held() const { return held_; }

 private:
  TimedMutex& mutex_;
  bool held_;
};
