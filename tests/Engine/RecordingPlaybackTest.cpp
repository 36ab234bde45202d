// The player on real recordings written by the synthesiser: what reaches
// the output is exactly what the recording decoder delivers (at normal and
// at changed speed, with the sound chain on), and the position runs
// through the tempo's real speed.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <thread>

#include "Engine/AudioPlayer.h"
#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "FloatWav.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "platform/NullOutput.h"
#include "platform/WavFileOutput.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

using enginetest::FloatWav;

namespace {

// A 16-bit mono WAV file of a tone that glides, so that no two stretches
// of the output look alike.
void WriteInput(const std::string& path, int rate, double seconds, double hz, double amplitude) {
  const auto n = static_cast<std::uint32_t>(rate * seconds);
  std::vector<std::int16_t> samples(n);
  double phase = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    phase += 2 * std::numbers::pi * hz * (1.0 + 0.5 * i / n) / rate;
    samples[i] = static_cast<std::int16_t>(32767 * amplitude * std::sin(phase));
  }
  auto u32 = [](std::ofstream& f, std::uint32_t v) { f.write(reinterpret_cast<char*>(&v), 4); };
  auto u16 = [](std::ofstream& f, std::uint16_t v) { f.write(reinterpret_cast<char*>(&v), 2); };
  std::ofstream f(path, std::ios::binary);
  f.write("RIFF", 4);
  u32(f, 36 + n * 2);
  f.write("WAVEfmt ", 8);
  u32(f, 16);
  u16(f, 1);
  u16(f, 1);
  u32(f, static_cast<std::uint32_t>(rate));
  u32(f, static_cast<std::uint32_t>(rate) * 2);
  u16(f, 2);
  u16(f, 16);
  f.write("data", 4);
  u32(f, n * 2);
  f.write(reinterpret_cast<const char*>(samples.data()), n * 2);
}

class RecordingPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteInput(dir_.File("judge.wav"), 16000, 2.0, 300, 0.6);
    WriteInput(dir_.File("witness.wav"), 16000, 1.3, 520, 0.4);
    RecordingSynth synth;
    synth.inputFolder = dir_.Path().string();
    for (const auto& [name, input] :
         {std::pair<const char*, const char*>{"Judge", "judge.wav"}, {"Witness", "witness.wav"}}) {
      RecordingSynth::Channel channel;
      channel.desc.name = name;
      channel.input = input;
      synth.channels.push_back(channel);
    }
    synth.speex.band = SpeexChannelEncoder::Band::kWide;
    synth.audio = true;
    synth.duration = 6.0;
    RecordingWriter writer;
    writer.SetVersion(24, 0);
    std::string error;
    ASSERT_TRUE(synth.Apply(writer, &error)) << error;
    path_ = dir_.File("hearing.ksf");
    ASSERT_TRUE(writer.WriteFile(path_, &error)) << error;
  }

  std::unique_ptr<KSFDecoder> Open(double speed, const SoundSettings& sound) {
    COneErrInfo rec(&log_);
    std::unique_ptr<AudioDecoder> d = DecoderFactory::CreateDecoderForPath(path_, &rec, &log_);
    EXPECT_NE(d, nullptr) << rec.GetText();
    auto* ksf = dynamic_cast<KSFDecoder*>(d.get());
    EXPECT_NE(ksf, nullptr);
    if (ksf == nullptr) return nullptr;
    d.release();
    std::unique_ptr<KSFDecoder> decoder(ksf);
    decoder->SetPlaySpeed(speed);
    decoder->SetSoundSettings(sound);
    return decoder;
  }

  // What the decoder alone delivers from frame 0, the settings applied.
  std::vector<float> DecodeDirectly(double speed, const SoundSettings& sound) {
    auto decoder = Open(speed, sound);
    EXPECT_EQ(decoder->JumpToFrame(0), 0);
    PcmBufferList list(decoder->Format(), 512);
    std::vector<float> all;
    while (const std::uint32_t n = decoder->ReadFrames(list, 512)) {
      all.insert(all.end(), list[0].data, list[0].data + n);
    }
    return all;
  }

  static SoundSettings Plain() {
    SoundSettings s;
    s.UseAGC = s.UseNoise = s.UseTone = s.UseLimiter = false;
    return s;
  }

  TempDir dir_;
  RecordingLog log_;
  std::string path_;
};

}  // namespace

struct PlaybackCase {
  double speed;
  bool enhanced;
};

class RecordingToFile : public RecordingPlayback,
                        public ::testing::WithParamInterface<PlaybackCase> {};

TEST_P(RecordingToFile, TheOutputGetsExactlyWhatTheDecoderDelivers) {
  const auto [speed, enhanced] = GetParam();
  SoundSettings sound = Plain();
  if (enhanced) {
    sound = SoundSettings{};  // AGC, noise reduction and limiter on
    sound.UseTone = true;
    sound.ToneDB = 4;
  }
  const std::vector<float> expected = DecodeDirectly(speed, sound);
  ASSERT_GT(expected.size(), 16000u * 3);

  const std::string out = dir_.File("heard.wav");
  {
    WavFileOutput::Options options;
    options.mode = WavFileOutput::Mode::kAsFastAsData;
    AudioPlayer player(std::make_unique<WavFileOutput>(out, options), &log_);
    auto decoder = Open(speed, sound);
    KSFDecoder* raw = decoder.get();
    ASSERT_TRUE(player.Enqueue(std::move(decoder)));
    ASSERT_TRUE(WaitFor([&] { return player.PositionFrame() != -1; }));
    EXPECT_EQ(player.TotalFrames(), 6 * 16000);
    EXPECT_NE(player.FormatDescription().find("Speex"), std::string::npos);
    EXPECT_EQ(player.SourceName(), path_);
    ASSERT_TRUE(player.SeekToSeconds(0));  // the settings take effect
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying() && player.FramesBuffered() == 0; }));
    EXPECT_EQ(player.PositionFrame(), player.TotalFrames());
    EXPECT_EQ(player.RealSpeed(), raw->GetRealSpeed());
  }
  const FloatWav wav = FloatWav::Read(out);
  ASSERT_EQ(wav.error, "");
  ASSERT_EQ(wav.channels, 1u);
  ASSERT_EQ(wav.samples.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(wav.samples[i], expected[i]) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, RecordingToFile,
                         ::testing::Values(PlaybackCase{1.0, false}, PlaybackCase{1.5, false},
                                           PlaybackCase{1.0, true}, PlaybackCase{0.7, true}));

// The device takes exactly 8000 frames and then stalls: the position is
// the seek's frame plus those frames through the real speed.
TEST_F(RecordingPlayback, ThePositionRunsThroughTheRealSpeed) {
  for (const double speed : {1.0, 1.33, 0.7}) {
    NullOutput::Options options;
    options.cycleFrames = 100;
    options.stallAfterFrames = 8000;
    auto output = std::make_unique<NullOutput>(options);
    NullOutput* null = output.get();
    AudioPlayer player(std::move(output), &log_);
    auto decoder = Open(speed, Plain());
    KSFDecoder* raw = decoder.get();
    ASSERT_TRUE(player.Enqueue(std::move(decoder)));
    ASSERT_TRUE(WaitFor([&] { return player.PositionFrame() != -1; }));
    ASSERT_TRUE(player.SeekToFrameNumber(12345));
    // Every frame the device will take is decoded before it starts, so that
    // no cycle comes up short (an under-run is not counted as played), however
    // late the decoder thread runs on a busy machine.
    ASSERT_TRUE(WaitFor([&] { return !player.SeekPending() && player.FramesBuffered() >= 8000; }));
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return null->Stalled(); }));
    ASSERT_TRUE(WaitFor([&] { return null->Cycles() == 80; }));
    const double real = raw->GetRealSpeed();
    EXPECT_EQ(player.RealSpeed(), real);
    const std::int64_t expected =
        speed == 1.0 ? 12345 + 8000 : 12345 + static_cast<std::int64_t>(8000 * real + 0.499999);
    ASSERT_TRUE(WaitFor([&] { return player.PositionFrame() == expected; }, 2000))
        << "speed " << speed << ": position " << player.PositionFrame() << ", expected "
        << expected;
    player.Stop();
  }
}

// The tempo quality of the sound settings chooses the tempo core: both
// start with the recording's first samples and play at the same real speed,
// but they splice differently.
TEST_F(RecordingPlayback, TheTempoQualityChoosesTheCore) {
  SoundSettings plain = Plain(), refined = Plain();
  plain.TempoQuality = SoundSettings::kTempoPlain;
  refined.TempoQuality = SoundSettings::kTempoRefined;
  const std::vector<float> a = DecodeDirectly(0.8, plain);
  const std::vector<float> b = DecodeDirectly(0.8, refined);
  const std::vector<float> normal = DecodeDirectly(1.0, Plain());
  ASSERT_GT(a.size(), 16000u * 6);
  ASSERT_GT(b.size(), 16000u * 6);
  for (std::size_t i = 0; i < 150; ++i) {
    ASSERT_EQ(a[i], normal[i]) << i;
    ASSERT_EQ(b[i], normal[i]) << i;
  }
  EXPECT_NE(std::vector<float>(a.begin(), a.begin() + 16000),
            std::vector<float>(b.begin(), b.begin() + 16000));
  for (const SoundSettings& sound : {plain, refined}) {
    auto decoder = Open(0.8, sound);
    ASSERT_EQ(decoder->JumpToFrame(0), 0);
    EXPECT_EQ(decoder->GetRealSpeed(), 0.8) << "quality " << sound.TempoQuality;
  }
}
