// The synchronisation helpers: process clock, timed mutex, portable events
// and semaphores.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "WinCommon/PortableEvent.h"
#include "WinCommon/ProcessClock.h"
#include "WinCommon/RMDMac.h"
#include "WinCommon/Semaphore.h"
#include "WinCommon/TimedMutex.h"

namespace {

using std::chrono::milliseconds;

void SleepMs(int ms) {
  std::this_thread::sleep_for(milliseconds(ms));
}

// What the process log gained since the object was made.
class ProcessLogTail {
 public:
  ProcessLogTail() : start_(Read().size()) {}
  bool Available() const { return !RMDMac::Instance().LogFilePath().empty(); }
  std::string Text() const { return Read().substr(start_); }

 private:
  static std::string Read() {
    std::ifstream in(RMDMac::Instance().LogFilePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t start_;
};

// Events made for a test and freed at its end.
class Events {
 public:
  Events(int count, bool manualReset, bool initiallySet = false) {
    for (int i = 0; i < count; ++i) events_.push_back(MakeEvent(manualReset, initiallySet));
  }
  ~Events() {
    for (PortableEvent* event : events_) FreeEvent(event);
  }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  PortableEvent* operator[](int i) const { return events_[static_cast<std::size_t>(i)]; }
  PortableEvent* const* Data() const { return events_.data(); }
  int Count() const { return static_cast<int>(events_.size()); }

 private:
  std::vector<PortableEvent*> events_;
};

}  // namespace

// ---- Process clock ----

TEST(ProcessClockTest, CountsWholeMillisecondsMonotonically) {
  const std::uint64_t first = ProcessClockMs();
  SleepMs(25);
  const std::uint64_t second = ProcessClockMs();
  EXPECT_GE(second - first, 25u);
  EXPECT_LT(second - first, 5000u);
  EXPECT_GE(ProcessClockMs(), second);
}

// ---- Timed mutex ----

TEST(TimedMutexTest, RecursiveLockAddsOneHeldInterval) {
  TimedMutex mutex;
  const std::uint64_t before = ProcessClockMs();
  ASSERT_TRUE(mutex.Lock());
  SleepMs(50);
  ASSERT_TRUE(mutex.Lock());
  EXPECT_EQ(mutex.Depth(), 2);
  mutex.Unlock();
  EXPECT_EQ(mutex.Depth(), 1);
  EXPECT_EQ(mutex.HeldTotalMs(), 0);  // only the outermost unlock counts
  mutex.Unlock();
  const std::uint64_t after = ProcessClockMs();
  EXPECT_EQ(mutex.Depth(), 0);
  EXPECT_GE(mutex.HeldTotalMs(), 50);
  EXPECT_LE(mutex.HeldTotalMs(), static_cast<std::int64_t>(after - before));
}

TEST(TimedMutexTest, ExcludesOtherThreadsAndCountsTheirWait) {
  TimedMutex mutex;
  ASSERT_TRUE(mutex.Lock());
  std::atomic<bool> trying{false};
  auto other = std::async(std::launch::async, [&] {
    trying = true;
    const bool locked = mutex.Lock();
    const std::int32_t waited = mutex.WaitTotalMs();
    mutex.Unlock();
    return locked ? waited : -1;
  });
  while (!trying) SleepMs(1);
  EXPECT_EQ(other.wait_for(milliseconds(60)), std::future_status::timeout);
  mutex.Unlock();
  const std::int32_t waited = other.get();
  EXPECT_GE(waited, 59);  // whole milliseconds, so one may be lost
  EXPECT_GE(mutex.HeldTotalMs(), 60);
}

TEST(TimedMutexTest, OtherKindsAreInert) {
  for (const std::int32_t kind : {0, 2, -1}) {
    TimedMutex mutex(kind);
    EXPECT_EQ(mutex.Kind(), kind);
    ASSERT_TRUE(mutex.Lock());
    // No real lock: another thread gets through at once.
    auto other = std::async(std::launch::async, [&mutex] {
      const bool locked = mutex.Lock();
      mutex.Unlock();
      return locked;
    });
    ASSERT_EQ(other.wait_for(milliseconds(2000)), std::future_status::ready) << kind;
    EXPECT_TRUE(other.get());
    SleepMs(5);
    mutex.Unlock();
    EXPECT_EQ(mutex.Depth(), 0);
    EXPECT_EQ(mutex.HeldTotalMs(), 0);
    EXPECT_EQ(mutex.WaitTotalMs(), 0);
  }
}

TEST(TimedMutexTest, GuardUnlocksAtScopeEnd) {
  TimedMutex mutex;
  {
    TimedMutexGuard guard(mutex);
    EXPECT_TRUE(guard.Held());
    EXPECT_EQ(mutex.Depth(), 1);
    TimedMutexGuard inner(mutex);
    EXPECT_EQ(mutex.Depth(), 2);
  }
  EXPECT_EQ(mutex.Depth(), 0);
  auto other = std::async(std::launch::async, [&mutex] {
    TimedMutexGuard guard(mutex);
    return guard.Held();
  });
  ASSERT_EQ(other.wait_for(milliseconds(2000)), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

TEST(TimedMutexTest, FailuresAreWrittenToTheProcessLog) {
  ProcessLogTail tail;
  if (!tail.Available()) GTEST_SKIP() << "the process log is not open";
  {
    TimedMutex mutex;
    mutex.Unlock();  // not the owner: EPERM
  }
  {
    TimedMutex mutex;
    ASSERT_TRUE(mutex.Lock());
    mutex.Destroy();            // still locked: EBUSY
    EXPECT_TRUE(mutex.Lock());  // inert after Destroy
  }
  const std::string text = tail.Text();
  EXPECT_NE(text.find(" !!!Failed pthread_mutex_unlock: " + std::to_string(EPERM) + "\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" !!!Failed pthread_mutex_destroy: " + std::to_string(EBUSY) + "\r\n"),
            std::string::npos)
      << text;
}

// ---- Portable events ----

TEST(PortableEventTest, PollingAnswersAtOnce) {
  struct Case {
    bool manualReset;
    bool initiallySet;
    int firstPoll;
    int secondPoll;
  };
  const Case cases[] = {
      {true, true, 0, 0},
      {false, true, 0, kEventTimeout},
      {true, false, kEventTimeout, kEventTimeout},
      {false, false, kEventTimeout, kEventTimeout},
  };
  for (const Case& c : cases) {
    Events event(1, c.manualReset, c.initiallySet);
    const std::uint64_t start = ProcessClockMs();
    EXPECT_EQ(AwaitEvent(event[0], 0), c.firstPoll) << c.manualReset << c.initiallySet;
    EXPECT_EQ(AwaitEvent(event[0], 0), c.secondPoll) << c.manualReset << c.initiallySet;
    EXPECT_LT(ProcessClockMs() - start, 500u);
  }
}

TEST(PortableEventTest, SetAndResetChangeTheState) {
  Events manual(1, true);
  EXPECT_EQ(SetEvent(manual[0]), 0);
  EXPECT_EQ(AwaitEvent(manual[0], 0), 0);
  EXPECT_EQ(ResetEvent(manual[0]), 0);
  EXPECT_EQ(AwaitEvent(manual[0], 0), kEventTimeout);

  Events automatic(1, false);
  SetEvent(automatic[0]);
  ResetEvent(automatic[0]);
  EXPECT_EQ(AwaitEvent(automatic[0], 0), kEventTimeout);
}

TEST(PortableEventTest, TimedWaitExpiresAfterTheTimeout) {
  Events event(1, false);
  const std::uint64_t start = ProcessClockMs();
  EXPECT_EQ(AwaitEvent(event[0], 60), kEventTimeout);
  EXPECT_GE(ProcessClockMs() - start, 59u);
}

TEST(PortableEventTest, WaitWithoutLimitEndsWhenSet) {
  Events event(1, false);
  auto waiter =
      std::async(std::launch::async, [&event] { return AwaitEvent(event[0], kWaitForever); });
  EXPECT_EQ(waiter.wait_for(milliseconds(50)), std::future_status::timeout);
  SetEvent(event[0]);
  ASSERT_EQ(waiter.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_EQ(AwaitEvent(event[0], 0), kEventTimeout);  // the wait consumed the signal
}

// A time-out too long to count in the clock's units still waits for the
// event, as a wait without limit does, instead of expiring at once.
TEST(PortableEventTest, VeryLongTimeoutsWaitForTheEvent) {
  for (const std::int64_t timeout : {std::int64_t{INT64_MAX}, std::int64_t{INT64_MAX / 1000}}) {
    Events events(2, false);
    auto single = std::async(std::launch::async,
                             [&events, timeout] { return AwaitEvent(events[0], timeout); });
    auto multi = std::async(std::launch::async, [&events, timeout] {
      int index = -2;
      const int result = AwaitEvents(events.Data() + 1, 1, false, timeout, &index);
      return result == 0 ? index : -1 - result;
    });
    EXPECT_EQ(single.wait_for(milliseconds(50)), std::future_status::timeout) << timeout;
    EXPECT_EQ(multi.wait_for(milliseconds(1)), std::future_status::timeout) << timeout;
    SetEvent(events[0]);
    SetEvent(events[1]);
    ASSERT_EQ(single.wait_for(milliseconds(5000)), std::future_status::ready);
    ASSERT_EQ(multi.wait_for(milliseconds(5000)), std::future_status::ready);
    EXPECT_EQ(single.get(), 0) << timeout;
    EXPECT_EQ(multi.get(), 0) << timeout;
  }
}

TEST(PortableEventTest, SettingWakesOneAutoResetWaiterOrAllManualResetWaiters) {
  for (const bool manualReset : {false, true}) {
    Events event(1, manualReset);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
      waiters.emplace_back([&] {
        if (AwaitEvent(event[0], kWaitForever) == 0) ++woken;
      });
    }
    SleepMs(50);  // let both block
    SetEvent(event[0]);
    const int expected = manualReset ? 2 : 1;
    for (int i = 0; i < 200 && woken < expected; ++i) SleepMs(10);
    SleepMs(100);  // a second, wrong wake-up would show by now
    EXPECT_EQ(woken, expected) << "manual reset " << manualReset;
    if (!manualReset) SetEvent(event[0]);  // release the other one
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(woken, 2);
  }
}

TEST(PortableEventTest, AnyOfAnswersTheIndexOfTheSetEvent) {
  struct Case {
    bool manualReset;
    int preset;  // -1: none, set later by another thread
    int later;
  };
  const Case cases[] = {{false, 1, -1}, {true, 2, -1}, {false, -1, 2}, {true, -1, 0}};
  for (const Case& c : cases) {
    Events events(3, c.manualReset);
    if (c.preset >= 0) SetEvent(events[c.preset]);
    std::thread setter;
    if (c.later >= 0) {
      setter = std::thread([&events, &c] {
        SleepMs(40);
        SetEvent(events[c.later]);
      });
    }
    int index = -7;
    EXPECT_EQ(AwaitEvents(events.Data(), events.Count(), false, 5000, &index), 0);
    if (setter.joinable()) setter.join();
    const int expected = c.preset >= 0 ? c.preset : c.later;
    EXPECT_EQ(index, expected);
    // An auto-reset event hands its signal to the wait; a manual one keeps it.
    EXPECT_EQ(AwaitEvent(events[expected], 0), c.manualReset ? 0 : kEventTimeout);
    for (int i = 0; i < events.Count(); ++i) {
      if (i != expected) {
        EXPECT_EQ(AwaitEvent(events[i], 0), kEventTimeout) << i;
      }
    }
  }
}

TEST(PortableEventTest, AllOfWaitsForEveryEvent) {
  Events events(3, false);
  SetEvent(events[0]);
  SetEvent(events[2]);
  int index = 5;
  EXPECT_EQ(AwaitEvents(events.Data(), events.Count(), true, 30, &index), kEventTimeout);

  Events fresh(3, false);
  SetEvent(fresh[1]);
  std::thread setter([&fresh] {
    SleepMs(30);
    SetEvent(fresh[0]);
    SleepMs(30);
    SetEvent(fresh[2]);
  });
  const std::uint64_t start = ProcessClockMs();
  EXPECT_EQ(AwaitEvents(fresh.Data(), fresh.Count(), true, 5000, &index), 0);
  EXPECT_GE(ProcessClockMs() - start, 59u);
  setter.join();
  EXPECT_EQ(index, -1);
  for (int i = 0; i < fresh.Count(); ++i) EXPECT_EQ(AwaitEvent(fresh[i], 0), kEventTimeout) << i;
}

TEST(PortableEventTest, AnExpiredMultiWaitLeavesLaterSignalsAlone) {
  Events events(2, false);
  int index = 0;
  EXPECT_EQ(AwaitEvents(events.Data(), events.Count(), false, 20, &index), kEventTimeout);
  for (int i = 0; i < 1000; ++i) {  // polls must not pile up records either
    EXPECT_EQ(AwaitEvents(events.Data(), events.Count(), false, 0, &index), kEventTimeout);
  }
  SetEvent(events[1]);
  EXPECT_EQ(AwaitEvent(events[1], 0), 0);
}

TEST(PortableEventTest, OneMultiWaitSharedByAutoAndManualEvents) {
  // The record is referenced by both events; the manual one serves it, the
  // auto-reset one still holds it until it is set or freed.
  PortableEvent* automatic = MakeEvent(false, false);
  PortableEvent* manual = MakeEvent(true, false);
  PortableEvent* both[] = {automatic, manual};
  std::promise<int> result;
  std::thread waiter([&] {
    int index = -1;
    AwaitEvents(both, 2, false, kWaitForever, &index);
    result.set_value(index);
  });
  SleepMs(30);
  SetEvent(manual);
  waiter.join();
  EXPECT_EQ(result.get_future().get(), 1);
  SetEvent(automatic);
  EXPECT_EQ(AwaitEvent(automatic, 0), 0);
  EXPECT_EQ(FreeEvent(automatic), 0);
  EXPECT_EQ(FreeEvent(manual), 0);
}

TEST(PortableEventTest, RejectsInvalidArguments) {
  Events events(1, true);
  int index = 0;
  EXPECT_EQ(SetEvent(nullptr), kEventInvalid);
  EXPECT_EQ(AwaitEvent(nullptr, 0), kEventInvalid);
  EXPECT_EQ(AwaitEvent(events[0], -2), kEventInvalid);
  EXPECT_EQ(AwaitEvents(events.Data(), 0, false, 0, &index), kEventInvalid);
  PortableEvent* withNull[] = {events[0], nullptr};
  EXPECT_EQ(AwaitEvents(withNull, 2, false, 0, &index), kEventInvalid);
  EXPECT_EQ(FreeEvent(nullptr), kEventInvalid);
}

// ---- Semaphores ----

TEST(SemaphoreTest, TimedWaitExpiresWithoutASignal) {
  Semaphore semaphore;
  ASSERT_TRUE(semaphore.Valid());
  EXPECT_EQ(semaphore.TimedWait(0), Semaphore::WaitResult::kTimedOut);
  const std::uint64_t start = ProcessClockMs();
  EXPECT_EQ(semaphore.TimedWait(60), Semaphore::WaitResult::kTimedOut);
  EXPECT_GE(ProcessClockMs() - start, 59u);
}

TEST(SemaphoreTest, CountsSignals) {
  Semaphore semaphore;
  EXPECT_TRUE(semaphore.Signal());
  EXPECT_TRUE(semaphore.Signal());
  EXPECT_EQ(semaphore.TimedWait(0), Semaphore::WaitResult::kSignalled);
  EXPECT_EQ(semaphore.TimedWait(2000), Semaphore::WaitResult::kSignalled);
  EXPECT_EQ(semaphore.TimedWait(0), Semaphore::WaitResult::kTimedOut);
}

TEST(SemaphoreTest, ASignalWakesTheWaiter) {
  Semaphore semaphore;
  std::thread signaller([&semaphore] {
    SleepMs(40);
    semaphore.Signal();
  });
  const std::uint64_t start = ProcessClockMs();
  EXPECT_EQ(semaphore.TimedWait(5000), Semaphore::WaitResult::kSignalled);
  EXPECT_LT(ProcessClockMs() - start, 4000u);
  signaller.join();
}

TEST(SemaphoreTest, UseAfterDestroyFailsAndIsLogged) {
  ProcessLogTail tail;
  Semaphore semaphore;
  semaphore.Destroy();
  EXPECT_FALSE(semaphore.Signal());
  EXPECT_EQ(semaphore.TimedWait(10), Semaphore::WaitResult::kFailed);
  if (!tail.Available()) return;
  const std::string text = tail.Text();
  EXPECT_NE(text.find("!!!Failed semaphore_signal: 22 (Invalid argument)\r\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("!!!Failed semaphore_timedwait: 22 (Invalid argument)\r\n"),
            std::string::npos)
      << text;
}
