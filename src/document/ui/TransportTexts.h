#pragma once
// The texts of the transport as every front end shows them: times laid out
// as hours:minutes:seconds with leading zero fields dropped (at least
// minutes and two-digit seconds: 0:05, 12:05, 1:02:00), the position with
// the time left, the duration with the file's size, and the state.
//
// Pure functions; any thread.

#include <cstdint>
#include <string>

class TransportTexts {
 public:
  // seconds brought to whole seconds (milliseconds + 499.999, truncated).
  static std::string Time(double seconds);
  // "%s [-%s]": the position and what is left, max(0, trunc(duration +
  // 0.499999) − trunc(position + 0.499999)).
  static std::string Position(double position, double duration);
  // "%s (%s.%02i MB)": the duration and the size in megabytes (2^20
  // bytes), its integer part with a blank between groups of three digits.
  static std::string Duration(double duration, std::uint64_t bytes);
  // 1234567 -> "1 234 567".
  static std::string WithBlanks(std::uint64_t value);
  // "Playing" at normal speed, "Playing x%3.1f" otherwise; empty when
  // stopped. buffering: -1 none, 0 buffering, above 0 the percentage
  // (" (Buffering)", " (Buffering %d%%)" follow).
  static std::string Status(bool playing, double speed, int buffering = -1);
  // Output that took frames this recently is not buffering.
  static constexpr std::uint64_t kBufferingAfterMs = 500;
  // The buffering figure Status shows for a remote recording: -1 while the
  // output took frames less than kBufferingAfterMs ago (or never started
  // taking them: lastRenderMs 0 counts as long ago), else the byte
  // source's percentage (-1 when it does not buffer). Milliseconds of one
  // clock.
  static int Buffering(std::uint64_t nowMs, std::uint64_t lastRenderMs, int sourcePercent);
};
