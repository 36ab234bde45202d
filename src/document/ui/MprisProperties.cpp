/*
 * Pure mappings from a Snapshot of the player to MPRIS values. Changed and Jumped compare two
 * snapshots so that a caller can announce property changes and seeks. They reuse PlaybackStatus,
 * Rate and Microseconds, so differences that vanish in the bus form are not announced.
 */
#include "document/ui/MprisProperties.h"

#include <algorithm>
#include <cmath>

#include "WinCommon/CSTLHelper.h"

std::string MprisProperties::PlaybackStatus(const Snapshot& s) {
  if (s.open && s.playing) return "Playing";
  // Below a millisecond counts as the start.
  if (s.open && s.position >= 0.001) return "Paused";
  return "Stopped";
}

std::int64_t MprisProperties::Microseconds(double seconds) {
  // Non-finite and non-positive seconds become 0. Otherwise the value is rounded to the nearest
  // microsecond, so 1.5 s gives 1500000.
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  return static_cast<std::int64_t>(std::llround(seconds * 1e6));
}

double MprisProperties::Rate(double speed) {
  // A non-finite speed shows as 1.0, and other speeds are clamped, so 5.0 shows as 3.0.
  if (!std::isfinite(speed)) return 1.0;
  return std::clamp(speed, kMinimumRate, kMaximumRate);
}

std::optional<double> MprisProperties::SpeedForRate(double rate) {
  // Zero, negative and non-finite rates give none, and 0.1 is raised to 0.3.
  if (!std::isfinite(rate) || rate <= 0) return std::nullopt;
  return std::clamp(rate, kMinimumRate, kMaximumRate);
}

double MprisProperties::SeekTarget(double position, std::int64_t offsetUs, double duration) {
  // Position 10 s with an offset of -15000000 µs and a 60 s duration gives -5 s, which is clamped
  // to 0. A negative duration clamps the target to 0.
  const double target = position + static_cast<double>(offsetUs) / 1e6;
  return std::clamp(target, 0.0, std::max(duration, 0.0));
}

bool MprisProperties::SetPositionAccepted(const Snapshot& s, std::string_view trackId,
                                          std::int64_t positionUs) {
  // The upper bound is the duration rounded to microseconds, so a position exactly at the end is
  // accepted.
  return s.open && trackId == s.trackId && positionUs >= 0 &&
         positionUs <= Microseconds(s.duration);
}

std::string MprisProperties::TrackId(std::uint64_t n) {
  return FormatStr("/org/falderon/QEBPlayer/Track/%llu", static_cast<unsigned long long>(n));
}

std::string MprisProperties::UrlOf(const std::string& pathOrAddress) {
  // Any text containing a scheme separator counts as an address and is returned unchanged.
  if (pathOrAddress.find("://") != std::string::npos) return pathOrAddress;
  std::string url = "file://";
  for (const unsigned char c : pathOrAddress) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      // Every other byte, UTF-8 bytes included, becomes %XX in upper-case hex; for example, a
      // space becomes %20.
      url += FormatStr("%%%02X", c);
    }
  }
  return url;
}

std::vector<std::string> MprisProperties::Changed(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> names;
  if (PlaybackStatus(before) != PlaybackStatus(after)) names.emplace_back("PlaybackStatus");
  // Rates are compared after clamping, so a change from speed 4.0 to 5.0 (both shown as 3.0) is
  // not announced.
  if (Rate(before.speed) != Rate(after.speed)) names.emplace_back("Rate");
  if (before.volume != after.volume) names.emplace_back("Volume");
  if (before.open != after.open || before.title != after.title || before.url != after.url ||
      before.trackId != after.trackId ||
      Microseconds(before.duration) != Microseconds(after.duration)) {
    names.emplace_back("Metadata");
  }
  // CanPause is announced together with CanPlay, since canPlay alone stands for both.
  if (before.canPlay != after.canPlay) {
    names.emplace_back("CanPlay");
    names.emplace_back("CanPause");
  }
  if (before.canSeek != after.canSeek) names.emplace_back("CanSeek");
  return names;
}

bool MprisProperties::Jumped(const Snapshot& before, const Snapshot& after, double elapsed) {
  // A change of track is never a jump.
  if (before.trackId != after.trackId) return false;
  // Playing at 1.0 from 10 s for 2 s gives an expected 12 s, with slack 0.5 + 2 × 1.0 = 2.5 s. So
  // 15 s counts as a jump and 13 s does not.
  const double expected =
      before.playing ? before.position + std::max(elapsed, 0.0) * before.speed : before.position;
  // Playing may also just have stopped or started in between: allow for
  // the whole interval either way.
  const double slack = kJumpSeconds + std::max(elapsed, 0.0) * std::max(before.speed, after.speed);
  return std::fabs(after.position - expected) > slack;
}
