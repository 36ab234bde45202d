/*
 * Keeps one level byte and one speaker byte per bucket, maps frames and seconds to buckets,
 * converts between RMS, levels and dB, and writes and reads the cache form. That form is the
 * magic, the version, identity and areas as 32-byte fields, little-endian counts, all levels then
 * all speakers, and a SHA-256 of every byte before it. Parse rebuilds through the constructor, so
 * the stored bucket size and count must match the derived ones.
 */
#include "document/Envelope.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr char kMagic[8] = {'Q', 'E', 'B', 'E', 'N', 'V', '\0', '\0'};
constexpr std::size_t kDigest = 32;
// magic, version, identity, areas, total frames, rate, bucket frames, done
// frames, bucket count.
constexpr std::size_t kHeader = 8 + 4 + kDigest + kDigest + 8 + 4 + 4 + 8 + 8;
// Far more than 8 hours of 50 ms buckets: a count beyond it is damage.
constexpr std::uint64_t kMaxBuckets = 1ull << 28;

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}
void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}
// The first byte read is the least significant, so bytes 01 02 give 0x0201. There is no bounds
// check here; Parse confirms the length first.
std::uint64_t GetLE(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  }
  return v;
}
std::string Digest(std::string_view in) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, in.size(), reinterpret_cast<const std::uint8_t*>(in.data()));
  std::string out(kDigest, '\0');
  sha256_digest(&ctx, kDigest, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}
// Exactly 32 bytes: shorter keys are padded, longer ones cut.
std::string Fixed(std::string_view key) {
  std::string out(key.substr(0, kDigest));
  out.resize(kDigest, '\0');
  return out;
}

}  // namespace

// At 44100 Hz a bucket is 44100 * 50 / 1000 = 2205 frames, and 4411 frames make ceil(4411 / 2205)
// = 3 buckets. Below 20 Hz the division gives 0, so a bucket is kept at one frame or more.
Envelope::Envelope(std::int64_t totalFrames, std::int32_t rate)
    : totalFrames_(std::max<std::int64_t>(totalFrames, 0)),
      rate_(rate),
      bucketFrames_(std::max(1, rate * kBucketMs / 1000)) {
  const auto count = static_cast<std::size_t>((totalFrames_ + bucketFrames_ - 1) / bucketFrames_);
  levels_.assign(count, kUnknown);
  speakers_.assign(count, kNoSpeaker);
}

void Envelope::Set(std::size_t bucket, std::uint8_t level, std::uint8_t speaker) {
  if (bucket >= levels_.size()) return;
  // Capping at kMaxLevel keeps 255 free for kUnknown, so Set can never mark a bucket unknown
  // again.
  levels_[bucket] = std::min(level, kMaxLevel);
  speakers_[bucket] = speaker;
}

std::size_t Envelope::BucketOf(std::int64_t frame) const {
  if (levels_.empty() || frame <= 0) return 0;
  // Frame 10000 at 2205 frames per bucket is bucket 4; frames past the end land in the last
  // bucket.
  return std::min(static_cast<std::size_t>(frame / bucketFrames_), levels_.size() - 1);
}

Envelope::Span Envelope::Range(double from, double to) const {
  Span span;
  if (levels_.empty() || rate_ <= 0 || !(to > from)) return span;
  // At 0.05 s per bucket, [0.12, 0.13) gives first floor(2.4) = 2 and end ceil(2.6) = 3, so bucket
  // 2 alone.
  const double perBucket = static_cast<double>(bucketFrames_) / rate_;
  const double last = static_cast<double>(levels_.size());
  const auto first = static_cast<std::size_t>(std::clamp(std::floor(from / perBucket), 0.0, last));
  // At least one bucket, also when the stretch is narrower than one.
  const auto end = static_cast<std::size_t>(
      std::clamp(std::ceil(to / perBucket), static_cast<double>(first) + 1.0, last));
  for (std::size_t b = first; b < end; ++b) {
    if (levels_[b] == kUnknown) continue;
    // Only a strictly louder bucket replaces the speaker, so on a tie the earlier bucket's speaker
    // is shown.
    if (!span.known || levels_[b] > span.level) {
      span.level = levels_[b];
      span.speaker = speakers_[b];
    }
    span.known = true;
  }
  return span;
}

std::uint8_t Envelope::LevelOfRms(double rms) {
  if (!(rms > 0.0)) return 0;
  const double db = 20.0 * std::log10(std::min(rms, 1.0));
  // The scale is linear in dB from kFloorDb to 0. RMS 0.001 is -60 dB, and (-60 + 72) / 72 * 254 =
  // 42.3 gives level 42. Anything under -72 dB clamps to 0, and RMS above 1 counts as 1.
  const double scaled = (db - kFloorDb) / -kFloorDb * kMaxLevel;
  return static_cast<std::uint8_t>(
      std::clamp(std::lround(scaled), 0L, static_cast<long>(kMaxLevel)));
}

double Envelope::DbOfLevel(std::uint8_t level) {
  // This is the inverse of LevelOfRms: level 127 is -72 + 127 / 254 * 72 = -36 dB.
  return kFloorDb + static_cast<double>(std::min(level, kMaxLevel)) / kMaxLevel * -kFloorDb;
}

std::string Envelope::Serialize(std::string_view identity, std::string_view areas) const {
  std::string out(kMagic, sizeof kMagic);
  out.reserve(kHeader + 2 * levels_.size() + kDigest);
  PutU32(out, kFormatVersion);
  out += Fixed(identity);
  out += Fixed(areas);
  PutU64(out, static_cast<std::uint64_t>(totalFrames_));
  PutU32(out, static_cast<std::uint32_t>(rate_));
  PutU32(out, static_cast<std::uint32_t>(bucketFrames_));
  PutU64(out, static_cast<std::uint64_t>(doneFrames_));
  PutU64(out, levels_.size());
  out.append(reinterpret_cast<const char*>(levels_.data()), levels_.size());
  out.append(reinterpret_cast<const char*>(speakers_.data()), speakers_.size());
  // The digest covers every byte before it, magic included; Parse checks it over the same body.
  out += Digest(out);
  return out;
}

std::optional<Envelope> Envelope::Parse(std::string_view bytes, std::string_view identity,
                                        std::string_view areas) {
  if (bytes.size() < kHeader + kDigest) return std::nullopt;
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - kDigest);
  // The digest is checked before any field is read, so a damaged file is refused whatever its
  // fields say.
  if (Digest(body) != bytes.substr(body.size())) return std::nullopt;
  std::size_t at = sizeof kMagic;
  if (GetLE(bytes, at, 4) != kFormatVersion) return std::nullopt;
  at += 4;
  if (bytes.substr(at, kDigest) != Fixed(identity)) return std::nullopt;
  at += kDigest;
  if (bytes.substr(at, kDigest) != Fixed(areas)) return std::nullopt;
  at += kDigest;
  const std::uint64_t total = GetLE(bytes, at, 8);
  const auto rate = static_cast<std::uint32_t>(GetLE(bytes, at + 8, 4));
  const auto bucketFrames = static_cast<std::uint32_t>(GetLE(bytes, at + 12, 4));
  const std::uint64_t done = GetLE(bytes, at + 16, 8);
  const std::uint64_t count = GetLE(bytes, at + 24, 8);
  at += 32;
  // These limits come before 2 * count is used, so that product cannot overflow, and they keep
  // rate * kBucketMs in the constructor within 32 bits. The body must be exactly the header plus
  // both byte arrays.
  if (rate == 0 || rate > 1'000'000 || total > (1ull << 50) || done > total ||
      count > kMaxBuckets || body.size() != at + 2 * count) {
    return std::nullopt;
  }
  Envelope e(static_cast<std::int64_t>(total), static_cast<std::int32_t>(rate));
  // The bucket size and count are derived again from total and rate; a file whose stored values
  // disagree is refused.
  if (static_cast<std::uint32_t>(e.bucketFrames_) != bucketFrames || e.levels_.size() != count) {
    return std::nullopt;
  }
  e.doneFrames_ = static_cast<std::int64_t>(done);
  std::memcpy(e.levels_.data(), bytes.data() + at, count);
  std::memcpy(e.speakers_.data(), bytes.data() + at + count, count);
  return e;
}
