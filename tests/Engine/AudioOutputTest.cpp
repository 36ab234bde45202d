// The outputs that are not a sound server: the null output (pacing, stall,
// capture) and the WAV-file output (what it writes, and that its path
// never holds a half-written file); and the choice of back-end by name.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "FloatWav.h"
#include "platform/NullOutput.h"
#include "platform/WavFileOutput.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

using enginetest::FloatWav;

namespace {

// The value differs between channels by a whole unit and repeats every 100000 frames, so a
// dropped, repeated or swapped sample shows.
float Ramp(std::int64_t frame, std::uint32_t channel) {
  return static_cast<float>(frame % 100000) / 100000.0f + static_cast<float>(channel);
}

// A client that plays a ramp; `give` limits the frames it has per cycle.
class RampClient : public AudioOutput::Client {
 public:
  // Fills every requested frame, the first n with the ramp and the rest with zeros. It reports n
  // as the real frames and flags a cycle with n = 0 as silent.
  int Render(AudioOutput::RenderFlags& flags, std::uint32_t frames, std::uint32_t channelCount,
             float* const* channels) override {
    const std::uint32_t n = std::min(frames, give.load());
    for (std::uint32_t c = 0; c < channelCount; ++c) {
      for (std::uint32_t i = 0; i < frames; ++i) {
        channels[c][i] = i < n ? Ramp(next + i, c) : 0.0f;
      }
    }
    // The ramp advances only by the frames given, so the real frames of consecutive cycles form
    // one unbroken ramp.
    next += n;
    flags.sourceFrames = n;
    flags.outputIsSilence = n == 0;
    ++calls;
    // Lets a test call Stop from the render thread itself.
    if (stopFromInside && output != nullptr) output->Stop();
    return 0;
  }
  void RenderNotify(const AudioOutput::RenderFlags&, std::uint32_t) override { ++notifies; }

  // Touched only by the render thread, so it is not atomic; the counters and flags below are read
  // from the test thread.
  std::int64_t next = 0;  // render thread
  std::atomic<std::uint32_t> give{AudioOutput::kMaxCycleFrames};
  std::atomic<int> calls{0};
  std::atomic<int> notifies{0};
  std::atomic<bool> stopFromInside{false};
  AudioOutput* output = nullptr;
};

std::size_t FilesIn(const std::filesystem::path& folder) {
  std::size_t n = 0;
  // Only regular files are counted, so a leftover temporary file shows up and subfolders do not.
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

}  // namespace

TEST(AudioOutputFactory, ChoosesTheBackEndByName) {
  struct Case {
    const char* spec;
    const char* kind;  // null: refused
  };
  // A spec with a null kind must be refused with an error; "pulse" is expected to work only where
  // HavePulse() says so.
  const Case cases[] = {
      {"null", "null"},  {"wav:/tmp/x.wav", "wav"},
      {"wav:", nullptr}, {"alsa", nullptr},
      {"", nullptr},     {"pulse", AudioOutput::HavePulse() ? "pulse" : nullptr},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto out = AudioOutput::Create(c.spec, &error);
    if (c.kind == nullptr) {
      EXPECT_EQ(out, nullptr) << c.spec;
      EXPECT_FALSE(error.empty()) << c.spec;
    } else {
      ASSERT_NE(out, nullptr) << c.spec << ": " << error;
      EXPECT_STREQ(out->Kind(), c.kind);
    }
  }
}

TEST(AudioOutputFactory, DeviceNamesAreCutAtACharacterBoundary) {
  const std::string ascii(200, 'a');
  // A name of plain ASCII is cut to exactly the byte limit.
  EXPECT_EQ(AudioOutput::CutDeviceName(ascii).size(), AudioOutput::kMaxDeviceNameBytes);
  // 126 ASCII bytes and a two-byte character that would end at byte 128.
  const std::string name = std::string(126, 'b') + "\xC3\xA9" + "tail";
  // The character that would cross the limit is dropped whole, along with everything after it.
  EXPECT_EQ(AudioOutput::CutDeviceName(name), std::string(126, 'b'));
  EXPECT_EQ(AudioOutput::CutDeviceName("Speakers"), "Speakers");
}

TEST(NullOutput, RefusesWhatItCannotPlay) {
  NullOutput out;
  RampClient client;
  EXPECT_FALSE(out.Start()) << "not open";
  std::string error;
  // Refused in turn: rate 0, no channels, 33 channels, and any device name.
  EXPECT_FALSE(out.Open(0, 1, "", &error));
  EXPECT_FALSE(out.Open(16000, 0, "", &error));
  EXPECT_FALSE(out.Open(16000, 33, "", &error));
  EXPECT_FALSE(out.Open(16000, 1, "some device", &error));
  ASSERT_TRUE(out.Open(16000, 1, "", &error)) << error;
  // Opening is not enough; Start also needs a client.
  EXPECT_FALSE(out.Start()) << "no client";
  out.SetClient(&client);
  EXPECT_TRUE(out.Start());
  EXPECT_TRUE(out.Stop());
}

TEST(NullOutput, KeepsWhatItWasGivenWithTheVolumeApplied) {
  NullOutput::Options options;
  // timeScale 0 runs the cycles without waiting between them.
  options.timeScale = 0;
  options.cycleFrames = 100;
  options.captureFrames = 1000;
  options.latency = 0.25;
  NullOutput out(options);
  RampClient client;
  out.SetClient(&client);
  ASSERT_TRUE(out.Open(8000, 2, "", nullptr));
  EXPECT_EQ(out.Latency(), 0.25);
  out.SetVolume(0.5f);
  EXPECT_EQ(out.Volume(), 0.5f);
  out.SetVolume(7.0f);
  EXPECT_EQ(out.Volume(), 1.0f) << "clamped";
  out.SetVolume(0.5f);
  ASSERT_TRUE(out.Start());
  // 1000 captured frames at 100 per cycle take at least 10 cycles, which is checked at the end.
  ASSERT_TRUE(WaitFor([&] { return out.CapturedFrames() == 1000; }));
  out.Stop();
  for (std::uint32_t c = 0; c < 2; ++c) {
    const auto kept = out.Captured(c);
    ASSERT_EQ(kept.size(), 1000u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // An exact comparison holds because halving a float only lowers its exponent, so the volume
      // adds no rounding.
      ASSERT_EQ(kept[i], Ramp(static_cast<std::int64_t>(i), c) * 0.5f) << i;
    }
  }
  EXPECT_EQ(out.CycleFrames(), 100u);
  EXPECT_GE(out.Cycles(), 10u);
}

TEST(NullOutput, StopIsSynchronousAlsoFromInsideACycle) {
  NullOutput::Options options;
  options.timeScale = 0;
  NullOutput out(options);
  RampClient client;
  client.output = &out;
  out.SetClient(&client);
  ASSERT_TRUE(out.Open(16000, 1, "", nullptr));
  ASSERT_TRUE(out.Start());
  ASSERT_TRUE(WaitFor([&] { return client.calls.load() > 10; }));
  ASSERT_TRUE(out.Stop());
  EXPECT_FALSE(out.IsRunning());
  const int calls = client.calls.load();
  // Stop must not return while a cycle is still running: 30 ms later the count is unchanged, and
  // every render call got its RenderNotify.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(client.calls.load(), calls) << "a render call after Stop returned";
  EXPECT_EQ(client.notifies.load(), calls);

  // A client that stops the device from its own render call.
  client.stopFromInside = true;
  ASSERT_TRUE(out.Start());
  ASSERT_TRUE(WaitFor([&] { return !out.IsRunning(); }));
  // Stopping from inside the render call ends the run after exactly that one call.
  EXPECT_EQ(client.calls.load(), calls + 1);
  client.stopFromInside = false;
  ASSERT_TRUE(out.Start()) << "starts again after stopping itself";
  ASSERT_TRUE(WaitFor([&] { return client.calls.load() > calls + 5; }));
  out.Close();
  EXPECT_FALSE(out.IsOpen());
}

TEST(NullOutput, AStallHoldsTheRenderCallsForItsLength) {
  NullOutput::Options options;
  options.timeScale = 0;
  options.cycleFrames = 100;
  // At 100 frames per cycle the stall begins after 16 cycles, so FramesRequested stops at exactly
  // 1600.
  options.stallAfterFrames = 1600;
  options.stallMs = 1000;  // long beside the 100 ms looked at, also on a busy machine
  NullOutput out(options);
  RampClient client;
  out.SetClient(&client);
  ASSERT_TRUE(out.Open(16000, 1, "", nullptr));
  ASSERT_TRUE(out.Start());
  ASSERT_TRUE(WaitFor([&] { return out.Stalled(); }));
  const std::int64_t asked = out.FramesRequested();
  EXPECT_EQ(asked, 1600);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(out.FramesRequested(), asked) << "no render calls during the stall";
  EXPECT_TRUE(out.IsRunning()) << "a stalled device still counts as running";
  // The render calls resume once the stall's second has passed.
  ASSERT_TRUE(WaitFor([&] { return out.FramesRequested() > asked; }));
  EXPECT_FALSE(out.Stalled());
  out.Stop();
}

TEST(WavFileOutput, ThePathHoldsOnlyACompleteFile) {
  TempDir dir;
  const std::string path = dir.File("speakers.wav");
  WavFileOutput::Options options;
  options.timeScale = 0;  // as fast as the client gives
  {
    WavFileOutput out(path, options);
    RampClient client;
    out.SetClient(&client);
    ASSERT_TRUE(out.Open(22050, 3, "", nullptr));
    ASSERT_TRUE(out.Start());
    // 30000 frames is more than a second of audio at 22050 Hz, all written while the final path is
    // still absent.
    ASSERT_TRUE(WaitFor([&] { return out.FramesWritten() > 30000; }));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(FilesIn(dir.Path()), 1u) << "the frames go to a temporary file beside it";
    // Stop alone does not produce the file; it appears at the path only after Close.
    out.Stop();
    EXPECT_FALSE(std::filesystem::exists(path));
    out.Close();
    EXPECT_TRUE(out.Completed()) << out.Error();
    const FloatWav wav = FloatWav::Read(path);
    ASSERT_EQ(wav.error, "");
    EXPECT_EQ(wav.rate, 22050u);
    ASSERT_EQ(wav.channels, 3u);
    ASSERT_EQ(static_cast<std::int64_t>(wav.Frames()), out.FramesWritten());
    for (std::size_t f = 0; f < wav.Frames(); ++f) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        ASSERT_EQ(wav.At(f, c), Ramp(static_cast<std::int64_t>(f), c)) << f << "/" << c;
      }
    }
  }
  // Once the output is destroyed, only the finished file is left and no temporary file remains.
  EXPECT_EQ(FilesIn(dir.Path()), 1u);
}

TEST(WavFileOutput, WaitingForDataKeepsOnlyTheSourceFrames) {
  TempDir dir;
  const std::string path = dir.File("rendered.wav");
  WavFileOutput::Options options;
  options.mode = WavFileOutput::Mode::kAsFastAsData;
  WavFileOutput out(path, options);
  RampClient client;
  client.give = 37;  // every cycle is partly zero fill
  out.SetClient(&client);
  ASSERT_TRUE(out.Open(16000, 1, "", nullptr));
  ASSERT_TRUE(out.Start());
  ASSERT_TRUE(WaitFor([&] { return out.FramesWritten() > 3000; }));
  // With nothing to give, the device keeps calling Render, and those silent cycles must add no
  // frames to the file.
  client.give = 0;  // nothing: the device waits
  const int calls = client.calls.load();
  ASSERT_TRUE(WaitFor([&] { return client.calls.load() > calls + 3; }));
  out.Close();
  const FloatWav wav = FloatWav::Read(path);
  ASSERT_EQ(wav.error, "");
  ASSERT_GT(wav.Frames(), 3000u);
  for (std::size_t f = 0; f < wav.Frames(); ++f) {
    // Any zero fill kept in the file would break the continuous ramp here.
    ASSERT_EQ(wav.At(f, 0), Ramp(static_cast<std::int64_t>(f), 0)) << f;
  }
}

TEST(WavFileOutput, AFolderThatIsNotThereIsAnError) {
  TempDir dir;
  // Built with the default options; the folder part of the path does not exist.
  WavFileOutput out(dir.File("missing/out.wav"));
  std::string error;
  EXPECT_FALSE(out.Open(16000, 1, "", &error));
  EXPECT_NE(error.find("missing/out.wav"), std::string::npos) << error;
  // Close after a failed Open must do no harm and leave nothing on disk.
  out.Close();
  EXPECT_FALSE(out.Completed());
  EXPECT_EQ(FilesIn(dir.Path()), 0u);
}

// A write that fails (here: the file size limit) leaves neither the file
// nor the temporary file behind. Run in a child process, which alone gets
// the limit.
TEST(WavFileOutput, AFailedWriteLeavesNothingBehind) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer cannot start threads in a forked child";
#endif
  TempDir dir;
  const std::string path = dir.File("full.wav");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    // The limit applies to every file the child writes, including the temporary file.
    setrlimit(RLIMIT_FSIZE, &limit);
    WavFileOutput::Options options;
    options.timeScale = 0;
    WavFileOutput out(path, options);
    RampClient client;
    out.SetClient(&client);
    // Each failing step exits with its own code so the parent can tell them apart; _exit leaves
    // without running the exit handlers the child inherited.
    if (!out.Open(16000, 2, "", nullptr) || !out.Start()) _exit(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    out.Close();
    if (out.Completed()) _exit(11);
    if (out.Error().find("cannot write") == std::string::npos) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Checked in the parent: neither the final file nor the temporary one may remain.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(FilesIn(dir.Path()), 0u);
}
