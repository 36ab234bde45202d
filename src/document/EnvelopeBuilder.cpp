#include "document/EnvelopeBuilder.h"

#include <nettle/sha2.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Engine/KSFDecoder.h"
#include "KSFCore/areas/PlaybackPlan.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/DataSource.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "WinCommon/ErPr_ERR_DESCR.h"
#include "WinCommon/ProcessClock.h"

namespace {

// The overview of a long recording: at most this many stretches, each this
// many buckets kept after this many that warm the decoder up, at least
// this many buckets apart (shorter recordings get none: the full pass is
// quick there).
constexpr std::int64_t kOverviewPoints = 1500;
constexpr std::int64_t kOverviewKeepBuckets = 2;
constexpr std::int64_t kOverviewWarmUpBuckets = 2;
constexpr std::int64_t kOverviewMinSpacingBuckets = 100;
// A channel quieter than this in a bucket is nobody speaking.
constexpr float kSpeakerFloor = 0.01f;  // -40 dBFS peak

class Sha256 {
 public:
  Sha256() { sha256_init(&ctx_); }
  void Add(const void* data, std::size_t size) {
    sha256_update(&ctx_, size, static_cast<const std::uint8_t*>(data));
  }
  template <typename T>
  void AddValue(T value) {
    Add(&value, sizeof value);
  }
  std::string Digest() {
    std::string out(SHA256_DIGEST_SIZE, '\0');
    sha256_digest(&ctx_, SHA256_DIGEST_SIZE, reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
  }

 private:
  sha256_ctx ctx_;
};

}  // namespace

EnvelopeBuilder::SourceMaker EnvelopeBuilder::FileSource(const std::string& path) {
  return [path](std::string* why) -> std::unique_ptr<DataSource> {
    ErPr_ERR_DESCR descr;
    std::unique_ptr<DataSource> source = DataSourceFile::OpenForReading(path, &descr);
    if (!source && why != nullptr) *why = descr.DescrLogLine("");
    return source;
  };
}

EnvelopeBuilder::EnvelopeBuilder(SourceMaker source, EnvelopeCache cache, CReleaseModeDebug* logger)
    : makeSource_(std::move(source)),
      cache_(std::move(cache)),
      logger_(logger != nullptr ? logger : &CReleaseModeDebug::Silent()) {}

EnvelopeBuilder::~EnvelopeBuilder() {
  Cancel();
  Join();
}

void EnvelopeBuilder::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    status_.state = State::kRunning;
  }
  thread_ = std::thread([this] { Run(); });
}

void EnvelopeBuilder::Cancel() {
  stop_ = true;
}

void EnvelopeBuilder::Join() {
  if (thread_.joinable()) thread_.join();
}

EnvelopeBuilder::Status EnvelopeBuilder::GetStatus() const {
  std::lock_guard<std::mutex> guard(lock_);
  return status_;
}

bool EnvelopeBuilder::TakeIfNewer(std::uint64_t* seen, Envelope* out) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (*seen == version_) return false;
  *out = shared_;
  *seen = version_;
  return true;
}

std::string EnvelopeBuilder::IdentityOf(const KSFFile& file, DataSource& source) {
  const KSFContainer& c = file.Container();
  Sha256 h;
  h.Add("QEB envelope identity", 21);
  h.AddValue(static_cast<std::int32_t>(file.Version()));
  h.AddValue(c.DataSize());
  h.AddValue(file.ChannelMask());
  h.AddValue(file.Fields().blockAlign);
  h.AddValue(static_cast<std::int32_t>(file.Speex().OutputRate()));
  const std::uint64_t n = std::min<std::uint64_t>(c.DataSize(), kIdentityBytes);
  std::vector<std::uint8_t> head(static_cast<std::size_t>(n));
  ErPr_ERR_DESCR descr;
  if (!source.SeekToOffset(static_cast<std::int64_t>(c.DataStart()), &descr)) return {};
  std::size_t got = 0;
  while (got < head.size()) {
    const std::uint32_t r =
        source.ReadData(head.data() + got, static_cast<std::uint32_t>(head.size() - got));
    if (r == 0) return {};
    got += r;
  }
  h.Add(head.data(), head.size());
  return h.Digest();
}

std::string EnvelopeBuilder::AreasOf(const KSFFile& file) {
  const PlaybackPlan& plan = file.Plan();
  Sha256 h;
  h.Add("QEB envelope areas", 18);
  for (const SealArea& a : plan.sealAreas()) {
    h.AddValue(a.beginOffset);
    h.AddValue(a.endOffset);
  }
  for (const RedactionArea& a : plan.redactionAreas()) {
    if (a.beginOffset < 0) continue;
    if (!plan.SkipAreaAt(static_cast<std::uint64_t>(a.beginOffset))) continue;
    h.AddValue(a.beginOffset);
    h.AddValue(a.endOffset);
  }
  return h.Digest();
}

void EnvelopeBuilder::Publish(const Envelope& envelope) {
  std::lock_guard<std::mutex> guard(lock_);
  shared_ = envelope;
  ++version_;
  status_.progress = envelope.TotalFrames() > 0 ? static_cast<double>(envelope.DoneFrames()) /
                                                      static_cast<double>(envelope.TotalFrames())
                                                : 1.0;
}

void EnvelopeBuilder::PublishBucket(std::size_t bucket, std::uint8_t level, std::uint8_t speaker) {
  std::lock_guard<std::mutex> guard(lock_);
  shared_.Set(bucket, level, speaker);
  ++version_;
}

void EnvelopeBuilder::PublishDone(std::int64_t frames) {
  std::lock_guard<std::mutex> guard(lock_);
  if (frames == shared_.DoneFrames()) return;
  shared_.SetDoneFrames(frames);
  ++version_;
  status_.progress = shared_.TotalFrames() > 0
                         ? static_cast<double>(frames) / static_cast<double>(shared_.TotalFrames())
                         : 1.0;
}

void EnvelopeBuilder::Finish(State state, std::string why) {
  std::lock_guard<std::mutex> guard(lock_);
  status_.state = state;
  status_.why = std::move(why);
  if (state == State::kDone) status_.progress = 1.0;
}

void EnvelopeBuilder::Run() {
  // The lowest priority for this thread alone (on Linux a thread's nice
  // value is its own): the player and the window always come first.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);

  std::string why;
  std::unique_ptr<DataSource> source = makeSource_(&why);
  if (!source) {
    logger_->PrintfNS(0, "!!!Envelope: no source: %s", why.c_str());
    Finish(State::kFailed, why.empty() ? "the recording cannot be read" : why);
    return;
  }
  // The identity is read before the decoder takes the source over.
  // The decoder's own lines (a seek for every stretch of the overview) would
  // bury the player's in the log: it gets none, the builder says what counts.
  const std::uint64_t startMs = ProcessClockMs();
  KSFDecoder decoder(std::move(source), &CReleaseModeDebug::Silent());
  COneErrInfo err(&CReleaseModeDebug::Silent());
  // The player has the recording open and saves into it: this reader only
  // reads (and waits only for a save in progress, never blocks one).
  decoder.SetReadOnlyFile(true);
  if (!decoder.OpenDecoder(&err)) {
    logger_->PrintfNS(0, "!!!Envelope: cannot open the recording: %s", err.GetText().c_str());
    Finish(State::kFailed, err.GetText());
    return;
  }
  KSFFile& file = *decoder.RecordingFile();
  const std::string identity = IdentityOf(file, *decoder.Source());
  const std::string areas = AreasOf(file);
  const std::int64_t total = decoder.FrameCount();
  const auto rate = static_cast<std::int32_t>(decoder.Format().sampleRate + 0.5);

  if (!identity.empty()) {
    if (std::optional<Envelope> cached = cache_.Load(identity, areas);
        cached && cached->Complete() && cached->TotalFrames() == total && cached->Rate() == rate) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        status_.fromCache = true;
      }
      Publish(*cached);
      logger_->Output(0, "Envelope: taken from the cache");
      Finish(State::kDone);
      return;
    }
  }

  Envelope envelope(total, rate);
  float gains[AudioDecoder::kMaxChannels];
  std::fill(gains, gains + AudioDecoder::kMaxChannels, 1.0f);
  decoder.SetChannelGains(gains);
  if (decoder.JumpToFrame(0) < 0) {
    Finish(State::kFailed, "the recording cannot be decoded from its start");
    return;
  }
  Publish(envelope);

  const std::int32_t bucketFrames = envelope.BucketFrames();
  const auto channels = std::max<std::uint32_t>(1, decoder.Format().channelsPerFrame);
  PcmBufferList list(decoder.Format(), static_cast<std::uint32_t>(bucketFrames));
  // The bucket being filled: its sums, and the channels' peaks in it.
  std::int64_t position = 0;  // source frame of the next delivered frame
  std::int64_t keepFrom = 0;  // frames before this only warm the decoder up
  std::size_t bucket = 0;
  double sumSquares = 0.0;
  std::int64_t counted = 0;
  std::array<float, AudioDecoder::kMaxChannels> peaks{};
  auto close = [&](std::size_t next) {
    if (counted > 0) {
      const double rms = std::sqrt(sumSquares / static_cast<double>(counted));
      const auto loudest = std::max_element(peaks.begin(), peaks.end());
      const std::uint8_t speaker = *loudest >= kSpeakerFloor
                                       ? static_cast<std::uint8_t>(loudest - peaks.begin())
                                       : Envelope::kNoSpeaker;
      envelope.Set(bucket, Envelope::LevelOfRms(rms), speaker);
      PublishBucket(bucket, Envelope::LevelOfRms(rms), speaker);
    }
    bucket = next;
    sumSquares = 0.0;
    counted = 0;
    peaks.fill(0.0f);
  };
  auto add = [&](const float* samples, std::int64_t frames) {
    for (std::int64_t i = 0; i < frames; ++i, ++position) {
      if (position < keepFrom) continue;
      const std::size_t b = envelope.BucketOf(position);
      if (b != bucket) close(b);
      double v = 0.0;
      for (std::uint32_t c = 0; c < channels; ++c) v += samples[i * channels + c];
      v /= channels;
      sumSquares += v * v;
      ++counted;
    }
  };
  // Decodes from `start` (buckets from `keep` on) until `until` or the end
  // of the data; true when the data ended.
  auto decode = [&](std::int64_t start, std::int64_t keep, std::int64_t until, bool full) {
    if (decoder.JumpToFrame(start) < 0) return true;
    position = start;
    keepFrom = keep;
    bucket = envelope.BucketOf(keep);
    sumSquares = 0.0;
    counted = 0;
    peaks.fill(0.0f);
    bool ended = false;
    while (!stop_ && position < until) {
      const std::uint32_t n = decoder.ReadFrames(list, static_cast<std::uint32_t>(bucketFrames));
      const float* data = list[0].data;
      std::int64_t used = 0;
      AudioDecoder::AreaJump jump;
      while (decoder.TakeAreaJump(&jump)) {
        // The frames before the jump belong before the area; the area
        // itself stays unknown.
        const std::int64_t before = std::clamp<std::int64_t>(jump.from - position, 0, n - used);
        add(data + used * channels, before);
        used += before;
        close(envelope.BucketOf(jump.to));
        position = std::max(position, jump.to);
      }
      add(data + used * channels, static_cast<std::int64_t>(n) - used);
      float levels[AudioDecoder::kMaxChannels];
      if (counted > 0 && decoder.TakeLevels(levels, position + 1, true)) {
        for (std::size_t k = 0; k < peaks.size(); ++k) peaks[k] = std::max(peaks[k], levels[k]);
      }
      if (n == 0) {
        ended = true;
        break;
      }
      if (full) {
        envelope.SetDoneFrames(std::min(position, total));
        PublishDone(envelope.DoneFrames());
      }
    }
    close(bucket);
    return ended;
  };

  // A long recording first gets an overview: short stretches spread over
  // all of it (each after a moment that only warms the decoder up), so
  // that the strip shows the whole hearing within a second or two; the
  // full pass then replaces it bucket by bucket.
  const std::int64_t overviewPoints =
      overview_ ? std::min<std::int64_t>(kOverviewPoints,
                                         total / (kOverviewMinSpacingBuckets * bucketFrames))
                : 0;
  for (std::int64_t i = 0; i < overviewPoints && !stop_; ++i) {
    const std::int64_t at = total / overviewPoints * i + total / overviewPoints / 2;
    decode(std::max<std::int64_t>(0, at - kOverviewWarmUpBuckets * bucketFrames), at,
           at + kOverviewKeepBuckets * bucketFrames, false);
  }

  decode(0, 0, std::numeric_limits<std::int64_t>::max(), true);
  if (stop_) {
    Finish(State::kCancelled);
    return;
  }
  envelope.SetDoneFrames(total);
  Publish(envelope);
  if (!decoder.ReachedDataEnd()) {
    // Damaged data stopped the decoder short of the end: show what there
    // is, but do not keep it as the recording's envelope.
    logger_->Printf(0, "!!!Envelope: decoding ended at frame %lld of %lld",
                    static_cast<long long>(position), static_cast<long long>(total));
    Finish(State::kDone);
    return;
  }
  logger_->Printf(0, "Envelope: computed in %.1f s",
                  static_cast<double>(ProcessClockMs() - startMs) / 1000.0);
  if (!identity.empty()) {
    std::string storeWhy;
    if (!cache_.Store(identity, areas, envelope, &storeWhy)) {
      logger_->PrintfNS(0, "!!!Envelope: not cached: %s", storeWhy.c_str());
    }
  }
  Finish(State::kDone);
}
