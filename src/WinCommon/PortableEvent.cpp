#include "WinCommon/PortableEvent.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

namespace {

using Clock = std::chrono::steady_clock;

// A time-out so long that now + timeout does not fit the clock's range
// (some 292 years) is a wait without limit; counting it would overflow and
// end the wait at once.
bool IsBeyondClock(std::int64_t timeoutMs) {
  const auto room = Clock::time_point::max() - Clock::now();
  return timeoutMs >= std::chrono::duration_cast<std::chrono::milliseconds>(room).count();
}

// One call of AwaitEvents, shared by every event it waits on; it lives
// until the waiter and the last event holding it have let it go.
// Lock order: an event's mutex before a record's mutex, never the reverse.
struct MultiWait {
  std::mutex mutex;
  std::condition_variable condition;
  bool stillWaiting = true;
  bool waitAll = false;
  int remaining = 0;  // wait for all: events still to come
  int index = -1;     // wait for any: the event that came

  bool Done() const { return waitAll ? remaining == 0 : index >= 0; }

  // Called with the record's mutex held, for a live record.
  void Serve(int eventIndex) {
    if (waitAll) {
      if (--remaining == 0) stillWaiting = false;
    } else {
      index = eventIndex;
      stillWaiting = false;
    }
  }
};

struct Registration {
  std::shared_ptr<MultiWait> wait;
  int index;  // position of the event in the waiter's list
};

}  // namespace

class PortableEvent {
 public:
  PortableEvent(bool manualReset, bool initiallySet)
      : autoReset(!manualReset), signalled(initiallySet) {}

  const bool autoReset;
  bool signalled;
  std::condition_variable condition;
  std::mutex mutex;
  std::deque<Registration> waits;  // registered multi-waits, oldest first
};

PortableEvent* MakeEvent(bool manualReset, bool initiallySet) {
  return new (std::nothrow) PortableEvent(manualReset, initiallySet);
}

int SetEvent(PortableEvent* event) {
  if (event == nullptr) return kEventInvalid;
  std::lock_guard<std::mutex> eventLock(event->mutex);
  event->signalled = true;
  if (event->autoReset) {
    // The first live multi-wait takes the signal; dead ones are dropped.
    while (!event->waits.empty()) {
      const Registration registration = std::move(event->waits.front());
      event->waits.pop_front();
      std::lock_guard<std::mutex> waitLock(registration.wait->mutex);
      if (!registration.wait->stillWaiting) continue;
      registration.wait->Serve(registration.index);
      registration.wait->condition.notify_one();
      event->signalled = false;
      return 0;
    }
    event->condition.notify_one();
    return 0;
  }
  for (const Registration& registration : event->waits) {
    std::lock_guard<std::mutex> waitLock(registration.wait->mutex);
    if (!registration.wait->stillWaiting) continue;
    registration.wait->Serve(registration.index);
    registration.wait->condition.notify_one();
  }
  event->waits.clear();
  event->condition.notify_all();
  return 0;
}

int ResetEvent(PortableEvent* event) {
  if (event == nullptr) return kEventInvalid;
  std::lock_guard<std::mutex> eventLock(event->mutex);
  event->signalled = false;
  return 0;
}

int AwaitEvent(PortableEvent* event, std::int64_t timeoutMs) {
  if (event == nullptr || timeoutMs < kWaitForever) return kEventInvalid;
  if (timeoutMs > 0 && IsBeyondClock(timeoutMs)) timeoutMs = kWaitForever;
  std::unique_lock<std::mutex> eventLock(event->mutex, std::defer_lock);
  if (timeoutMs == 0) {
    if (!eventLock.try_lock() || !event->signalled) return kEventTimeout;
  } else {
    eventLock.lock();
    const auto isSet = [event] { return event->signalled; };
    if (timeoutMs == kWaitForever) {
      event->condition.wait(eventLock, isSet);
    } else if (!event->condition.wait_until(
                   eventLock, Clock::now() + std::chrono::milliseconds(timeoutMs), isSet)) {
      return kEventTimeout;
    }
  }
  if (event->autoReset) event->signalled = false;
  return 0;
}

int AwaitEvents(PortableEvent* const* events, int count, bool waitAll, std::int64_t timeoutMs,
                int* index) {
  if (events == nullptr || count <= 0 || timeoutMs < kWaitForever) return kEventInvalid;
  for (int i = 0; i < count; ++i) {
    if (events[i] == nullptr) return kEventInvalid;
  }
  if (timeoutMs > 0 && IsBeyondClock(timeoutMs)) timeoutMs = kWaitForever;
  const Clock::time_point deadline =
      timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::now();

  std::shared_ptr<MultiWait> wait;
  try {
    wait = std::make_shared<MultiWait>();
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  wait->waitAll = waitAll;
  wait->remaining = count;

  // Take what is signalled already and register with the rest. An event set
  // meanwhile serves the record at once, which ends an any-of wait here.
  int registered = 0;
  for (; registered < count; ++registered) {
    PortableEvent* event = events[registered];
    std::lock_guard<std::mutex> eventLock(event->mutex);
    std::lock_guard<std::mutex> waitLock(wait->mutex);
    if (!wait->stillWaiting) break;
    if (event->signalled) {
      if (event->autoReset) event->signalled = false;
      wait->Serve(registered);
    } else {
      event->waits.push_back(Registration{wait, registered});
    }
  }

  bool done;
  {
    std::unique_lock<std::mutex> waitLock(wait->mutex);
    const auto isDone = [&wait] { return wait->Done(); };
    done = isDone();
    if (!done && timeoutMs == kWaitForever) {
      wait->condition.wait(waitLock, isDone);
      done = true;
    } else if (!done && timeoutMs > 0) {
      done = wait->condition.wait_until(waitLock, deadline, isDone);
    }
    wait->stillWaiting = false;
    if (index != nullptr) *index = waitAll ? -1 : wait->index;
  }

  // Withdraw from the events that did not serve us, so that polling waits
  // on events that are never set do not pile up records.
  for (int i = 0; i < registered; ++i) {
    std::lock_guard<std::mutex> eventLock(events[i]->mutex);
    auto& queue = events[i]->waits;
    for (auto it = queue.begin(); it != queue.end();) {
      it = it->wait == wait ? queue.erase(it) : it + 1;
    }
  }
  return done ? 0 : kEventTimeout;
}

int FreeEvent(PortableEvent* event) {
  if (event == nullptr) return kEventInvalid;
  {
    std::lock_guard<std::mutex> eventLock(event->mutex);
    event->waits.clear();
  }
  delete event;
  return 0;
}
