#pragma once
// What the player shows desktop media controls (MPRIS 2, the
// org.mpris.MediaPlayer2.Player interface), decided without a bus: the
// playback status, positions in microseconds, the rate as the speed, the
// track's metadata, which property changes to announce, and how the
// controls' seek requests map onto the transport.
//
// The transport has no pause of its own: a stopped transport keeps its
// place. The status is "Playing" while playing, "Paused" when stopped at a
// place after the start, and "Stopped" at the start or without a
// recording; the controls' Stop therefore also returns to the start.
//
// Units: seconds in the document, microseconds (64-bit) on the bus; the
// rate is the speed factor, 0.3 ... 3.0.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MprisProperties {
 public:
  static constexpr double kMinimumRate = 0.3;
  static constexpr double kMaximumRate = 3.0;
  static constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
  // A position further than this from where playback would have got to
  // counts as a jump (announced with the Seeked signal).
  static constexpr double kJumpSeconds = 0.5;

  // What the controls see at one moment.
  struct Snapshot {
    bool open = false;
    bool playing = false;
    double position = 0;  // seconds
    double duration = 0;  // seconds
    double speed = 1.0;
    double volume = 1.0;  // 0 ... 1
    std::string title;
    std::string url;
    std::string trackId;  // an object path
    bool canPlay = false;
    bool canSeek = false;
  };

  static std::string PlaybackStatus(const Snapshot& s);
  static std::int64_t Microseconds(double seconds);
  // The rate shown for a speed (held within the allowed range).
  static double Rate(double speed);
  // A rate the controls set: the speed to play at, or none for a rate
  // that means "pause" (0) or that cannot be a speed (NaN, infinite,
  // negative). A rate out of range is brought into it.
  static std::optional<double> SpeedForRate(double rate);
  // Where a relative seek of offsetUs from position goes: within 0 ...
  // duration.
  static double SeekTarget(double position, std::int64_t offsetUs, double duration);
  // Whether a SetPosition for trackId at positionUs is to be followed:
  // the current track, and a position within 0 ... its length.
  static bool SetPositionAccepted(const Snapshot& s, std::string_view trackId,
                                  std::int64_t positionUs);
  // The object path naming the n-th recording opened in this run.
  static std::string TrackId(std::uint64_t n);
  // A local path as a file: URI (bytes outside the unreserved set and "/"
  // percent-encoded); an address is returned as it is.
  static std::string UrlOf(const std::string& pathOrAddress);

  // The properties of the Player interface whose values differ between
  // two snapshots, by their bus names ("PlaybackStatus", "Rate",
  // "Volume", "Metadata", "CanPlay", "CanPause", "CanSeek"); Position is
  // never announced.
  static std::vector<std::string> Changed(const Snapshot& before, const Snapshot& after);
  // Whether the position moved other than by playing: a seek, an area
  // jumped over. elapsed: seconds between the two snapshots.
  static bool Jumped(const Snapshot& before, const Snapshot& after, double elapsed);
};
