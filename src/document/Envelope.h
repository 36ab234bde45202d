#pragma once
// The loudness envelope of a recording as the timeline strip draws it: the
// recording cut into buckets of kBucketMs, each with the loudness of what
// playback hears there (the mix of every channel at its recorded level, in
// steps of the dB scale below) and the channel that was loudest in it (the
// speaker whose turn it is). A bucket that was not heard (a sealed or
// skipped stretch) or not decoded yet is unknown.
//
// It also has its file form for the cache (Serialize / Parse): a header
// with the recording's identity and the digest of the stretches left out,
// the buckets, and a checksum over all of it; anything that does not match
// exactly is refused, so a damaged or foreign file is never shown.
//
// Units: frames are source sample frames at the recording's rate; levels
// are 0 ... kMaxLevel for kFloorDb ... 0 dBFS of the bucket's RMS.
// Threads: a plain value; the builder fills its own copy and hands out
// copies under its lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Envelope {
 public:
  static constexpr int kBucketMs = 50;
  static constexpr std::uint8_t kUnknown = 255;
  static constexpr std::uint8_t kMaxLevel = 254;
  static constexpr std::uint8_t kNoSpeaker = 255;
  static constexpr double kFloorDb = -72.0;
  // Bumped whenever what a bucket means or the file form changes.
  static constexpr std::uint32_t kFormatVersion = 1;

  Envelope() = default;
  // Every bucket unknown. rate in Hz (> 0), totalFrames >= 0.
  Envelope(std::int64_t totalFrames, std::int32_t rate);

  std::int64_t TotalFrames() const { return totalFrames_; }
  std::int32_t Rate() const { return rate_; }
  std::int32_t BucketFrames() const { return bucketFrames_; }
  std::size_t BucketCount() const { return levels_.size(); }
  double Duration() const { return rate_ > 0 ? static_cast<double>(totalFrames_) / rate_ : 0.0; }

  std::uint8_t Level(std::size_t bucket) const { return levels_[bucket]; }
  std::uint8_t Speaker(std::size_t bucket) const { return speakers_[bucket]; }
  void Set(std::size_t bucket, std::uint8_t level, std::uint8_t speaker);
  // The bucket of a source frame (clamped to the last one).
  std::size_t BucketOf(std::int64_t frame) const;

  // Frames decoded so far from the start (the progress of a build); equal
  // to TotalFrames once complete.
  std::int64_t DoneFrames() const { return doneFrames_; }
  void SetDoneFrames(std::int64_t frames) { doneFrames_ = frames; }
  bool Complete() const { return totalFrames_ > 0 && doneFrames_ >= totalFrames_; }

  // What a stretch [from, to) seconds shows: the loudest known bucket in it
  // and that bucket's speaker; known false when no bucket of it is known.
  struct Span {
    bool known = false;
    std::uint8_t level = 0;
    std::uint8_t speaker = kNoSpeaker;
  };
  Span Range(double from, double to) const;

  // The level of an RMS value (0 ... 1 full scale).
  static std::uint8_t LevelOfRms(double rms);
  static double DbOfLevel(std::uint8_t level);

  // The cache file: identity and areas digest are 32 bytes each (any bytes).
  std::string Serialize(std::string_view identity, std::string_view areas) const;
  // Nullopt for anything but a whole, undamaged file of this format for the
  // same identity and areas.
  static std::optional<Envelope> Parse(std::string_view bytes, std::string_view identity,
                                       std::string_view areas);

  bool operator==(const Envelope&) const = default;

 private:
  std::int64_t totalFrames_ = 0;
  std::int32_t rate_ = 0;
  std::int32_t bucketFrames_ = 0;
  std::int64_t doneFrames_ = 0;
  std::vector<std::uint8_t> levels_;
  std::vector<std::uint8_t> speakers_;
};
