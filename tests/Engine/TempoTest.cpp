#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "Engine/SoundChain.h"
#include "Engine/SoundSpeech.h"
#include "Engine/SoundSpeed.h"
#include "SignalHelpers.h"

using namespace enginetest;

TEST(TempoRatio, IsAnalysisHopOverSynthesisHop) {
  struct Case {
    std::int32_t rate;
    double speed;
    double ratio;
  };
  const Case cases[] = {
      {8000, 1.5, 150.0 / 100.0},   {16000, 1.33, 266.0 / 200.0},
      {8000, 1.125, 112.0 / 100.0},  // 112.5: the half goes toward zero
      {44100, 0.5, 200.0 / 400.0},  {16000, 5.0, 600.0 / 200.0},  // clamped to 3.0
      {16000, 0.1, 60.0 / 200.0},                                 // clamped to 0.3
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SoundSpeed::TempoRatio(1, c.rate, c.speed), c.ratio)
        << c.rate << " Hz, speed " << c.speed;
  }
  EXPECT_EQ(SoundSpeed::TempoRatio(1, 8000, 1.5), 1.5);
  EXPECT_EQ(SoundSpeed::TempoRatio(1, 8000, 1.125), 1.12);
}

// Every behaviour below holds for both cores: the plain one (quality 0)
// and the refined one (quality 1, the default).
struct EngineSpeed {
  std::int32_t quality;
  double speed;
};

void PrintTo(const EngineSpeed& e, std::ostream* os) {
  *os << "quality " << e.quality << ", speed " << e.speed;
}

std::string EngineSpeedName(const ::testing::TestParamInfo<EngineSpeed>& info) {
  std::string speed = std::to_string(static_cast<int>(std::lround(info.param.speed * 10)));
  return (info.param.quality == SoundSpeed::kPlainQuality ? "Plain_x" : "Refined_x") + speed;
}

class TempoSpeeds : public ::testing::TestWithParam<EngineSpeed> {};

TEST_P(TempoSpeeds, KeepsThePitch) {
  const std::int32_t rate = 16000;
  for (const double hz : {440.0, 90.0}) {  // a tone, and a low voice's pitch
    const auto in = Sine(hz, 0.5, rate, rate * 3);
    SoundSpeed alg;
    alg.SetUpSpeed(1, rate, GetParam().speed, GetParam().quality);
    const auto out = RunThrough(alg, in, 320);
    ASSERT_GT(out.size(), 8000u);
    const double measured = ZeroCrossingHz(out, 2000, out.size() - 2000, rate);
    EXPECT_NEAR(measured, hz, hz * 0.01) << hz << " Hz";
    // The level holds from the first sample to the last: no dip where
    // frames are spliced, none where the flush takes over.
    const auto span = static_cast<std::size_t>(std::lround(2 * rate / hz));
    double lo = 1, hi = 0;
    for (std::size_t at = 0; at + span <= out.size(); at += span / 8) {
      const double r = Rms(out, at, at + span) / (0.5 / std::sqrt(2.0));
      lo = std::min(lo, r), hi = std::max(hi, r);
    }
    EXPECT_GT(lo, 0.95) << hz << " Hz";
    EXPECT_LT(hi, 1.05) << hz << " Hz";
  }
}

TEST_P(TempoSpeeds, PlaysExactlyAtTheRatio) {
  // Whole blocks in, no end mark: every block has given its output, minus
  // the start-up latency, in mono and in stereo (both channels alike).
  const std::int32_t rate = 16000;
  for (const std::int32_t channels : {1, 2}) {
    SoundSpeed alg;
    alg.SetUpSpeed(channels, rate, GetParam().speed, GetParam().quality);
    const TempoEngine::Geometry& g = alg.Geom();
    const std::int32_t blocks = 97;
    const auto in = Noise(0.5, blocks * g.inBlock);
    const auto out = RunThrough(alg, in, 333, false);
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), std::int64_t{blocks} * g.outBlock - g.latency)
        << channels << " channels";
    EXPECT_EQ(static_cast<double>(g.inBlock) / g.outBlock,
              SoundSpeed::TempoRatio(channels, rate, GetParam().speed));
    if (channels == 2) {
      for (std::size_t i = 0; i + 1 < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << i;
    }
  }
}

TEST_P(TempoSpeeds, StartsWithTheFirstSamplesAndDeliversTheTail) {
  const std::int32_t rate = 16000;
  const double speed = GetParam().speed;
  const auto in = Noise(0.5, 40000 + 37);  // not a whole number of blocks
  SoundSpeed alg;
  alg.SetUpSpeed(1, rate, speed, GetParam().quality);
  const auto out = RunThrough(alg, in, 333);
  const TempoEngine::Geometry& g = alg.Geom();

  // The first block is the input as it is, without the filling zeros
  // (at least its first 150 samples at every speed).
  for (std::int32_t i = 0; i < 150; ++i) ASSERT_EQ(out[i], in[i]) << i;

  // The end: the analysis buffer's rest and the incomplete block, unchanged.
  const std::size_t tail = static_cast<std::size_t>(g.rawTail) + (in.size() + g.lead) % g.ha;
  for (std::size_t i = 1; i <= tail; ++i) {
    ASSERT_EQ(out[out.size() - i], in[in.size() - i]) << i;
  }
  // The flushed rest is not stretched, so the length is only near the ratio.
  const double expected = in.size() * double(g.hs) / g.ha;
  EXPECT_NEAR(static_cast<double>(out.size()), expected, 2 * g.l);
  EXPECT_EQ(alg.SamplesIn(), static_cast<std::int64_t>(in.size()));
  EXPECT_TRUE(alg.Flushed());
}

TEST_P(TempoSpeeds, ShortDataIsHeardWhole) {
  // Data that ends before the core has filled its buffer (a start close to
  // the end of a recording) still starts and ends with its own samples,
  // neither lost nor preceded by the filling zeros.
  for (const std::int32_t len : {1, 100, 333, 700, 1000, 1500, 2500}) {
    const auto in = Noise(0.5, len);
    SoundSpeed alg;
    alg.SetUpSpeed(1, 16000, GetParam().speed, GetParam().quality);
    const auto out = RunThrough(alg, in, 160);
    const std::size_t head = std::min<std::size_t>(in.size(), 150);
    const std::size_t tail = std::min<std::size_t>(in.size(), alg.Geom().rawTail);
    ASSERT_GE(out.size(), std::max(head, tail)) << len;
    for (std::size_t i = 0; i < head; ++i) ASSERT_EQ(out[i], in[i]) << len << ": " << i;
    for (std::size_t i = 1; i <= tail; ++i) {
      ASSERT_EQ(out[out.size() - i], in[in.size() - i]) << len << ": " << i;
    }
  }
}

TEST_P(TempoSpeeds, IgnoresInputAfterTheEnd) {
  SoundSpeed alg;
  alg.SetUpSpeed(1, 8000, GetParam().speed, GetParam().quality);
  const auto in = Noise(0.3, 5000);
  const auto out = RunThrough(alg, in, 160);
  const auto more = RunThrough(alg, in, 160);
  EXPECT_FALSE(out.empty());
  EXPECT_TRUE(more.empty());
}

std::vector<EngineSpeed> BothEngines() {
  std::vector<EngineSpeed> v;
  for (const std::int32_t q : {SoundSpeed::kPlainQuality, SoundSpeed::kRefinedQuality}) {
    for (const double s : {0.5, 0.8, 1.5, 2.0, 3.0}) v.push_back({q, s});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(HalfToTriple, TempoSpeeds, ::testing::ValuesIn(BothEngines()),
                         EngineSpeedName);

TEST(TempoQuality, RefinedIsTheDefault) {
  SoundSpeed alg;
  alg.SetUpSpeed(1, 16000, 1.5);
  EXPECT_TRUE(alg.Refined());
  alg.SetUpSpeed(1, 16000, 1.5, SoundSpeed::kPlainQuality);
  EXPECT_FALSE(alg.Refined());
}

TEST(SoundChainTest, PassesThroughEveryStageFlushesAndNeverGrows) {
  const std::int32_t rate = 16000, packet = 320;
  SoundChain chain(packet);
  auto speech = std::make_unique<SoundSpeech>();
  speech->SetUpSpeech(1, rate, true, false, false, 0.0);  // passes unchanged
  auto tempo = std::make_unique<SoundSpeed>();
  tempo->SetUpSpeed(1, rate, 2.0);
  chain.Append(std::move(speech));
  chain.Append(std::move(tempo));
  const std::int32_t cap0 = chain.At(0)->OutputCapacity();
  const std::int32_t cap1 = chain.At(1)->OutputCapacity();

  const auto in = Noise(0.4, rate * 5);
  std::vector<float> out = RunThrough(chain, in, packet);
  EXPECT_FALSE(chain.HasOutput());
  // Every input sample reached the tempo stage; the output plays it twice as
  // fast and begins with the recording's first samples.
  EXPECT_EQ(chain.At(1)->SamplesIn(), static_cast<std::int64_t>(in.size()));
  EXPECT_NEAR(static_cast<double>(out.size()), in.size() / 2.0, 824);
  for (int i = 0; i < 150; ++i) ASSERT_NEAR(out[i], in[i], 1e-5) << i;
  // The reservation made when the chain was built covered the whole run,
  // the end-of-data burst of the speech stage included.
  EXPECT_EQ(chain.At(0)->OutputCapacity(), cap0);
  EXPECT_EQ(chain.At(1)->OutputCapacity(), cap1);
}
