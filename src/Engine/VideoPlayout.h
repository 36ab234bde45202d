#pragma once
// Plays a recording's video the way the player and its video windows do,
// but without an output and without a clock, so that what the windows would
// show can be had exactly and at once (qebplay frames, tests):
//
// - Start seeks as opening the video windows does: the chosen streams are
//   enabled, the decoder jumps to the time (its reader starts at the key
//   frame before and decodes the pictures up to the time without showing
//   them), the streams forget what they had shown, and the decoder reads
//   ahead until the player's ring (AudioPlayer::kRingFrames) would be full.
// - Step is one beat of the windows' timer: the output takes 20 ms of
//   frames from the ring, the position follows as the player counts it
//   (through the tempo's real speed, and over the areas the decoder jumped
//   when the output reaches them), and the decoder fills the ring again.
// - Fetch asks every enabled stream for its picture at the position, as
//   the timer does.
//
// Threads: one thread does all (it stands for the decoder thread and the
// main thread at once); the decoder must not be playing elsewhere.

#include <cstdint>
#include <vector>

#include "KSFMacCommon/AudioDecoder.h"
#include "KSFMacCommon/PcmFormat.h"
#include "video/RgbPicture.h"

class KSFDecoder;
class KSFFileMac;

class VideoPlayout {
 public:
  // The video windows' timer.
  static constexpr double kTickSeconds = 0.02;

  struct Picture {
    int stream = 0;
    PictureRef picture;
  };

  // The decoder must be open on a recording file of this desktop
  // (KSFFileMac); it is not owned.
  explicit VideoPlayout(KSFDecoder& decoder);

  // Seeks to `seconds` (0 … the duration) with the streams of the mask
  // (bit per stream number) shown, at `speed` (0.3 … 3.0). False when the
  // decoder cannot seek there.
  bool Start(double seconds, std::uint8_t streams, double speed = 1.0);
  // One timer beat. False once everything decoded has been played.
  bool Step();
  // The new pictures at the position, in stream order (a stream with
  // nothing new to show is left out).
  std::vector<Picture> Fetch();
  // The same at another frame: the time a seek asked for, where the
  // position has already moved past an area the audio jumps over.
  std::vector<Picture> FetchAt(std::int64_t frame);

  // The position heard, in source frames and seconds.
  std::int64_t PositionFrame() const;
  double PositionSeconds() const;
  KSFFileMac& File() const { return *file_; }

 private:
  void Fill();

  KSFDecoder& decoder_;
  KSFFileMac* file_;
  PcmBufferList list_;
  std::uint8_t streams_ = 0;
  double rate_ = 0;
  double realSpeed_ = 1.0;
  std::int64_t seekBase_ = 0;
  std::int64_t written_ = 0;   // output frames decoded, counted from seekBase_
  std::int64_t rendered_ = 0;  // output frames taken, counted from seekBase_
  bool ended_ = false;
  std::vector<AudioDecoder::AreaJump> jumps_;
};
