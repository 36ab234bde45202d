#include "document/ui/TransportTexts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "WinCommon/CSTLHelper.h"

std::string TransportTexts::Time(double seconds) {
  const double ms = std::max(seconds, 0.0) * 1000.0;
  // Past what a time can show (a damaged length) it stays at the largest.
  const double whole = std::min(std::trunc((ms + 499.999) / 1000.0), 9999.0 * 3600.0);
  const auto s = static_cast<std::int64_t>(whole);
  if (s >= 3600) {
    return FormatStr("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                     static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  }
  return FormatStr("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

std::string TransportTexts::Position(double position, double duration) {
  const double left = std::max(0.0, std::trunc(duration + 0.499999) - std::trunc(position + 0.499999));
  return Time(position) + " [-" + Time(left) + "]";
}

std::string TransportTexts::WithBlanks(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string TransportTexts::Duration(double duration, std::uint64_t bytes) {
  constexpr std::uint64_t kMB = 1u << 20;
  const auto hundredths = static_cast<int>(static_cast<double>(bytes % kMB) * 100.0 / kMB + 0.499999);
  return FormatStr("%s (%s.%02i MB)", Time(duration).c_str(), WithBlanks(bytes / kMB).c_str(),
                   std::min(hundredths, 99));
}

std::string TransportTexts::Status(bool playing, double speed, int buffering) {
  if (!playing) return {};
  std::string text = speed == 1.0 ? "Playing" : FormatStr("Playing x%3.1f", speed);
  if (buffering == 0) text += " (Buffering)";
  if (buffering > 0) text += FormatStr(" (Buffering %d%%)", buffering);
  return text;
}

int TransportTexts::Buffering(std::uint64_t nowMs, std::uint64_t lastRenderMs, int sourcePercent) {
  if (lastRenderMs != 0 && nowMs < lastRenderMs + kBufferingAfterMs) return -1;
  return sourcePercent < 0 ? -1 : sourcePercent;
}
