#include "Engine/VideoPlayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "Engine/AudioPlayer.h"
#include "Engine/KSFDecoder.h"
#include "Engine/KSFFileMac.h"

VideoPlayout::VideoPlayout(KSFDecoder& decoder)
    : decoder_(decoder),
      file_(dynamic_cast<KSFFileMac*>(decoder.RecordingFile())),
      list_(decoder.Format(), AudioPlayer::kStepFrames),
      rate_(decoder.Format().sampleRate) {
  if (file_ == nullptr) throw std::invalid_argument("VideoPlayout: the decoder has no recording");
}

bool VideoPlayout::Start(double seconds, std::uint8_t streams, double speed) {
  streams_ = streams;
  file_->SetEnabledStreams(streams);
  decoder_.SetPlaySpeed(speed);
  const std::int64_t total = decoder_.FrameCount();
  const auto frame = std::clamp<std::int64_t>(std::llround(seconds * rate_), 0, total);
  if (decoder_.JumpToFrame(frame) < 0) return false;
  file_->ResetVideoPictures();
  realSpeed_ = decoder_.GetRealSpeed();
  seekBase_ = written_ = rendered_ = frame;
  ended_ = false;
  jumps_.clear();
  Fill();
  return true;
}

void VideoPlayout::Fill() {
  while (!ended_ && written_ - rendered_ < std::int64_t{AudioPlayer::kRingFrames}) {
    const std::uint32_t n = decoder_.ReadFrames(list_, AudioPlayer::kStepFrames);
    if (n == 0) ended_ = true;
    written_ += n;
    AudioDecoder::AreaJump jump;
    while (decoder_.TakeAreaJump(&jump)) jumps_.push_back(jump);
  }
}

bool VideoPlayout::Step() {
  const auto tick = static_cast<std::int64_t>(std::llround(rate_ * kTickSeconds));
  const std::int64_t take = std::min(tick, written_ - rendered_);
  if (take <= 0 && ended_) return false;
  rendered_ += take;
  Fill();
  return true;
}

std::int64_t VideoPlayout::PositionFrame() const {
  const std::int64_t total = decoder_.FrameCount();
  const std::int64_t played =
      AudioPlayer::PositionFromCounters(seekBase_, rendered_, realSpeed_, INT64_MAX);
  return std::clamp<std::int64_t>(AudioPlayer::PositionAfterJumps(played, jumps_), 0,
                                  std::max<std::int64_t>(total, 0));
}

double VideoPlayout::PositionSeconds() const {
  return rate_ > 0 ? static_cast<double>(PositionFrame()) / rate_ : 0.0;
}

std::vector<VideoPlayout::Picture> VideoPlayout::Fetch() {
  return FetchAt(PositionFrame());
}

std::vector<VideoPlayout::Picture> VideoPlayout::FetchAt(std::int64_t position) {
  std::vector<Picture> pictures;
  for (int stream = 0; stream < KSFFile::kMaxVideoStreams; ++stream) {
    if (((streams_ >> stream) & 1u) == 0) continue;
    if (PictureRef picture = file_->VideoPicture(stream, position)) {
      pictures.push_back({stream, std::move(picture)});
    }
  }
  return pictures;
}
