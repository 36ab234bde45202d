#include "Engine/KSFDecoder.h"

#include <speex/speex.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Engine/KSFFileMac.h"
#include "Engine/SoundSpeech.h"
#include "Engine/SoundSpeed.h"
#include "Engine/SoundTone.h"
#include "KSFCore/io/DataSource.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/CSTLHelper.h"

namespace {

// Speex decodes to the 16-bit range; this maps it onto [-1, +1].
constexpr float kScale = 3.0518044e-05f;
constexpr float kOffset = 1.5259022e-05f;
// Values the mix handles side by side (two SSE vectors, one AVX vector).
constexpr std::size_t kLanes = 8;

SoundSettings AllOff() {
  SoundSettings s;
  s.UseAGC = s.UseNoise = s.UseVADforAGC = s.UseTone = s.UseLimiter = false;
  s.NoiseLevel = 0;
  s.ToneDB = 0;
  return s;
}

}  // namespace

KSFDecoder::KSFDecoder(std::unique_ptr<DataSource> source, CReleaseModeDebug* logger,
                       AppIdentity identity)
    : AudioDecoder(std::move(source)),
      logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()),
      identity_(std::move(identity)),
      chain_(std::make_unique<SoundChain>()),
      settings_(AllOff()) {
  gains_.fill(1.0f);
}

KSFDecoder::~KSFDecoder() { FullReset(); }

void KSFDecoder::ResetKeepingFile() {
  decodingStarted_ = false;
  packetsToSkip_ = samplesToSkip_ = 0;
  if (file_) file_->Speex().Release();
  packet_.clear();
  packet_.shrink_to_fit();
  firstFrameMark_ = 0;
  pending_ = 0;
  levelClock_ = 0;
}

void KSFDecoder::FullReset() {
  ResetKeepingFile();
  file_.reset();
  chain_->Clear();
  limiter_.reset();
  endReached_ = false;
}

bool KSFDecoder::SetUpSpeex(bool createDecoders) {
  COneErrInfo rec(logger_);
  const auto& loaded = file_->LoadedFormat();
  const int channels = std::popcount(file_->ChannelMask() | file_->PlayableMask());
  if (!file_->Speex().SetUp(loaded.record.data(), loaded.recordSize, channels, createDecoders,
                            rec)) {
    logger_->Output(0, rec.GetText().c_str());
    return false;
  }
  logger_->Output(0, file_->Speex().Description().c_str());
  return true;
}

bool KSFDecoder::OpenDecoder(COneErrInfo* err) {
  FullReset();
  COneErrInfo rec(logger_);
  auto file = std::make_unique<KSFFileMac>(logger_, identity_);
  file->SetReadOnly(readOnlyFile_);
  if (Source() == nullptr || !file->AnalyzeSource(Source(), &rec)) {
    if (Source() == nullptr) rec.SetErr("KDECNOSOURCE001", 0, KSFFile::kTextInvalid, nullptr);
    return COneErrInfo::Finish(err, rec);
  }
  file_ = std::move(file);
  const SpeexInfo& speex = file_->Speex();
  const double rate = speex.OutputRate();
  format_ = PcmFormat::Float32(rate, static_cast<std::uint32_t>(speex.OutputChannels()));
  layout_ = {};
  layout_.layoutTag = speex.OutputChannels() == 1 ? ChannelLayout::kMono : ChannelLayout::kStereo;
  sourceFormat_ = {};
  sourceFormat_.sampleRate = rate;
  sourceFormat_.formatCode = PcmFormat::kSpeexInContainer;
  sourceFormat_.channelsPerFrame = static_cast<std::uint32_t>(speex.OutputChannels());
  // Within 64 bits: the file refuses durations past KSFFile::kMaxDurationSeconds
  // and Speex rates are at most 192 kHz.
  totalFrames_ = static_cast<std::int64_t>(rate * file_->Duration() + 0.499999);
  currentFrame_ = 0;
  output_ = std::make_unique<PcmBufferList>(
      format_, static_cast<std::uint32_t>(speex.FramesPerPacket()) * kOutputPackets);

  // Channel index k takes the gain of the lowest mask bit at or above k.
  // The playable mask is the one that counts: with the recording's own mask
  // alone, remote-conference participants (whose channels lie beyond it)
  // would get gain 0 and never be heard.
  const std::uint32_t mask = file_->PlayableMask();
  for (int k = 0; k < kMaxChannels; ++k) {
    const std::uint32_t above = k < 32 ? mask & (~0u << k) : 0;
    gainIndex_[static_cast<std::size_t>(k)] = above != 0 ? std::countr_zero(above) : -1;
  }
  const std::size_t block = speex.SamplesPerPacket();
  for (auto& buffer : channelBuffers_) buffer.assign(block, 0.0f);
  chain_ = std::make_unique<SoundChain>(static_cast<std::int32_t>(block) * speex.OutputChannels());
  return true;
}

bool KSFDecoder::CloseDecoder() {
  FullReset();
  output_.reset();
  format_ = {};
  return true;
}

std::string KSFDecoder::CreateSourceFormatDescription() const {
  if (!file_) return {};
  const SpeexInfo& speex = file_->Speex();
  const std::uint32_t kbit = (file_->Fields().avgBytesPerSec & 0x1FFFFFFFu) / 125;
  const int channels = speex.HeaderChannels();
  const std::string layout = channels == 1   ? "Mono"
                             : channels == 2 ? "Stereo"
                                             : FormatStr("%u channels", static_cast<unsigned>(channels));
  return FormatStr("Speex; %u kbit/s, %u Hz, %s", kbit, static_cast<unsigned>(speex.HeaderRate()),
                   layout.c_str());
}

std::uint32_t KSFDecoder::ReadFrames(PcmBufferList& list, std::uint32_t frames) {
  list.ClearSizes();
  if (!file_ || !output_ || list.Count() == 0) return 0;
  const std::uint32_t bytesPerFrame = format_.bytesPerFrame;
  const std::uint32_t room = list.CapacityBytes() / bytesPerFrame;
  frames = std::min(frames, room);
  PcmBuffer& dest = list[0];
  float* pendingData = (*output_)[0].data;
  std::uint32_t delivered = 0;
  bool ended = false;
  for (;;) {
    const bool hadPending = pending_ > 0;
    if (pending_ > 0) {
      const auto m = std::min<std::uint32_t>(static_cast<std::uint32_t>(pending_), frames - delivered);
      std::memcpy(dest.data + delivered * format_.channelsPerFrame, pendingData,
                  m * bytesPerFrame);
      dest.dataSize += m * bytesPerFrame;
      pending_ -= static_cast<std::int32_t>(m);
      if (pending_ > 0) {
        std::memmove(pendingData, pendingData + m * format_.channelsPerFrame,
                     static_cast<std::size_t>(pending_) * bytesPerFrame);
      }
      delivered += m;
    }
    if (delivered == frames) break;
    if (!DecodePacket()) {
      ended = !hadPending;
      break;
    }
  }
  if (currentFrame_ == firstFrameMark_ && delivered > 0) logger_->Output(0, "First frame decoded");
  // At the end of data the position is the end, also when this call still
  // delivered the last frames (adding them to it would pass the end).
  currentFrame_ = ended ? totalFrames_ : currentFrame_ + delivered;
  return delivered;
}

bool KSFDecoder::SkipProtectedArea() {
  // Most recordings have no area at all: spare the look-ups (and the
  // position queries they make) for every packet.
  const PlaybackPlan& plan = file_->ReaderPlan();
  if (plan.sealAreas().empty() && plan.redactionAreas().empty()) return false;
  std::uint64_t sealAt = 0, sealEnd = 0, redAt = 0, redEnd = 0;
  double sealTime = 0, sealEndTime = 0, redTime = 0, redEndTime = 0;
  const bool seal = file_->SkipSealArea(&sealAt, &sealTime, &sealEnd, &sealEndTime);
  const bool redaction = file_->RedactionAt(&redAt, &redTime, &redEnd, &redEndTime);
  if (!seal && !redaction) return false;
  const bool takeSeal =
      seal && (!redaction || sealAt < redAt || (sealAt == redAt && sealEnd >= redEnd));
  const double from = takeSeal ? sealTime : redTime;
  const double to = takeSeal ? sealEndTime : redEndTime;
  file_->SeekData(takeSeal ? sealEnd : redEnd);
  // The decoded stream goes on seamlessly; the player moves the position
  // over the area when the output gets here.
  const auto toFrame = static_cast<std::int64_t>(to * format_.sampleRate + 0.5);
  // Pictures after the area carry the times the position will have there
  // (not times that lag behind by the area's length), and are decoded from
  // the next key frame on (not on top of the pictures before the area).
  file_->ResumeAfterArea(std::max(toFrame, file_->SampleCounter()));
  if (toFrame > levelClock_) {
    if (jumpCount_ < kMaxAreaJumps) {
      jumps_[(jumpHead_ + jumpCount_) % kMaxAreaJumps] = {levelClock_, toFrame};
      ++jumpCount_;
    } else {
      logger_->Printf(0, "!!!Area jump at %lld not reported: %zu pending",
                      static_cast<long long>(levelClock_), jumpCount_);
    }
    levelClock_ = toFrame;
  }
  {
    // The decoder runs ahead of what is heard (the ring, a sound stage's
    // start-up), so a second area can be jumped before the window has taken
    // the first. The first stays the one reported: the window seeks to its
    // end, and decoding from there meets the later area again and reports
    // it then. Reporting the later one instead would leave the position
    // shown wrong by the first area's length and replay audio at the jump.
    // Overriders still see every jump.
    TimedMutexGuard guard(lock_);
    const double pendingFrom = skipFrom_, pendingTo = skipTo_;
    SetSkipRange(from, to);
    if (pendingFrom != -1.0) {
      skipFrom_ = pendingFrom;
      skipTo_ = pendingTo;
    }
  }
  // The coded stream is cut here: decoding on with the state of the audio
  // before the area drifts and can burst to full scale. Start afresh, as a
  // seek does.
  SetUpSpeex(true);
  // What a seek left to drop belonged to the packet it aimed at, which lay
  // in the area: the first packet after the area is played whole.
  samplesToSkip_ = 0;
  return true;
}

bool KSFDecoder::DecodeChannels(std::uint32_t frameMask) {
  SpeexInfo& speex = file_->Speex();
  const int frameSize = speex.FrameSize();
  const int perPacket = speex.FramesPerPacket();
  const std::uint32_t align = file_->Fields().blockAlign;
  const std::uint32_t channels = file_->ChannelMask() | file_->PlayableMask();
  std::size_t block = 0;
  int k = 0;
  for (int bit = 0; bit < 32 && k < kMaxChannels; ++bit) {
    if (((channels >> bit) & 1u) == 0) continue;
    std::vector<float>& out = channelBuffers_[static_cast<std::size_t>(k)];
    void* decoder = speex.Decoder(k);
    SpeexBits* bits = speex.Bits(k);
    if (((frameMask >> bit) & 1u) == 0 || decoder == nullptr || bits == nullptr) {
      std::fill(out.begin(), out.end(), 0.0f);
      ++k;
      continue;
    }
    speex_bits_read_from(bits, reinterpret_cast<const char*>(packet_.data() + block * align),
                         static_cast<int>(align));
    ++block;
    for (int f = 0; f < perPacket; ++f) {
      float* slice = out.data() + static_cast<std::ptrdiff_t>(f) * frameSize;
      const int result = speex_decode(decoder, bits, slice);
      if (result == -1) return false;
      if (result == -2) {
        logger_->Output(0, "Decoding error: corrupted stream?");
        std::fill(slice, slice + frameSize, 0.0f);
      } else if (speex_bits_remaining(bits) < 0) {
        logger_->Output(0, "Decoding overflow: corrupted stream?");
        std::fill(slice, slice + frameSize, 0.0f);
      }
    }
    ++k;
  }
  // Buffers past the file's channels are never mixed: nothing to clear.
  return true;
}

void KSFDecoder::Mix() {
  std::array<float, kMaxChannels> gains{};
  {
    TimedMutexGuard guard(lock_);
    gains = gains_;
  }
  peaks_.fill(0.0f);
  const int count = file_->ChannelCount();
  const int used = std::min(std::popcount(file_->ChannelMask() | file_->PlayableMask()),
                            static_cast<int>(kMaxChannels));
  std::array<float, kMaxChannels> gainOf{};
  for (int k = 0; k < used; ++k) {
    const int g = gainIndex_[static_cast<std::size_t>(k)];
    gainOf[static_cast<std::size_t>(k)] = g >= 0 ? gains[static_cast<std::size_t>(g)] : 0.0f;
  }
  float* out = (*output_)[0].data;
  const float divisor = count > 0 ? static_cast<float>(count) : 1.0f;
  const auto n = static_cast<std::size_t>(std::max(pending_, 0));
  // Frames still to be dropped after a seek do not count in the meters.
  const auto metered = static_cast<std::size_t>(std::min<std::uint64_t>(samplesToSkip_, n));

  // Channel by channel: each buffer is turned into [-1, +1] in place and
  // metered. The sums below still add the channels of one frame in channel
  // order, so the result is the same as mixing frame by frame. The loops
  // work in blocks of kLanes independent values, which the compiler turns
  // into vector instructions (a packet is a whole number of blocks).
  for (int k = 0; k < used; ++k) {
    const auto ki = static_cast<std::size_t>(k);
    float* x = channelBuffers_[ki].data();
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
      for (std::size_t j = 0; j < kLanes; ++j) x[i + j] = x[i + j] * kScale - kOffset;
    }
    for (; i < n; ++i) x[i] = x[i] * kScale - kOffset;
    // Several running peaks, so that no step waits for the one before.
    std::array<float, kLanes> lanes{};
    i = metered;
    for (; i + kLanes <= n; i += kLanes) {
      for (std::size_t j = 0; j < kLanes; ++j) lanes[j] = std::max(lanes[j], std::fabs(x[i + j]));
    }
    for (; i < n; ++i) lanes[0] = std::max(lanes[0], std::fabs(x[i]));
    const float peak = *std::max_element(lanes.begin(), lanes.end());
    peaks_[ki] = std::min(peak, 1.0f);
  }

  if (limiter_) {
    // The channel stages first (each keeps its own envelope), then the mix
    // stage frame by frame.
    for (int k = 0; k < used; ++k) {
      const auto ki = static_cast<std::size_t>(k);
      float* x = channelBuffers_[ki].data();
      for (std::size_t i = 0; i < n; ++i) x[i] = limiter_->LimitChannel(k, x[i]) * gainOf[ki];
    }
    for (std::size_t i = 0; i < n; ++i) {
      float sum = 0.0f;
      for (int k = 0; k < used; ++k) sum += channelBuffers_[static_cast<std::size_t>(k)][i];
      out[i] = std::clamp(limiter_->LimitMix(sum), -1.0f, 1.0f);
    }
  } else if (used == 1) {
    const float* x = channelBuffers_[0].data();
    for (std::size_t i = 0; i < n; ++i) out[i] = std::clamp(x[i] * gains[0], -1.0f, 1.0f);
  } else {
    std::fill(out, out + n, 0.0f);
    for (int k = 0; k < used; ++k) {
      const float* x = channelBuffers_[static_cast<std::size_t>(k)].data();
      const float g = gainOf[static_cast<std::size_t>(k)];
      std::size_t i = 0;
      for (; i + kLanes <= n; i += kLanes) {
        // Through a local block: the output and the channel buffer might
        // overlap as far as the compiler knows.
        std::array<float, kLanes> t;
        for (std::size_t j = 0; j < kLanes; ++j) t[j] = x[i + j] * g / divisor;
        for (std::size_t j = 0; j < kLanes; ++j) out[i + j] += t[j];
      }
      for (; i < n; ++i) out[i] += x[i] * g / divisor;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
  }
}

bool KSFDecoder::DecodePacket() {
  pending_ = 0;
  decodingStarted_ = true;
  TakePendingPlan();
  SpeexInfo& speex = file_->Speex();
  if (speex.Decoder(0) == nullptr && !SetUpSpeex(true)) return false;
  const std::size_t frameBytes = std::max<std::size_t>(file_->MaxFrameBytes(), 16);
  if (packet_.size() < frameBytes) packet_.resize(frameBytes);
  float* out = (*output_)[0].data;

  if (!chain_->Empty() && chain_->HasOutput()) {
    pending_ = chain_->Pull(out, static_cast<std::int32_t>(output_->CapacityFrames()));
    return true;
  }
  std::uint32_t mask = 0;
  bool video = false;
  while (packetsToSkip_ > 0) {
    if (!file_->ReadNextFrame(packet_.data(), packet_.size(), KSFFile::kReadPlaying, &mask,
                              &video)) {
      endReached_ = true;
      dataEndReached_ = file_->ReaderAtDataEnd();
      return false;
    }
    if (mask != 0) --packetsToSkip_;
  }
  SkipProtectedArea();
  for (;;) {
    if (!file_->ReadNextFrame(packet_.data(), packet_.size(), KSFFile::kReadPlaying, &mask,
                              &video)) {
      if (endReached_) return false;
      endReached_ = true;
      // The data's end, or a read that failed short of it (a damaged
      // stretch, a download that broke off).
      dataEndReached_ = file_->ReaderAtDataEnd();
      if (!chain_->Empty()) chain_->PushEnd();
      return true;
    }
    if (mask == 0) continue;
    // Records (video pictures, markers, attachments) may stand just before
    // an area's first frame, so the check before reading can come too
    // early: a frame that starts inside an area goes back unheard, and the
    // area is jumped over from there.
    if (file_->InProtectedArea(file_->LastUnitStart())) {
      file_->PutBackLastFrame();
      SkipProtectedArea();
      continue;
    }
    break;
  }
  pending_ = speex.SamplesPerPacket();
  if (!DecodeChannels(mask)) {
    pending_ = 0;
    return false;
  }
  Mix();

  if (samplesToSkip_ > 0) {
    const auto d = static_cast<std::int32_t>(
        std::min<std::uint64_t>(samplesToSkip_, static_cast<std::uint64_t>(pending_)));
    std::memmove(out, out + d, static_cast<std::size_t>(pending_ - d) * sizeof(float));
    pending_ -= d;
    samplesToSkip_ -= static_cast<std::uint64_t>(d);
  }
  if (pending_ > 0) {
    LevelRecord record;
    record.peaks = peaks_;
    record.start = levelClock_;
    record.end = levelClock_ + pending_;
    {
      TimedMutexGuard guard(lock_);
      if (levels_.size() >= kMaxLevelRecords) levels_.pop_front();
      levels_.push_back(record);
    }
    levelClock_ += pending_;
    if (!chain_->Empty()) {
      chain_->Push(out, pending_);
      pending_ = 0;
    }
  }
  return true;
}

std::int64_t KSFDecoder::JumpToFrame(std::int64_t frame) {
  SetSkipRange(-1.0, 0.0);
  jumpHead_ = jumpCount_ = 0;
  if (!file_) return -1;
  TakePendingPlan();
  std::int64_t start = 0;
  const bool sought = file_->SeekFrame(frame, &start);
  logger_->Printf(0, "KSFDecoder seek %lld", static_cast<long long>(frame));
  if (!sought) {
    TimedMutexGuard guard(lock_);
    levels_.clear();
    return -1;
  }
  if (decodingStarted_) {
    ResetKeepingFile();
    SetUpSpeex(true);
  }
  const SpeexInfo& speex = file_->Speex();
  const std::int64_t p = speex.SamplesPerPacket();
  if (start < frame && p > 0) {
    packetsToSkip_ = static_cast<std::uint64_t>((frame - start) / p);
    samplesToSkip_ = static_cast<std::uint64_t>((frame - start) % p);
  } else {
    packetsToSkip_ = samplesToSkip_ = 0;
  }
  pending_ = 0;
  dataEndReached_ = false;
  currentFrame_ = firstFrameMark_ = levelClock_ = frame;
  chain_->Clear();
  endReached_ = false;

  SoundSettings settings;
  double speed = 1.0;
  {
    TimedMutexGuard guard(lock_);
    settings = settings_;
    speed = requestedSpeed_;
  }
  const int channels = speex.OutputChannels();
  const int rate = speex.OutputRate();
  if (settings.UseTone) {
    auto tone = std::make_unique<SoundTone>();
    tone->SetUpTone(channels, rate, settings.ToneDB);
    chain_->Append(std::move(tone));
  }
  if (settings.UseAGC || settings.UseNoise) {
    auto speech = std::make_unique<SoundSpeech>();
    speech->SetUpSpeech(channels, rate, settings.UseNoise || !settings.UseAGC, settings.UseAGC,
                        settings.UseVADforAGC, settings.NoiseLevel);
    chain_->Append(std::move(speech));
  }
  double real = 1.0;
  if (speed != 1.0) {
    real = SoundSpeed::TempoRatio(channels, static_cast<std::int32_t>(rate + 0.499999), speed);
    auto tempo = std::make_unique<SoundSpeed>();
    tempo->SetUpSpeed(channels, rate, speed, settings.TempoQuality);
    chain_->Append(std::move(tempo));
  }
  limiter_.reset();
  if (settings.UseLimiter) {
    limiter_ = std::make_unique<LimiterBank>();
    // One unit for every channel the mix adds: remote-conference channels
    // take channel indices too, and may even come before a microphone.
    limiter_->SetUpLimiter(std::popcount(file_->ChannelMask() | file_->PlayableMask()), rate);
  }
  {
    TimedMutexGuard guard(lock_);
    activeSpeed_ = speed;
    realSpeed_ = real;
    levels_.clear();
  }
  return frame;
}

bool KSFDecoder::TakeLevels(float levels[kMaxChannels], std::int64_t upToFrame, bool consume) {
  std::fill(levels, levels + kMaxChannels, 0.0f);
  TimedMutexGuard guard(lock_);
  auto fold = [&](const LevelRecord& r) {
    for (std::size_t k = 0; k < kMaxChannels; ++k) levels[k] = std::max(levels[k], r.peaks[k]);
  };
  if (consume) {
    while (!levels_.empty() && levels_.front().end < upToFrame) {
      fold(levels_.front());
      levels_.pop_front();
    }
  } else {
    for (const LevelRecord& r : levels_) {
      if (r.end > upToFrame) break;
      fold(r);
    }
  }
  return true;
}

bool KSFDecoder::SetChannelGains(const float gains[kMaxChannels]) {
  TimedMutexGuard guard(lock_);
  std::copy(gains, gains + kMaxChannels, gains_.begin());
  return true;
}

void KSFDecoder::GetSkipRange(double* from, double* to) const {
  TimedMutexGuard guard(lock_);
  if (from != nullptr) *from = skipFrom_;
  if (to != nullptr) *to = skipTo_;
}

void KSFDecoder::SetSkipRange(double from, double to) {
  TimedMutexGuard guard(lock_);
  skipFrom_ = from;
  skipTo_ = to;
}

bool KSFDecoder::TakeAreaJump(AreaJump* jump) {
  if (jumpCount_ == 0) return false;
  *jump = jumps_[jumpHead_];
  jumpHead_ = (jumpHead_ + 1) % kMaxAreaJumps;
  --jumpCount_;
  return true;
}

void KSFDecoder::TakePendingPlan() {
  std::shared_ptr<const PlaybackPlan> plan;
  {
    TimedMutexGuard guard(lock_);
    plan = std::move(pendingPlan_);
  }
  if (plan) file_->AdoptReaderPlan(std::move(plan));
}

void KSFDecoder::AnnotationsChanged() {
  if (!file_) return;
  file_->RefreshPlan();
  std::shared_ptr<const PlaybackPlan> plan = file_->PlanSnapshot();
  TimedMutexGuard guard(lock_);
  pendingPlan_ = std::move(plan);
}

void KSFDecoder::SetPlaySpeed(double speed) {
  TimedMutexGuard guard(lock_);
  requestedSpeed_ = speed;
}

double KSFDecoder::GetPlaySpeed() const {
  TimedMutexGuard guard(lock_);
  return requestedSpeed_;
}

double KSFDecoder::GetRealSpeed() const {
  TimedMutexGuard guard(lock_);
  return realSpeed_;
}

void KSFDecoder::SetSoundSettings(const SoundSettings& settings) {
  TimedMutexGuard guard(lock_);
  settings_ = settings;
}

SoundSettings KSFDecoder::GetSoundSettings() const {
  TimedMutexGuard guard(lock_);
  return settings_;
}
