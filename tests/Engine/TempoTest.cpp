#include <gtest/gtest.h>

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

class TempoSpeeds : public ::testing::TestWithParam<double> {};

TEST_P(TempoSpeeds, KeepsThePitch) {
  const std::int32_t rate = 16000;
  const double hz = 440.0;
  const auto in = Sine(hz, 0.5, rate, rate * 3);
  SoundSpeed alg;
  alg.SetUpSpeed(1, rate, GetParam());
  const auto out = RunThrough(alg, in, 320);
  ASSERT_GT(out.size(), 8000u);
  const double measured = ZeroCrossingHz(out, 2000, out.size() - 2000, rate);
  EXPECT_NEAR(measured, hz, hz * 0.01) << "speed " << GetParam();
}

TEST_P(TempoSpeeds, StartsWithTheFirstSamplesAndDeliversTheTail) {
  const std::int32_t rate = 16000;
  const double speed = GetParam();
  const auto in = Noise(0.5, 40000 + 37);  // not a whole number of blocks
  SoundSpeed alg;
  alg.SetUpSpeed(1, rate, speed);
  const auto out = RunThrough(alg, in, 333);
  const auto g = TempoEngine::GeometryFor(rate, 1, speed);

  // The first block is the input as it is, without the filling zeros
  // (at least its first 150 samples at every speed).
  for (std::int32_t i = 0; i < 150; ++i) ASSERT_EQ(out[i], in[i]) << i;

  // The end: the analysis buffer's rest and the incomplete block, unchanged.
  const std::size_t tail = static_cast<std::size_t>(g.l - g.hs - g.d) + (in.size() + g.lead) % g.ha;
  for (std::size_t i = 1; i <= tail; ++i) {
    ASSERT_EQ(out[out.size() - i], in[in.size() - i]) << i;
  }
  // The flushed rest is not stretched, so the length is only near the ratio.
  const double expected = in.size() * double(g.hs) / g.ha;
  EXPECT_NEAR(static_cast<double>(out.size()), expected, 2 * g.l);
  EXPECT_EQ(alg.SamplesIn(), static_cast<std::int64_t>(in.size()));
  EXPECT_TRUE(alg.Flushed());
}

INSTANTIATE_TEST_SUITE_P(HalfToDouble, TempoSpeeds, ::testing::Values(0.5, 0.8, 1.5, 2.0, 3.0));

TEST(TempoSpeed, IgnoresInputAfterTheEnd) {
  SoundSpeed alg;
  alg.SetUpSpeed(1, 8000, 1.5);
  const auto in = Noise(0.3, 5000);
  const auto out = RunThrough(alg, in, 160);
  const auto more = RunThrough(alg, in, 160);
  EXPECT_FALSE(out.empty());
  EXPECT_TRUE(more.empty());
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
