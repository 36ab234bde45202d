#include <gtest/gtest.h>

#include <algorithm>

#include "Engine/LimiterBank.h"
#include "Engine/SoundSettings.h"
#include "Engine/SoundSpeech.h"
#include "Engine/SoundTone.h"
#include "SignalHelpers.h"

using namespace enginetest;

TEST(Limiter, HoldsFullScaleSquaresAtTheSoftKneeValues) {
  LimiterBank bank;
  bank.SetUpLimiter(2, 16000);
  const double t = std::pow(10.0, -3.0 / 20.0) / 2.0;
  for (int i = 0; i < 1000; ++i) {
    const float x = (i / 40) % 2 ? 1.0f : -1.0f;
    const float ch = bank.LimitChannel(1, x);
    const float mix = bank.LimitMix(x);
    ASSERT_NEAR(ch, x * t * (2.0 - t), 1e-6) << i;
    ASSERT_NEAR(std::fabs(ch), 0.583, 5e-4);
    ASSERT_NEAR(mix, x * 0.75, 1e-6) << i;
  }
  // Quiet input passes untouched once the envelope has decayed.
  for (int i = 0; i < 16000; ++i) bank.LimitChannel(0, 0.0f);
  EXPECT_EQ(bank.LimitChannel(0, 0.1f), 0.1f);
  EXPECT_EQ(bank.LimitChannel(40, 0.9f), 0.9f);  // no such channel
}

TEST(Tone, TiltsAroundTheMiddlePoint) {
  const std::int32_t rate = 16000;
  struct Case {
    double hz;
    double db;
  };
  const Case cases[] = {{400, -6}, {750, -6}, {1500, 0}, {3000, 6}, {5000, 6}};
  for (const Case& c : cases) {
    SoundTone tone;
    tone.SetUpTone(1, rate, 6.0);
    const auto in = Sine(c.hz, 0.25, rate, rate);
    const auto out = RunThrough(tone, in, 320);
    ASSERT_EQ(out.size(), in.size());
    const double gain = Db(Rms(out, 4000, 12000) / Rms(in, 4000, 12000));
    EXPECT_NEAR(gain, c.db, 0.2) << c.hz << " Hz";
  }
}

TEST(Tone, FlatSettingIsAnAlignedIdentity) {
  SoundTone tone;
  tone.SetUpTone(1, 16000, 0.0);
  const auto in = Noise(0.5, 7777);
  const auto out = RunThrough(tone, in, 500);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-5) << i;
}

// Noise reduction at strength 0 and no gain control: every sample comes out
// as it went in, in place, for inputs shorter and longer than the 3-second
// look-ahead.
TEST(Speech, NoiseLevelZeroPassesTheSignalUnchanged) {
  for (std::int32_t seconds : {1, 5}) {
    SoundSpeech speech;
    speech.SetUpSpeech(1, 16000, true, false, false, 0.0);
    auto in = Noise(0.05, 16000 * seconds + 123);
    const auto tone = Sine(700, 0.3, 16000, static_cast<std::int32_t>(in.size()));
    for (std::size_t i = 0; i < in.size(); ++i) in[i] += tone[i];
    const auto out = RunThrough(speech, in, 320);
    ASSERT_EQ(out.size(), in.size()) << seconds;
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 2e-6) << i;
    EXPECT_EQ(speech.Core().GainDb(0), 0.0);
  }
}

TEST(Speech, GainControlLiftsQuietSpeechOnlyWhenOn) {
  struct Case {
    bool agc;
    double expectDb;
  };
  const Case cases[] = {{false, -30.0}, {true, -2.0}};
  for (const Case& c : cases) {
    SoundSpeech speech;
    speech.SetUpSpeech(1, 16000, true, c.agc, false, 0.0);
    const auto in = Sine(440, std::pow(10.0, -30.0 / 20.0), 16000, 16000 * 8);
    const auto out = RunThrough(speech, in, 320);
    ASSERT_EQ(out.size(), in.size());
    const double peak = *std::max_element(out.begin() + 16000 * 6, out.end(), [](float a, float b) {
      return std::fabs(a) < std::fabs(b);
    });
    EXPECT_NEAR(Db(std::fabs(peak)), c.expectDb, 0.3) << "AGC " << c.agc;
    if (!c.agc) {
      EXPECT_EQ(speech.Core().GainDb(0), 0.0);
    }
  }
}

TEST(Speech, VoiceDetectorWorksWithoutNoiseReduction) {
  const std::int32_t rate = 16000;
  SpeechEngine core;
  core.Configure(rate, 1);
  core.SetNoiseLevel(0.0);
  core.SetVadSteering(true);
  const std::int32_t hop = core.Hop();
  auto noise = Noise(0.001, rate * 6, 11);
  std::vector<float> voiced = noise;
  for (double hz = 600; hz < 2900; hz += 150) {
    const auto s = Sine(hz, 0.02, rate, static_cast<std::int32_t>(voiced.size()));
    for (std::size_t i = rate * 4; i < voiced.size(); ++i) voiced[i] += s[i];
  }
  int speechHops[2] = {0, 0};  // in noise only, in the voiced second half
  for (std::size_t at = 0; at + hop <= voiced.size(); at += hop) {
    std::vector<float> block(voiced.begin() + at, voiced.begin() + at + hop);
    core.Process(block.data());
    // The minima of the start-up (without priming here) take 12 sub-windows
    // to leave the noise estimate; look at the noise after that.
    if (at >= static_cast<std::size_t>(rate * 5 / 2) &&
        at + hop < static_cast<std::size_t>(rate * 4)) {
      speechHops[0] += core.LastSpeech(0);
    }
    if (at >= static_cast<std::size_t>(rate * 4 + 2 * hop)) speechHops[1] += core.LastSpeech(0);
  }
  EXPECT_EQ(speechHops[0], 0);
  EXPECT_GT(speechHops[1], 40);
}

TEST(SoundSettingsTest, OutOfRangeValuesTakeTheirDefaults) {
  SoundSettings s;
  EXPECT_TRUE(s.UseAGC && s.UseNoise && s.UseVADforAGC && s.UseLimiter && !s.UseTone);
  EXPECT_EQ(s.NoiseLevel, 0.8);
  EXPECT_EQ(s.TempoQuality, 1);
  s.NoiseLevel = 1.5;
  s.ToneDB = -12.5;
  s.TempoQuality = 2;
  const SoundSettings n = s.Normalised();
  EXPECT_EQ(n.NoiseLevel, 0.8);
  EXPECT_EQ(n.ToneDB, 0.0);
  EXPECT_EQ(n.TempoQuality, 1);
  s.NoiseLevel = 0.0;
  s.ToneDB = 12.0;
  s.TempoQuality = 0;
  EXPECT_EQ(s.Normalised(), s);
}
