#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "Engine/AudioPlayer.h"
#include "FloatWav.h"
#include "RampDecoder.h"
#include "platform/NullOutput.h"
#include "platform/WavFileOutput.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

using enginetest::FloatWav;
using enginetest::RampDecoder;

namespace {

constexpr double kRate = 16000;

// Polls until `done` holds or the time is up; the answer is `done`'s.
// The ramp frames an output received, silence (under-runs, the start) left
// out: every frame number in order of arrival.
std::vector<std::int64_t> FramesHeard(const std::vector<float>& channel0) {
  std::vector<std::int64_t> frames;
  for (float v : channel0) {
    if (v == 0.0f) continue;
    frames.push_back(static_cast<std::int64_t>((v - 0.5f) * 262144.0f + 0.5f));
  }
  return frames;
}

struct NullSetup {
  NullOutput::Options options;
  NullOutput* output = nullptr;
  std::unique_ptr<AudioPlayer> player;
  RecordingLog log;

  explicit NullSetup(NullOutput::Options o) : NullSetup(o, std::make_unique<NullOutput>(o)) {}
  NullSetup(NullOutput::Options o, std::unique_ptr<NullOutput> out) : options(o) {
    output = out.get();
    player = std::make_unique<AudioPlayer>(std::move(out), &log);
  }
};

// A device that goes on playing for a while after it was told to stop.
class SlowToStop : public NullOutput {
 public:
  using NullOutput::NullOutput;
  bool Stop() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return NullOutput::Stop();
  }
};

// Enqueues the decoder and waits until the decoder thread made it current.
RampDecoder* Give(AudioPlayer& player, std::unique_ptr<RampDecoder> decoder) {
  RampDecoder* raw = decoder.get();
  EXPECT_TRUE(player.Enqueue(std::move(decoder)));
  EXPECT_TRUE(WaitFor([&] { return player.PositionFrame() != -1; }));
  return raw;
}

}  // namespace

// Everything the decoder delivers reaches the file, in order, once, and
// the player stops by itself at the end.
class PlayerToFile : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(PlayerToFile, WritesExactlyTheDecodedFrames) {
  const std::uint32_t channels = GetParam();
  constexpr std::int64_t kFrames = 70001;  // several rings, and not a multiple of a step
  TempDir dir;
  const std::string path = dir.File("out.wav");
  RecordingLog log;
  {
    WavFileOutput::Options options;
    options.mode = WavFileOutput::Mode::kAsFastAsData;
    AudioPlayer player(std::make_unique<WavFileOutput>(path, options), &log);
    ASSERT_TRUE(player.SetVolume(0.5f));
    RampDecoder* decoder = Give(player, std::make_unique<RampDecoder>(kRate, channels, kFrames));
    EXPECT_EQ(player.TotalFrames(), kFrames);
    EXPECT_DOUBLE_EQ(player.Duration(), kFrames / kRate);
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return decoder->renderingFinished.load() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
    EXPECT_EQ(player.PositionFrame(), kFrames);
    EXPECT_EQ(decoder->decodingStarted.load(), 1);
    EXPECT_GE(decoder->decodingFinished.load(), 1);
    EXPECT_EQ(decoder->renderingStarted.load(), 1);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the file appears only when complete";
  }
  const FloatWav wav = FloatWav::Read(path);
  ASSERT_EQ(wav.error, "");
  EXPECT_EQ(wav.rate, 16000u);
  ASSERT_EQ(wav.channels, channels);
  ASSERT_EQ(wav.Frames(), static_cast<std::size_t>(kFrames));
  for (std::size_t f = 0; f < wav.Frames(); ++f) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      ASSERT_EQ(wav.At(f, c), RampDecoder::Value(static_cast<std::int64_t>(f), c) * 0.5f)
          << "frame " << f << " channel " << c;
    }
  }
  EXPECT_EQ(log.Count("Rendering started"), 1);
  EXPECT_EQ(log.Count("Rendering finished"), 1);
}

INSTANTIATE_TEST_SUITE_P(Channels, PlayerToFile, ::testing::Values(1u, 2u));

// A decoder slower than the device: the gaps are silence and are counted;
// no frame is lost or repeated.
TEST(AudioPlayer, CountsUnderRunsAndLosesNoFrame) {
  constexpr std::int64_t kFrames = 24000;
  NullOutput::Options options;
  options.timeScale = 2.0;
  options.captureFrames = 4 * kFrames;
  NullSetup s(options);
  auto decoder = std::make_unique<RampDecoder>(kRate, 1, kFrames);
  // 512 frames (16 ms at twice real time) take 40 ms to make.
  decoder->delayPerCallUs = 40000;
  RampDecoder* d = Give(*s.player, std::move(decoder));
  s.player->Play();
  ASSERT_TRUE(WaitFor([&] { return s.player->SilenceFrames() > 2000; }));
  ASSERT_TRUE(WaitFor([&] { return d->renderingFinished.load() == 1; }, 30000));
  EXPECT_GT(s.log.Count("Ring buffer contained insufficient data"), 0);
  const std::vector<std::int64_t> heard = FramesHeard(s.output->Captured(0));
  ASSERT_EQ(heard.size(), static_cast<std::size_t>(kFrames));
  for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], static_cast<std::int64_t>(i));
  // The count starts again at every Stop.
  EXPECT_EQ(s.player->SilenceFrames(), 0);
}

TEST(AudioPlayer, AWaitingDecoderIsReplacedAndAMismatchRefused) {
  std::atomic<int> destroyed{0};
  NullSetup s(NullOutput::Options{});
  auto* first = Give(*s.player, std::make_unique<RampDecoder>(kRate, 1, 1000, &destroyed));
  EXPECT_TRUE(s.player->Enqueue(std::make_unique<RampDecoder>(kRate, 1, 2000, &destroyed)));
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_TRUE(s.player->Enqueue(std::make_unique<RampDecoder>(kRate, 1, 3000, &destroyed)));
  EXPECT_EQ(destroyed.load(), 1) << "the waiting decoder goes";
  EXPECT_EQ(s.player->CurrentDecoder(), first) << "the playing one stays";
  EXPECT_EQ(s.player->TotalFrames(), 3000);

  struct Case {
    double rate;
    std::uint32_t channels;
  };
  for (const Case c : {Case{8000, 1}, Case{kRate, 2}}) {
    const int before = destroyed.load();
    EXPECT_FALSE(
        s.player->Enqueue(std::make_unique<RampDecoder>(c.rate, c.channels, 10, &destroyed)))
        << c.rate << " Hz, " << c.channels << " channels";
    EXPECT_GE(destroyed.load(), before + 1) << "a refused decoder is destroyed";
  }
  EXPECT_EQ(s.player->CurrentDecoder(), first);
  s.player.reset();
  EXPECT_EQ(destroyed.load(), 5);
}

TEST(AudioPlayer, RefusesADecoderWithoutAUsableFormat) {
  NullSetup s(NullOutput::Options{});
  EXPECT_FALSE(s.player->Enqueue(std::make_unique<RampDecoder>(0, 1, 10)));
  EXPECT_FALSE(s.player->Enqueue(std::make_unique<RampDecoder>(kRate, 33, 10)));
  EXPECT_FALSE(s.player->Enqueue(nullptr));
  EXPECT_EQ(s.player->CurrentDecoder(), nullptr);
  EXPECT_EQ(s.player->PositionFrame(), -1);
  EXPECT_EQ(s.player->PositionSeconds(), -1.0);
}

TEST(AudioPlayer, SeeksToTheEndButNotPastIt) {
  NullSetup s(NullOutput::Options{});
  EXPECT_FALSE(s.player->SeekToFrameNumber(0)) << "no decoder yet";
  RampDecoder* d = Give(*s.player, std::make_unique<RampDecoder>(kRate, 1, 8000));
  struct Case {
    std::int64_t frame;
    bool accepted;
  };
  for (const Case c : {Case{-1, false}, Case{8001, false}, Case{0, true}, Case{8000, true}}) {
    EXPECT_EQ(s.player->SeekToFrameNumber(c.frame), c.accepted) << "frame " << c.frame;
  }
  ASSERT_TRUE(WaitFor([&] { return d->FramePosition() == 8000; }));
  EXPECT_EQ(s.player->PositionFrame(), 8000);

  // Seconds past the end land on the end.
  EXPECT_TRUE(s.player->SeekToSeconds(1e9));
  EXPECT_EQ(s.player->PositionFrame(), 8000);
  EXPECT_TRUE(s.player->SeekToSeconds(-3));
  EXPECT_EQ(s.player->PositionFrame(), 0);
  EXPECT_TRUE(s.player->SeekToSeconds(0.25));
  EXPECT_EQ(s.player->PositionFrame(), 4000);

  // Playing from the end ends at once, on the end.
  ASSERT_TRUE(s.player->SeekToFrameNumber(8000));
  ASSERT_TRUE(WaitFor([&] { return d->FramePosition() == 8000; }));
  s.player->Play();
  ASSERT_TRUE(WaitFor([&] { return d->renderingFinished.load() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return !s.player->IsPlaying(); }));
  EXPECT_EQ(s.player->PositionFrame(), 8000);
}

TEST(AudioPlayer, AFailedSeekKeepsThePosition) {
  NullSetup s(NullOutput::Options{});
  RampDecoder* d = Give(*s.player, std::make_unique<RampDecoder>(kRate, 1, 8000));
  ASSERT_TRUE(s.player->SeekToFrameNumber(3000));
  ASSERT_TRUE(WaitFor([&] { return s.player->PositionFrame() == 3000 && d->seeks.load() == 1; }));
  d->failSeeks = true;
  ASSERT_TRUE(s.player->SeekToFrameNumber(5000));
  ASSERT_TRUE(WaitFor([&] { return d->seeks.load() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return s.player->PositionFrame() != 5000; }));
  EXPECT_EQ(s.player->PositionFrame(), 3000);
  EXPECT_EQ(s.log.Count("Error seeking to frame 5000, result=-1"), 1);
}

// A seek while playing: what is heard is the ramp up to some frame, then
// the ramp from the seek's frame to the end, and nothing else.
// The seek comes while the device holds still, so that what it heard last
// before the seek is known exactly.
TEST(AudioPlayer, ASeekWhilePlayingContinuesExactlyThere) {
  constexpr std::int64_t kFrames = 48000;
  NullOutput::Options options;
  options.timeScale = 4.0;
  options.captureFrames = 4 * kFrames;
  options.stallAfterFrames = 20000;
  options.stallMs = 1500;
  NullSetup s(options);
  RampDecoder* d = Give(*s.player, std::make_unique<RampDecoder>(kRate, 1, kFrames));
  s.player->Play();
  ASSERT_TRUE(WaitFor([&] { return s.output->Stalled(); }));
  const std::int64_t heardAtSeek = s.player->PositionFrame();
  ASSERT_GT(heardAtSeek, 5000);
  ASSERT_TRUE(s.player->SeekToFrameNumber(5000));
  EXPECT_EQ(s.player->PositionFrame(), 5000);
  ASSERT_TRUE(WaitFor([&] { return d->renderingFinished.load() == 1; }));
  EXPECT_EQ(s.player->PositionFrame(), kFrames);

  const std::vector<std::int64_t> heard = FramesHeard(s.output->Captured(0));
  std::size_t jump = 0;
  while (jump + 1 < heard.size() && heard[jump + 1] == heard[jump] + 1) ++jump;
  ASSERT_LT(jump + 1, heard.size()) << "no jump heard";
  EXPECT_EQ(heard[0], 0);
  // The frames decoded ahead of the old place (the ring was full of them)
  // are dropped, not played out.
  EXPECT_EQ(heard[jump], heardAtSeek - 1);
  EXPECT_EQ(heard[jump + 1], 5000);
  const std::size_t after = heard.size() - (jump + 1);
  ASSERT_EQ(after, static_cast<std::size_t>(kFrames - 5000));
  for (std::size_t i = 0; i < after; ++i) {
    ASSERT_EQ(heard[jump + 1 + i], 5000 + static_cast<std::int64_t>(i));
  }
}

TEST(AudioPlayer, StopKeepsThePositionAndPlayGoesOn) {
  NullOutput::Options options;
  options.timeScale = 2.0;
  NullSetup s(options, std::make_unique<SlowToStop>(options));
  RampDecoder* d = Give(*s.player, std::make_unique<RampDecoder>(kRate, 1, 160000));
  EXPECT_FALSE(s.player->HasPlayed());
  s.player->Play();
  EXPECT_TRUE(s.player->HasPlayed());
  ASSERT_TRUE(WaitFor([&] { return s.player->PositionFrame() > 8000; }));
  s.player->Stop();
  EXPECT_FALSE(s.player->IsPlaying());
  const std::int64_t stopped = s.player->PositionFrame();
  EXPECT_GE(s.player->StopPosition(), 8000 / kRate);
  // What the device played while it was stopping counts.
  EXPECT_DOUBLE_EQ(s.player->StopPosition(), stopped / kRate);
  EXPECT_EQ(s.player->SilenceFrames(), 0);
  EXPECT_EQ(s.player->LastRenderTimeMs(), 0u);
  ASSERT_TRUE(WaitFor([&] { return s.player->FramesBuffered() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(s.player->PositionFrame(), stopped) << "a stopped player does not move";
  EXPECT_EQ(d->renderingFinished.load(), 0) << "a Stop is not the end";

  s.player->Play();
  ASSERT_TRUE(WaitFor([&] { return s.player->PositionFrame() > stopped + 4000; }));
  EXPECT_EQ(d->renderingStarted.load(), 2) << "once for every Play";
}

// The device stops asking for frames with frames left in the ring after
// decoding finished: playback is declared finished 2000 ms after the last
// render call, not earlier.
TEST(AudioPlayer, DeclaresTheEndWhenTheDeviceStalls) {
  NullOutput::Options options;
  options.stallAfterFrames = 4000;
  NullSetup s(options);
  RampDecoder* d = Give(*s.player, std::make_unique<RampDecoder>(kRate, 1, 12000));
  s.player->Play();
  ASSERT_TRUE(WaitFor([&] { return s.output->Stalled(); }));
  ASSERT_TRUE(WaitFor([&] { return d->renderingFinished.load() == 1; }, 10000));
  const std::uint64_t lastCall = s.output->LastRenderMs();
  const std::uint64_t declared = d->renderingFinishedMs.load();
  EXPECT_GE(declared, lastCall + AudioPlayer::kFinishStallMs);
  EXPECT_LT(declared, lastCall + AudioPlayer::kFinishStallMs + 2000);
  EXPECT_FALSE(s.player->IsPlaying());
  EXPECT_GT(s.player->PositionFrame(), 0);
  EXPECT_LE(s.player->PositionFrame(), 4000);
  EXPECT_EQ(s.log.Count("Rendering finished: the output stalled"), 1);
}

// Without a stall the end is declared as soon as the ring is empty.
TEST(AudioPlayer, DeclaresTheEndPromptlyWhenTheRingRunsDry) {
  NullOutput::Options options;
  options.timeScale = 2.0;
  NullSetup s(options);
  RampDecoder* d = Give(*s.player, std::make_unique<RampDecoder>(kRate, 1, 8000));
  s.player->Play();
  ASSERT_TRUE(WaitFor([&] { return d->renderingFinished.load() == 1; }));
  EXPECT_LT(d->renderingFinishedMs.load(), s.output->LastRenderMs() + AudioPlayer::kFinishStallMs);
  EXPECT_EQ(s.player->PositionFrame(), 8000);
}

TEST(AudioPlayer, PositionGoesThroughTheRealSpeed) {
  struct Case {
    std::int64_t base, rendered;
    double speed;
    std::int64_t total, position;
  };
  const Case cases[] = {
      {0, 1000, 1.0, 100000, 1000},
      {5000, 5000, 1.5, 100000, 5000},
      {5000, 5300, 1.5, 100000, 5450},
      {0, 3, 1.5, 100000, 4},  // 4.5 rounds down by a hair
      {0, 1, 0.7, 100000, 1},  // 0.7 rounds up
      {1000, 2000, 0.5, 100000, 1500},
      {0, 20000, 0.5, 8000, 8000},  // slow speeds play more frames than there are
      {7000, 7000 + 4000, 3.0, 8000, 8000},
      {0, 9000, 1.0, 8000, 8000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AudioPlayer::PositionFromCounters(c.base, c.rendered, c.speed, c.total), c.position)
        << "base " << c.base << ", rendered " << c.rendered << ", speed " << c.speed;
  }
}

TEST(AudioPlayer, AnOutputThatCannotBePreparedFailsConstruction) {
  class Unreachable : public NullOutput {
   public:
    bool Prepare(std::string* error) override {
      *error = "no device";
      return false;
    }
  };
  RecordingLog log;
  try {
    AudioPlayer player(std::make_unique<Unreachable>(), &log);
    FAIL() << "constructed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to open playback device.");
  }
  EXPECT_EQ(log.Count("no device"), 1);
}

TEST(AudioPlayer, DeviceSelectionGoesThroughTheDeviceList) {
  NullSetup s(NullOutput::Options{});
  std::vector<AudioOutput::Device> devices;
  ASSERT_TRUE(s.player->OutputDevices(&devices));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Null output");
  EXPECT_TRUE(s.player->SetOutputDeviceID(devices[0].id));
  EXPECT_FALSE(s.player->SetOutputDeviceID(devices[0].id + 1));
  EXPECT_FALSE(s.player->SetOutputDevice("elsewhere"));
  EXPECT_EQ(s.log.Count("kAudioOutputUnitProperty_CurrentDevice"), 2);
}

// The decoder thread clears the seek it has done; a newer request for the
// same frame (after a speed change, say) must survive that.
TEST(DecoderStateData, ANewerSeekToTheSameFrameIsNotClearedByTheOlder) {
  std::atomic<int> destroyed{0};
  {
    DecoderStateData state(std::make_unique<RampDecoder>(kRate, 1, 1000, &destroyed));
    EXPECT_EQ(state.TotalFrames(), 1000);
    EXPECT_EQ(state.PendingSeek(), -1);
    state.RequestSeek(100);
    const std::uint64_t taken = state.SeekTicket();
    EXPECT_EQ(DecoderStateData::TicketFrame(taken), 100);
    state.RequestSeek(100);
    EXPECT_FALSE(state.ClearSeek(taken));
    EXPECT_EQ(state.PendingSeek(), 100);
    const std::uint64_t newer = state.SeekTicket();
    EXPECT_TRUE(state.ClearSeek(newer));
    EXPECT_EQ(state.PendingSeek(), -1);
    state.RequestSeek(0);
    EXPECT_EQ(state.PendingSeek(), 0) << "frame 0 is a seek, not none";
  }
  EXPECT_EQ(destroyed.load(), 1) << "the state owns its decoder";
}
