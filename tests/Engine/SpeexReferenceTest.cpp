// The decoder against the reference Speex decoder: recordings built from
// the packets speexenc writes, decoded by the player and by speexdec, must
// agree to one 16-bit step channel by channel; the mix is the weighted
// channels over the channel count, with absent and corrupted data silent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "Engine/SoundSettings.h"
#include "SpeexReference.h"
#include "WinCommon/COneErrInfo.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"

namespace {

using speexref::kStep;
using speexref::OggSpeex;
using speexref::ToUnit;

#define SKIP_WITHOUT_REFERENCE()                                                     \
  if (!speexref::ReferenceToolsPresent())                                            \
  GTEST_SKIP() << "speexenc and speexdec (Debian package speex) are needed for the " \
                  "reference checks"

// One coded and reference-decoded channel.
struct Channel {
  OggSpeex coded;
  std::vector<std::int16_t> reference;  // speexdec's output
};

// Codes `seconds` of Voice(seed) with speexenc and decodes it with speexdec.
Channel Prepare(const TempDir& dir, bool wideband, int framesPerPacket, double seconds, int seed) {
  const int rate = wideband ? 16000 : 8000;
  const std::string base =
      dir.File((wideband ? "wb" : "nb") + std::to_string(framesPerPacket) + "-" +
               std::to_string(seed) + "-" + std::to_string(static_cast<int>(seconds * 1000)));
  speexref::WriteWav16(base + ".wav", rate, speexref::Voice(rate, seconds, seed));
  Channel c;
  c.coded = speexref::Encode(base + ".wav", base + ".spx", wideband, framesPerPacket);
  c.reference = speexref::Decode(base + ".spx", base + "-ref.wav");
  return c;
}

std::unique_ptr<KSFDecoder> Open(const std::string& path, CReleaseModeDebug* log = nullptr) {
  COneErrInfo err;
  auto decoder = DecoderFactory::CreateDecoderForPath(path, &err, log);
  EXPECT_TRUE(decoder) << err.GetReport();
  return std::unique_ptr<KSFDecoder>(static_cast<KSFDecoder*>(decoder.release()));
}

std::vector<float> Render(KSFDecoder& d, const std::vector<float>& gains) {
  float table[32] = {};
  std::copy(gains.begin(), gains.end(), table);
  d.SetChannelGains(table);
  EXPECT_EQ(d.JumpToFrame(0), 0);
  PcmBufferList list(d.Format(), 4096);
  std::vector<float> out;
  while (std::uint32_t n = d.ReadFrames(list, 4096))
    out.insert(out.end(), list[0].data, list[0].data + n);
  return out;
}

// speexdec's output of a channel on the player's time line: the samples it
// leaves out at the start are unknown (NaN).
std::vector<double> Timeline(const Channel& c) {
  std::vector<double> x(c.coded.referenceLead + c.reference.size(), std::nan(""));
  for (std::size_t i = 0; i < c.reference.size(); ++i) {
    x[c.coded.referenceLead + i] = ToUnit(c.reference[i]);
  }
  return x;
}

// Compares `got` with `expected` where the latter is known; the first
// sample off by more than one 16-bit step is reported. The decode may end
// up to `slack` samples early: a packet that ends in a terminator (as
// speexenc completes its last packet) ends the decoding, where speexdec
// still keeps the frames before the terminator.
::testing::AssertionResult Agrees(const std::vector<float>& got,
                                  const std::vector<double>& expected, std::size_t slack = 0) {
  if (got.size() + slack < expected.size()) {
    return ::testing::AssertionFailure()
           << got.size() << " samples decoded, the reference has " << expected.size();
  }
  double worst = 0;
  std::size_t known = 0;
  for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    if (std::isnan(expected[i])) continue;
    ++known;
    const double diff = std::fabs(got[i] - expected[i]);
    worst = std::max(worst, diff);
    if (diff > kStep) {
      return ::testing::AssertionFailure()
             << "sample " << i << ": " << got[i] << " against " << expected[i] << " (off by "
             << diff / kStep << " steps)";
    }
  }
  if (known < expected.size() / 2) {
    return ::testing::AssertionFailure() << "only " << known << " samples to compare";
  }
  return ::testing::AssertionSuccess() << "largest difference " << worst / kStep << " steps";
}

struct Coding {
  const char* name;
  bool wideband;
  int framesPerPacket;
};

class SpeexReference : public ::testing::TestWithParam<Coding> {
 protected:
  static constexpr int kChannels = 3;

  // Three channels of 2 s, coded once per coding for the whole suite.
  struct Prepared {
    std::vector<Channel> channels;
    std::string path;
  };
  static std::size_t Slack(const Prepared& p) {
    return static_cast<std::size_t>(p.channels[0].coded.SamplesPerPacket());
  }
  static const Prepared& Get(const Coding& c) {
    static TempDir dir;
    static std::map<std::string, Prepared> cache;
    auto it = cache.find(c.name);
    if (it != cache.end()) return it->second;
    Prepared p;
    for (int k = 0; k < kChannels; ++k) {
      p.channels.push_back(Prepare(dir, c.wideband, c.framesPerPacket, 2.0, k));
    }
    speexref::PacketRecording recording(p.channels[0].coded);
    for (int k = 0; k < kChannels; ++k) recording.AddChannel(k, p.channels[k].coded.packets);
    p.path = dir.File(std::string(c.name) + ".ksf");
    recording.Write(p.path);
    return cache.emplace(c.name, std::move(p)).first->second;
  }
};

TEST_P(SpeexReference, EveryChannelAloneMatchesTheReferenceDecoder) {
  SKIP_WITHOUT_REFERENCE();
  const Prepared& p = Get(GetParam());
  auto d = Open(p.path);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Format().sampleRate, GetParam().wideband ? 16000 : 8000);
  for (int k = 0; k < kChannels; ++k) {
    // Solo: the channel count as the channel's gain undoes the division.
    std::vector<float> gains(kChannels, 0.0f);
    gains[static_cast<std::size_t>(k)] = kChannels;
    const std::vector<double> expected = Timeline(p.channels[static_cast<std::size_t>(k)]);
    EXPECT_TRUE(Agrees(Render(*d, gains), expected, Slack(p))) << "channel " << k + 1;
  }
}

TEST_P(SpeexReference, TheMixIsTheWeightedChannelsOverTheChannelCount) {
  SKIP_WITHOUT_REFERENCE();
  const Prepared& p = Get(GetParam());
  auto d = Open(p.path);
  ASSERT_TRUE(d);
  const std::vector<float> gains = {0.5f, 1.0f, 2.0f};
  std::vector<std::vector<double>> x;
  std::size_t n = std::numeric_limits<std::size_t>::max();
  for (const Channel& c : p.channels) {
    x.push_back(Timeline(c));
    n = std::min(n, x.back().size());
  }
  std::vector<double> expected(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < kChannels; ++k) expected[i] += x[k][i] * gains[k] / kChannels;
  }
  EXPECT_TRUE(Agrees(Render(*d, gains), expected, Slack(p)));
}

INSTANTIATE_TEST_SUITE_P(Codings, SpeexReference,
                         ::testing::Values(Coding{"narrowband", false, 1},
                                           Coding{"wideband_two_frames", true, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// Microphones at bits micA and micC; a remote participant on bit `remote`
// joins at frame 30 for 1 s. Frames outside that stretch carry no block
// for it.
void CheckParticipantMix(int micA, int micC, int remote) {
  TempDir dir;
  const Channel a = Prepare(dir, false, 1, 2.0, 0);
  const Channel b = Prepare(dir, false, 1, 1.0, 1);
  const Channel c = Prepare(dir, false, 1, 2.0, 2);
  constexpr std::uint64_t kJoin = 30;
  const std::size_t spp = 160;
  speexref::PacketRecording recording(a.coded);
  recording.AddChannel(micA, a.coded.packets);
  recording.AddChannel(micC, c.coded.packets);
  // Only the packets speexdec decodes in full (it leaves out the tail of the
  // last one).
  const std::size_t xbLength = b.coded.referenceLead + b.reference.size();
  std::vector<std::vector<std::uint8_t>> joining = b.coded.packets;
  joining.resize(xbLength / spp);
  recording.AddParticipant(remote, joining, kJoin);
  const std::string path = dir.File("absent.ksf");
  recording.Write(path);

  auto d = Open(path);
  ASSERT_TRUE(d);
  const std::vector<float> got = Render(*d, {1.0f, 1.0f, 1.0f});
  // The participant's decoder starts with its first block, as speexdec
  // starts with the stream's first packet; before and after, silence.
  const std::vector<double> xa = Timeline(a), xb = Timeline(b), xc = Timeline(c);
  const std::size_t n = std::min(xa.size(), xc.size());
  const std::size_t joined = kJoin * spp;
  const std::size_t left = joined + joining.size() * spp;
  std::vector<double> expected(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double silence = ToUnit(0);
    const double remoteSample = i >= joined && i < left ? xb[i - joined] : silence;
    // Two channels in the file's mask: the mix is divided by two.
    expected[i] = (xa[i] + remoteSample + xc[i]) / 2;
  }
  EXPECT_TRUE(Agrees(got, expected)) << "microphones " << micA << ", " << micC << ", remote " << remote;
}

TEST(SpeexReferenceMix, AChannelAbsentFromAFrameMixesAsSilence) {
  SKIP_WITHOUT_REFERENCE();
  CheckParticipantMix(0, 2, 1);
}

// A participant beyond the recording's own microphones is heard with its
// own gain (by the recording's mask alone it would have none).
TEST(SpeexReferenceMix, AParticipantBeyondTheMicrophonesIsHeard) {
  SKIP_WITHOUT_REFERENCE();
  CheckParticipantMix(0, 1, 2);
}

// With the limiter on, every channel of the mix is held by its own stage,
// a remote participant's included: a full-scale participant soloed comes
// out near the channel stage's level, not at the mix stage's alone (0.75).
TEST(SpeexReferenceMix, TheLimiterHoldsAParticipantsChannelToo) {
  SKIP_WITHOUT_REFERENCE();
  TempDir dir;
  const Channel mic = Prepare(dir, false, 1, 2.0, 0);
  std::vector<std::int16_t> square(16000);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 32000 : -32000;
  speexref::WriteWav16(dir.File("square.wav"), 8000, square);
  const OggSpeex loud = speexref::Encode(dir.File("square.wav"), dir.File("square.spx"), false, 1);
  for (auto [micBit, remoteBit] : {std::pair{0, 1}, std::pair{1, 0}}) {
    speexref::PacketRecording recording(mic.coded);
    recording.AddChannel(micBit, mic.coded.packets);
    recording.AddParticipant(remoteBit, loud.packets, 0);
    const std::string path = dir.File("loud" + std::to_string(remoteBit) + ".ksf");
    recording.Write(path);
    auto d = Open(path);
    ASSERT_TRUE(d);
    SoundSettings sound;
    sound.UseAGC = sound.UseNoise = sound.UseTone = false;
    sound.UseLimiter = true;
    d->SetSoundSettings(sound);
    std::vector<float> gains(2, 0.0f);
    gains[static_cast<std::size_t>(remoteBit)] = 1.0f;
    const std::vector<float> got = Render(*d, gains);
    ASSERT_GT(got.size(), 8000u);
    float peak = 0;
    for (std::size_t i = 4000; i < 8000; ++i) peak = std::max(peak, std::fabs(got[i]));
    EXPECT_GT(peak, 0.4f) << "participant on bit " << remoteBit;
    EXPECT_LT(peak, 0.65f) << "participant on bit " << remoteBit;
  }
}

TEST(SpeexReferenceMix, ACorruptedPacketIsSilencedAndLoggedNotAnError) {
  SKIP_WITHOUT_REFERENCE();
  TempDir dir;
  const Channel a = Prepare(dir, false, 1, 2.0, 0);
  constexpr std::size_t kBad = 40;
  const std::size_t spp = 160;
  speexref::PacketRecording clean(a.coded);
  clean.AddChannel(0, a.coded.packets);
  clean.Write(dir.File("clean.ksf"));
  // Narrowband mode 11 does not exist: the library reports a corrupted
  // stream for this packet.
  std::vector<std::vector<std::uint8_t>> packets = a.coded.packets;
  packets[kBad][0] = 0x58;
  speexref::PacketRecording damaged(a.coded);
  damaged.AddChannel(0, packets);
  damaged.Write(dir.File("damaged.ksf"));

  const std::vector<float> reference = Render(*Open(dir.File("clean.ksf")), {1.0f});
  RecordingLog log;
  auto d = Open(dir.File("damaged.ksf"), &log);
  ASSERT_TRUE(d);
  const std::vector<float> got = Render(*d, {1.0f});
  ASSERT_EQ(got.size(), reference.size()) << "decoding went on to the end";
  EXPECT_EQ(log.Count("Decoding error: corrupted stream?"), 1);
  for (std::size_t i = 0; i < kBad * spp; ++i) {
    ASSERT_EQ(got[i], reference[i]) << "sample " << i << " before the damage";
  }
  double bad = 0, after = 0;
  for (std::size_t i = kBad * spp; i < (kBad + 1) * spp; ++i)
    bad = std::max(bad, double(std::fabs(got[i])));
  for (std::size_t i = (kBad + 1) * spp; i < (kBad + 11) * spp; ++i) {
    after = std::max(after, double(std::fabs(got[i])));
  }
  EXPECT_LE(bad, kStep) << "the damaged packet is silence";
  EXPECT_GT(after, 0.05) << "the packets after it are heard";
}

}  // namespace
