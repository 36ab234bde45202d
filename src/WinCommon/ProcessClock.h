#pragma once
// The process-wide millisecond clock shared by the timed mutex, the events
// and the playback engine. It is monotonic (never jumps with the wall clock)
// and its zero is the moment of its first use in the process.
// Any thread may call it.

#include <cstdint>

// Whole milliseconds since the first call in this process (truncated).
std::uint64_t ProcessClockMs();
