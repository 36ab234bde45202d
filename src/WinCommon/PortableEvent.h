#pragma once
// Portable events in the manner of the classic manual- and auto-reset
// events: a signalled flag that threads wait for, alone or several at once.
//
// - A manual-reset event stays signalled until ResetEvent and releases every
//   waiter; an auto-reset event releases exactly one waiter per SetEvent and
//   is unsignalled again afterwards.
// - AwaitEvents waits for any one of several events (and reports which) or
//   for all of them. For auto-reset events the signals are taken one event
//   at a time as they arrive, so a wait for all that times out may already
//   have consumed some of them.
//
// Time-outs are in milliseconds: 0 polls without blocking, kWaitForever
// (-1) waits without limit, anything else waits until now + timeout on the
// monotonic clock (a time-out beyond the clock's range waits without limit).
//
// Threads: any thread may set, reset and wait. MakeEvent's result is owned
// by the caller, who frees it with FreeEvent once no thread waits on it.

#include <cerrno>
#include <cstdint>

class PortableEvent;

inline constexpr std::int64_t kWaitForever = -1;
// What the waits answer when the time-out expired before the event came
// (also for a poll that found the event unsignalled or busy).
inline constexpr int kEventTimeout = ETIMEDOUT;
// Invalid arguments (no event, no events, a negative time-out other than -1).
inline constexpr int kEventInvalid = EINVAL;

// A new event; null only when out of memory.
PortableEvent* MakeEvent(bool manualReset, bool initiallySet);
// Signals the event (see above). Answers 0, or kEventInvalid for null.
int SetEvent(PortableEvent* event);
// Makes the event unsignalled. Answers 0, or kEventInvalid for null.
int ResetEvent(PortableEvent* event);
// Waits until the event is signalled; a successful wait on an auto-reset
// event consumes the signal. Answers 0, kEventTimeout or kEventInvalid.
int AwaitEvent(PortableEvent* event, std::int64_t timeoutMs);
// Waits for any of count events (waitAll false; *index receives the position
// of the event that ended the wait) or for all of them (waitAll true; *index
// receives -1). index may be null. Answers 0, kEventTimeout or kEventInvalid.
int AwaitEvents(PortableEvent* const* events, int count, bool waitAll, std::int64_t timeoutMs,
                int* index);
// Releases the event's pending wait records and the event itself.
// Answers 0, or kEventInvalid for null.
int FreeEvent(PortableEvent* event);
