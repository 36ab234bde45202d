#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "KSFCore/annotations/BookmarkList.h"
#include "KSFCore/container/KSFFile.h"
#include "KSFCore/formats/AudioFormatInfo.h"
#include "KSFCore/io/ByteWriter.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/FormatChunks.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"

namespace {

constexpr int kRate = 8000;             // narrowband
constexpr int kFrame = 160;             // samples per packet
constexpr std::uint64_t kUnit = 2 * 38;  // one audio frame of two channels

std::string WriteTone(const TempDir& dir, const char* name, double hz, double seconds) {
  const int n = static_cast<int>(seconds * kRate);
  ByteWriter w;
  w.Text("RIFF").U32(36 + 2 * static_cast<std::uint32_t>(n)).Text("WAVEfmt ").U32(16);
  w.U16(1).U16(1).U32(kRate).U32(2 * kRate).U16(2).U16(16).Text("data").U32(2 * static_cast<std::uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    w.U16(static_cast<std::uint16_t>(static_cast<std::int16_t>(
        8000 * std::sin(2 * std::numbers::pi * hz * i / kRate))));
  }
  const std::string path = dir.File(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(w.Bytes().data()), static_cast<std::streamsize>(w.Size()));
  return path;
}

// Strength of one frequency in a signal (Goertzel), per sample.
double Tone(const std::vector<float>& x, double hz) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(x.size());
}

// Two microphones (440 Hz and 660 Hz) for 4 s; with `seal`, the stretch
// from 2 s to 3 s is sealed by a pair of markers. With `recordAtSeal`, a
// marker record stands in the data just before the seal's first frame.
std::string MakeRecording(const TempDir& dir, bool seal, bool recordAtSeal = false) {
  RecordingWriter writer;
  writer.SetVersion(27, 0);
  RecordingSynth synth;
  synth.channels = {{{"Judge", {}, {}}, WriteTone(dir, "a.wav", 440, 4)},
                    {{"Clerk", {}, {}}, WriteTone(dir, "b.wav", 660, 4)}};
  synth.audio = true;
  synth.duration = 4;
  if (recordAtSeal) synth.records.push_back({RecordingSynth::Record::Kind::kMarker, 2.0, {}, {}});
  if (seal) {
    // The synthesiser places the markers at the data offsets of the frames
    // of 2 s and 3 s, records before them included.
    for (auto [kind, seconds, seq] : {std::tuple{BookmarkKind::BeginSeal, 2.0, 1u},
                                      std::tuple{BookmarkKind::EndSeal, 3.0, 2u}}) {
      RecordingSynth::BookmarkSpec spec;
      spec.record.idMark = (static_cast<std::uint32_t>(kind) << 28) | seq;
      spec.time = seconds;
      synth.bookmarks.push_back(spec);
    }
  }
  std::string error;
  EXPECT_TRUE(synth.Apply(writer, &error)) << error;
  const std::string path = dir.File(seal ? "sealed.ksf" : "plain.ksf");
  EXPECT_TRUE(writer.WriteFile(path, &error)) << error;
  return path;
}

std::unique_ptr<KSFDecoder> Open(const std::string& path) {
  COneErrInfo err;
  auto decoder = DecoderFactory::CreateDecoderForPath(path, &err);
  EXPECT_TRUE(decoder) << err.GetReport();
  return std::unique_ptr<KSFDecoder>(static_cast<KSFDecoder*>(decoder.release()));
}

std::vector<float> ReadAll(KSFDecoder& d) {
  PcmBufferList list(d.Format(), 4096);
  std::vector<float> out;
  while (std::uint32_t n = d.ReadFrames(list, 4096)) {
    out.insert(out.end(), list[0].data, list[0].data + n);
  }
  return out;
}

TEST(KSFDecoder, DecodesMixesAndMetersEveryMicrophone) {
  TempDir dir;
  auto d = Open(MakeRecording(dir, false));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Format().sampleRate, kRate);
  EXPECT_EQ(d->Format().channelsPerFrame, 1u);
  EXPECT_EQ(d->FrameCount(), 4 * kRate);
  EXPECT_EQ(d->CreateSourceFormatDescription(), "Speex; 15 kbit/s, 8000 Hz, Mono");
  ASSERT_EQ(d->JumpToFrame(0), 0);
  const std::vector<float> all = ReadAll(*d);
  EXPECT_EQ(all.size(), static_cast<std::size_t>(4 * kRate));
  // Both microphones, each divided by the channel count.
  EXPECT_GT(Tone(all, 440), 0.03);
  EXPECT_GT(Tone(all, 660), 0.03);
  float levels[32];
  ASSERT_TRUE(d->TakeLevels(levels, 4 * kRate + 1, true));
  EXPECT_GT(levels[0], 0.1f);
  EXPECT_GT(levels[1], 0.1f);
  EXPECT_EQ(levels[2], 0.0f);
}

TEST(KSFDecoder, GainsSoloAMicrophone) {
  TempDir dir;
  auto d = Open(MakeRecording(dir, false));
  float gains[32] = {0.0f, 1.0f};
  d->SetChannelGains(gains);
  d->JumpToFrame(0);
  const std::vector<float> all = ReadAll(*d);
  EXPECT_LT(Tone(all, 440), 0.2 * Tone(all, 660));
  // Muted, the meters still show the channel.
  float levels[32];
  d->TakeLevels(levels, 4 * kRate + 1, true);
  EXPECT_GT(levels[0], 0.1f);
}

TEST(KSFDecoder, SeekIntoAPacketPlaysFromTheExactFrame) {
  TempDir dir;
  auto d = Open(MakeRecording(dir, false));
  const std::int64_t frame = 12345;
  ASSERT_EQ(d->JumpToFrame(frame), frame);
  EXPECT_EQ(d->FramePosition(), frame);
  const std::vector<float> rest = ReadAll(*d);
  EXPECT_EQ(rest.size(), static_cast<std::size_t>(4 * kRate - frame));
  EXPECT_EQ(d->FramePosition(), 4 * kRate);
  // Past the end: nothing more.
  d->JumpToFrame(5 * kRate);
  PcmBufferList list(d->Format(), 256);
  EXPECT_EQ(d->ReadFrames(list, 256), 0u);
}

TEST(KSFDecoder, PositionCountsTheDeliveredFramesAndStopsAtTheEnd) {
  TempDir dir;
  auto d = Open(MakeRecording(dir, false));
  d->JumpToFrame(0);
  // 5000 does not divide the recording: the last read ends the data
  // part-way through.
  PcmBufferList list(d->Format(), 5000);
  std::int64_t sum = 0;
  while (std::uint32_t n = d->ReadFrames(list, 5000)) {
    sum += n;
    ASSERT_EQ(d->FramePosition(), sum);
  }
  EXPECT_EQ(sum, d->FrameCount());
}

TEST(KSFDecoder, SealedAudioIsNeverDecodedAndDecodingResumesAfresh) {
  TempDir dir;
  const std::string path = MakeRecording(dir, true);
  auto d = Open(path);
  d->JumpToFrame(0);
  const std::vector<float> played = ReadAll(*d);
  // The sealed second is not in the output at all, not even its first
  // packet when a record stands just before it.
  ASSERT_EQ(played.size(), static_cast<std::size_t>(3 * kRate));
  {
    TempDir other;
    auto withRecord = Open(MakeRecording(other, true, true));
    withRecord->JumpToFrame(0);
    EXPECT_EQ(ReadAll(*withRecord).size(), static_cast<std::size_t>(3 * kRate));
  }
  double from = 0, to = 0;
  d->GetSkipRange(&from, &to);
  EXPECT_DOUBLE_EQ(from, 2.0);
  EXPECT_DOUBLE_EQ(to, 3.0);

  // What follows the jump is what a fresh decode of the same packets gives.
  auto fresh = Open(path);
  fresh->JumpToFrame(3 * kRate);
  const std::vector<float> after = ReadAll(*fresh);
  ASSERT_GE(after.size(), static_cast<std::size_t>(10 * kFrame));
  for (int i = 0; i < 10 * kFrame; ++i) {
    ASSERT_FLOAT_EQ(played[static_cast<std::size_t>(2 * kRate + i)], after[static_cast<std::size_t>(i)])
        << "sample " << i << " after the jump";
  }
}

TEST(KSFDecoder, FailedOpenLeavesTheCallersSourceUsable) {
  TempDir dir;
  const std::string path = dir.Write("not.ksf", "this is not a recording at all");
  std::unique_ptr<DataSource> source = DataSourceFile::OpenForReading(path, nullptr);
  COneErrInfo err;
  EXPECT_EQ(DecoderFactory::CreateDecoderForSource(source, &err), nullptr);
  ASSERT_TRUE(source);
  EXPECT_EQ(err.GetText(), KSFFile::kTextInvalid);
  char first[4] = {};
  source->SeekToOffset(0, nullptr);
  EXPECT_EQ(source->ReadData(first, 4), 4u);
  EXPECT_EQ(std::string(first, 4), "this");
}

}  // namespace

namespace {

// A seek into the sealed second lands in the middle of a packet: the area is
// jumped over and the first packet after it is played whole, not trimmed by
// what was left to drop of the packet the seek aimed at.
TEST(KSFDecoder, SeekIntoASealAreaResumesWithAWholePacket) {
  TempDir dir;
  const std::string path = MakeRecording(dir, true);
  auto d = Open(path);
  d->JumpToFrame(2 * kRate + 50);
  const std::vector<float> played = ReadAll(*d);
  auto fresh = Open(path);
  fresh->JumpToFrame(3 * kRate);
  const std::vector<float> after = ReadAll(*fresh);
  ASSERT_EQ(played.size(), after.size());
  for (int i = 0; i < 4 * kFrame; ++i) {
    ASSERT_FLOAT_EQ(played[static_cast<std::size_t>(i)], after[static_cast<std::size_t>(i)]) << i;
  }
}

}  // namespace
