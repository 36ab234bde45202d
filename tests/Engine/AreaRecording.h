#pragma once
// A recording whose every half second is a tone of its own, with a seal
// area and one redaction area of each play mode on whole half seconds, so
// that what a decoding kept and what it left out can be read off the
// sound: which segments are heard, in which order.
//
// One narrowband microphone, 5 s, version 27.00:
//   segment 2 (1.0-1.5 s) sealed, 4 (2.0-2.5 s) redacted Skip,
//   6 (3.0-3.5 s) Black, 7 (3.5-4.0 s) Play, 8 (4.0-4.5 s) Distort.
// Header-only; one thread at a time.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/io/ByteWriter.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"

namespace arearec {

constexpr int kRate = 8000;
constexpr int kSegments = 10;
constexpr double kSegmentSeconds = 0.5;
constexpr int kSegmentSamples = 4000;
constexpr int kPacketsPerSegment = 25;     // 160 samples each
constexpr std::uint64_t kBlockBytes = 38;  // one packet of the one channel
constexpr double kSealFrom = 1.0, kSealTo = 1.5;
constexpr double kSkipFrom = 2.0, kSkipTo = 2.5;

inline double Frequency(int segment) {
  return 350.0 + 150.0 * segment;
}

// The segments a playback hears, in order.
inline std::vector<int> HeardSegments() {
  return {0, 1, 3, 5, 6, 7, 8, 9};
}

// Strength of one frequency in a stretch of samples (Goertzel), per sample.
inline double Strength(const float* x, std::size_t n, double hz, int rate = kRate) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / static_cast<double>(n);
}

// The segment whose tone is strongest in the middle of output segment j
// (the edges hold the coder's transitions); -1 when all is quiet.
inline int SegmentHeard(const std::vector<float>& out, int j, int rate = kRate) {
  const auto length = static_cast<std::size_t>(kSegmentSeconds * rate);
  const std::size_t from = static_cast<std::size_t>(j) * length + length / 5;
  const std::size_t n = length * 3 / 5;
  if (from + n > out.size()) return -1;
  int best = -1;
  double strongest = 0.01;
  for (int s = 0; s < kSegments; ++s) {
    const double v = Strength(out.data() + from, n, Frequency(s), rate);
    if (v > strongest) strongest = v, best = s;
  }
  return best;
}

// Writes the recording (and its input WAV beside it) into `folder`.
inline std::string Write(const std::string& folder, const std::string& name = "areas.ksf") {
  const std::string wav = folder + "/areas-input.wav";
  {
    std::vector<std::int16_t> s(static_cast<std::size_t>(kSegments * kSegmentSamples));
    double phase = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      phase += 2 * std::numbers::pi * Frequency(static_cast<int>(i / kSegmentSamples)) / kRate;
      s[i] = static_cast<std::int16_t>(std::lround(9000 * std::sin(phase)));
    }
    ByteWriter w;
    const auto bytes = static_cast<std::uint32_t>(2 * s.size());
    w.Text("RIFF").U32(36 + bytes).Text("WAVEfmt ").U32(16);
    w.U16(1).U16(1).U32(kRate).U32(2 * kRate).U16(2).U16(16).Text("data").U32(bytes);
    for (std::int16_t v : s) w.U16(static_cast<std::uint16_t>(v));
    if (!RecordingWriter::WriteBytes(wav, w.Bytes()))
      throw std::runtime_error("cannot write " + wav);
  }
  RecordingWriter writer;
  writer.SetVersion(27, 0);
  RecordingSynth synth;
  synth.channels = {{{"Judge", {}, {}}, wav}};
  synth.audio = true;
  synth.duration = kSegments * kSegmentSeconds;
  std::string error;
  if (!synth.Apply(writer, &error)) throw std::runtime_error(error);

  BookmarkList list;
  list.format = BookmarkFormat::FromWave(synth::DefaultFormat(0x1).Fields());
  std::uint32_t seq = 1;
  auto marker = [&](BookmarkKind kind, int segment, std::int32_t mode) {
    Bookmark b;
    b.idMark = (static_cast<std::uint32_t>(kind) << 28) | seq++;
    const std::uint64_t offset =
        static_cast<std::uint64_t>(segment) * kPacketsPerSegment * kBlockBytes;
    b.fPosMark = static_cast<std::int64_t>(offset);
    b.posMark = static_cast<std::int64_t>(offset);  // one channel: the same bytes
    b.playMode = mode;
    list.records.push_back(b);
  };
  marker(BookmarkKind::BeginSeal, 2, 0);
  marker(BookmarkKind::EndSeal, 3, 0);
  for (auto [segment, mode] : {std::tuple{4, PlayMode::Skip}, std::tuple{6, PlayMode::Black},
                               std::tuple{7, PlayMode::Play}, std::tuple{8, PlayMode::Distort}}) {
    marker(BookmarkKind::BeginRedaction, segment, static_cast<std::int32_t>(mode));
    marker(BookmarkKind::EndRedaction, segment + 1, 0);
  }
  std::vector<std::uint8_t> chunk;
  if (!list.Write(2700, chunk, nullptr, nullptr))
    throw std::runtime_error("cannot write the bookmarks");
  writer.AddTrailing("mark", {chunk.begin() + 12, chunk.end() - 8});
  const std::string path = folder + "/" + name;
  if (!writer.WriteFile(path, &error)) throw std::runtime_error(error);
  return path;
}

}  // namespace arearec
