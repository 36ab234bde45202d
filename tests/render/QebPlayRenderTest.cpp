// Whole-program checks of `qebplay render`: what the WAV file holds (the
// heard stretches, the reference decoder's samples, the mix of the chosen
// channels), what standard error reports, and that a failed render leaves
// no file behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "Engine/AreaRecording.h"
#include "Engine/FloatWav.h"
#include "Engine/SpeexReference.h"
#include "e2e/ProgramRun.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using enginetest::FloatWav;

// Prepends the subcommand. The tests pass bare file names, which are resolved in folder, and every
// later check reads its results back from there.
ProgramResult Render(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), "render");
  return ProgramRun::Run(QEBPLAY_PATH, args, folder);
}

// Flags a read error or a file that is not mono without stopping the test, and returns whatever
// samples were read.
std::vector<float> ReadFloat(const std::string& path) {
  const FloatWav w = FloatWav::Read(path);
  EXPECT_EQ(w.error, "") << path;
  EXPECT_EQ(w.channels, 1u) << path;
  return w.samples;
}

// The names in a folder, apart from the programs' output captures.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // rfind(…, 0) == 0 is a prefix test. Output captures named run*.out or run*.err are left out,
    // and the names are sorted so that two listings compare equal whatever order the directory
    // gives.
    if (name.rfind("run", 0) == 0 && (name.ends_with(".out") || name.ends_with(".err"))) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two microphones for 4 s: 440 Hz on the first, 660 Hz on the second.
std::string TwoTones(const fs::path& folder) {
  // 4 s at 8000 Hz is 32000 samples, with a peak of 8000. Sample i has phase 2π·hz·i/8000.
  for (auto [name, hz] : {std::pair{"a.wav", 440.0}, std::pair{"b.wav", 660.0}}) {
    std::vector<std::int16_t> s(4 * 8000);
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * hz * i / 8000));
    }
    speexref::WriteWav16((folder / name).string(), 8000, s);
  }
  RecordingWriter writer;
  writer.SetVersion(27, 0);
  RecordingSynth synth;
  // The order of the channels gives their numbers: 1 is 440 Hz and 2 is 660 Hz, as --solo and
  // --gain use them.
  synth.channels = {{{"Judge", {}, {}}, (folder / "a.wav").string()},
                    {{"Clerk", {}, {}}, (folder / "b.wav").string()}};
  synth.audio = true;
  synth.duration = 4;
  std::string error;
  EXPECT_TRUE(synth.Apply(writer, &error)) << error;
  const std::string path = (folder / "two.ksf").string();
  EXPECT_TRUE(writer.WriteFile(path, &error)) << error;
  return path;
}

TEST(QebPlayRender, LeavesOutSealedAndSkippedStretchesAndReportsEach) {
  TempDir dir;
  // Besides areas.ksf this leaves areas-input.wav, which the folder check below expects.
  arearec::Write(dir.Path().string());
  // The speech stage takes in 3 s of packets before its first output, so
  // both jumps fall within the first read.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--agc"}}) {
    SCOPED_TRACE(options.empty() ? "plain" : options[0]);
    std::vector<std::string> args{"areas.ksf", "out.wav"};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramResult r = Render(dir.Path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    // With stderr not a terminal, each skipped stretch gets exactly one line.
    EXPECT_EQ(r.err,
              "skipped sealed/redacted stretch from 0:01.000 to 0:01.500\n"
              "skipped sealed/redacted stretch from 0:02.000 to 0:02.500\n")
        << "one line per jump, and no progress bar off a terminal";

    const FloatWav wav = FloatWav::Read(dir.File("out.wav"));
    ASSERT_EQ(wav.error, "");
    EXPECT_EQ(wav.rate, 8000u);
    EXPECT_EQ(wav.channels, 1u);
    const std::vector<int> heard = arearec::HeardSegments();
    // Stretches that are left out are cut, not silenced, so the length is the count of heard half
    // seconds times the samples per segment.
    ASSERT_EQ(wav.samples.size(), heard.size() * arearec::kSegmentSamples);
    for (std::size_t j = 0; j < heard.size(); ++j) {
      EXPECT_EQ(arearec::SegmentHeard(wav.samples, static_cast<int>(j)), heard[j])
          << "segment " << j;
    }
    // Only the inputs and the output remain, so no temporary file is left behind.
    EXPECT_EQ(Names(dir.Path()),
              (std::vector<std::string>{"areas-input.wav", "areas.ksf", "out.wav"}));
  }
}

TEST(QebPlayRender, FromAndToCutTheStretchLessWhatIsLeftOut) {
  TempDir dir;
  arearec::Write(dir.Path().string());
  struct Case {
    std::string from, to;
    std::size_t frames;      // expected length
    std::vector<int> heard;  // the whole half seconds of the output
    std::string err;         // the jumps reported
  };
  const Case cases[] = {
      // 0.5 .. 3.25 s without 1.0-1.5 and 2.0-2.5: 1.75 s.
      {"0.5",
       "3.25",
       14000,
       {1, 3, 5},
       "skipped sealed/redacted stretch from 0:01.000 to 0:01.500\n"
       "skipped sealed/redacted stretch from 0:02.000 to 0:02.500\n"},
      // Starting inside the sealed half second: from its end on.
      {"1.2",
       "3",
       8000,
       {3, 5},
       "skipped sealed/redacted stretch from 0:01.200 to 0:01.500\n"
       "skipped sealed/redacted stretch from 0:02.000 to 0:02.500\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("--from " + c.from + " --to " + c.to);
    const ProgramResult r =
        Render(dir.Path(), {"areas.ksf", "cut.wav", "--from", c.from, "--to", c.to});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    const std::vector<float> out = ReadFloat(dir.File("cut.wav"));
    EXPECT_EQ(out.size(), c.frames);
    for (std::size_t j = 0; j < c.heard.size(); ++j) {
      EXPECT_EQ(arearec::SegmentHeard(out, static_cast<int>(j)), c.heard[j]) << "segment " << j;
    }
  }
}

TEST(QebPlayRender, GainsAndSoloShapeTheMix) {
  TempDir dir;
  TwoTones(dir.Path());
  // Each render puts the recording and the output name first, then its options.
  auto render = [&](const std::string& name, std::vector<std::string> options) {
    options.insert(options.begin(), {"two.ksf", name});
    const ProgramResult r = Render(dir.Path(), options);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFloat(dir.File(name));
  };
  const std::vector<float> mix = render("mix.wav", {});
  const std::vector<float> first = render("first.wav", {"--solo", "1"});
  const std::vector<float> second = render("second.wav", {"--solo", "2"});
  const std::vector<float> louder = render("louder.wav", {"--solo", "2", "--gain", "2=2"});
  // A level of 0 on channel 1 leaves only channel 2, so the result must equal the solo of channel
  // 2.
  const std::vector<float> muted = render("muted.wav", {"--gain", "1=0"});
  ASSERT_EQ(mix.size(), 4u * 8000);
  for (const auto* v : {&first, &second, &louder, &muted}) ASSERT_EQ(v->size(), mix.size());

  auto strength = [](const std::vector<float>& x, double hz) {
    return arearec::Strength(x.data(), x.size(), hz, 8000);
  };
  EXPECT_GT(strength(second, 660), 0.05);
  // A solo keeps the other tone below a tenth of its own tone.
  EXPECT_LT(strength(second, 440), 0.1 * strength(second, 660)) << "channel 1 is not heard";
  EXPECT_GT(strength(first, 440), 0.05);
  EXPECT_LT(strength(first, 660), 0.1 * strength(first, 440)) << "channel 2 is not heard";
  for (std::size_t i = 0; i < mix.size(); ++i) {
    // Each channel stays divided by the channel count: the mix is the sum
    // of the solos, the level scales its channel, a level of 0 mutes it.
    ASSERT_NEAR(mix[i], first[i] + second[i], 1e-6f) << "sample " << i;
    ASSERT_EQ(louder[i], 2 * second[i]) << "sample " << i;
    ASSERT_EQ(muted[i], second[i]) << "sample " << i;
  }
}

TEST(QebPlayRender, Pcm16GivesOneChannelBackAsTheReferenceDecoderDoes) {
  if (!speexref::ReferenceToolsPresent()) {
    GTEST_SKIP() << "speexenc and speexdec (Debian package speex) are needed";
  }
  TempDir dir;
  // A voice-like test signal: its pitch sweeps around 200 Hz by ±150 Hz, and its amplitude swings
  // between 0.2 and 1.0 of 6000 at 2.5 Hz.
  std::vector<std::int16_t> voice(3 * 8000);
  for (std::size_t i = 0; i < voice.size(); ++i) {
    const double t = static_cast<double>(i) / 8000;
    voice[i] = static_cast<std::int16_t>(
        6000 * std::sin(2 * std::numbers::pi * (200 + 150 * std::sin(3 * t)) * t) *
        (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 2.5 * t)));
  }
  speexref::WriteWav16(dir.File("voice.wav"), 8000, voice);
  const speexref::OggSpeex coded =
      speexref::Encode(dir.File("voice.wav"), dir.File("voice.spx"), false, 1);
  const std::vector<std::int16_t> reference =
      speexref::Decode(dir.File("voice.spx"), dir.File("reference.wav"));
  // The reference encoder's own packets go into a one-channel recording, so the program and
  // speexdec decode the same data.
  speexref::PacketRecording recording(coded);
  recording.AddChannel(0, coded.packets);
  recording.Write(dir.File("voice.ksf"));

  const ProgramResult r = Render(dir.Path(), {"voice.ksf", "voice16.wav", "--pcm16"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::int16_t> got = speexref::ReadWav16(dir.File("voice16.wav"));
  // The output leads the reference by referenceLead samples. After that, every sample must match
  // within one step.
  ASSERT_GE(got.size(), coded.referenceLead + reference.size());
  for (std::size_t i = 0; i < reference.size(); ++i) {
    ASSERT_NEAR(got[coded.referenceLead + i], reference[i], 1) << "sample " << i;
  }
}

TEST(QebPlayRender, SoundSettingsChangeTheSoundAndSpeedTheLength) {
  TempDir dir;
  TwoTones(dir.Path());
  ASSERT_EQ(Render(dir.Path(), {"two.ksf", "plain.wav"}).status, 0);
  const std::vector<float> plain = ReadFloat(dir.File("plain.wav"));
  struct Case {
    std::vector<std::string> options;
    double lengthRatio;
  };
  const Case cases[] = {{{"--agc"}, 1.0},
                        {{"--noise", "0.5"}, 1.0},
                        {{"--tone", "6"}, 1.0},
                        {{"--limiter"}, 1.0},
                        {{"--speed", "1.5"}, 1 / 1.5},
                        {{"--speed", "0.5"}, 2.0},
                        {{"--speed", "0.5", "--tempo-quality", "0"}, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    std::vector<std::string> args{"two.ksf", "shaped.wav"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult r = Render(dir.Path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> shaped = ReadFloat(dir.File("shaped.wav"));
    // Speed 1.5 shortens 32000 samples to about 21333, and speed 0.5 doubles them to 64000.
    const double expected = static_cast<double>(plain.size()) * c.lengthRatio;
    // The tempo stage ends within a block of the exact length.
    EXPECT_NEAR(static_cast<double>(shaped.size()), expected, c.lengthRatio == 1.0 ? 0.0 : 800.0);
    double differs = 0;
    // The largest difference over the shared length must exceed 0.01, so each setting really
    // changes the sound.
    for (std::size_t i = 0; i < std::min(shaped.size(), plain.size()); ++i) {
      differs = std::max(differs, static_cast<double>(std::fabs(shaped[i] - plain[i])));
    }
    EXPECT_GT(differs, 0.01);
  }
  // The tempo quality chooses the core: the two splice differently.
  for (const char* q : {"0", "1"}) {
    const ProgramResult r = Render(dir.Path(), {"two.ksf", std::string("q") + q + ".wav", "--speed",
                                                "0.5", "--tempo-quality", q});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Same speed, two quality settings: if they gave equal output, the setting would choose nothing.
  EXPECT_NE(ReadFloat(dir.File("q0.wav")), ReadFloat(dir.File("q1.wav")));
}

TEST(QebPlayRender, WhatCannotBeRenderedFailsAndLeavesNoFile) {
  TempDir dir;
  TwoTones(dir.Path());
  dir.Write("junk.ksf", "this is not a recording");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 1 is for failures with the files, channels or time range. Status 2 is for arguments
  // refused before rendering. The message only has to appear somewhere in stderr.
  const Case cases[] = {
      {{"missing.ksf", "out.wav"}, 1, "missing.ksf: "},
      {{"junk.ksf", "out.wav"}, 1, "not a valid or supported KSF file"},
      {{"two.ksf", "out.wav", "--solo", "3"}, 1, "has no channel 3 (its channels: 1, 2)"},
      {{"two.ksf", "out.wav", "--gain", "5=2"}, 1, "has no channel 5"},
      {{"two.ksf", "out.wav", "--from", "4"}, 1, "past the end of the recording"},
      {{"two.ksf", "no-such-folder/out.wav"}, 1, "cannot write no-such-folder/out.wav"},
      {{"two.ksf", "out.wav", "--from", "2", "--to", "1"}, 2, "--to must be later than --from"},
      {{"two.ksf", "out.wav", "--speed", "4"}, 2, "--speed 4 is not allowed: a speed from 0.3"},
      {{"two.ksf", "out.wav", "--speed", "0.5", "--tempo-quality", "2"},
       2,
       "--tempo-quality 2 is not allowed: 0 (the plain tempo core) or 1 (the refined one)"},
      {{"two.ksf", "out.wav", "--gain", "1=9"}, 2, "--gain 1=9 is not allowed: CH=G"},
      {{"two.ksf", "out.wav", "--gain", "1"}, 2, "--gain 1 is not allowed: CH=G"},
      {{"two.ksf", "out.wav", "--solo", "0"}, 2, "--solo 0 is not allowed: a channel from 1"},
      {{"two.ksf", "out.wav", "--bogus"}, 2, "unknown option --bogus"},
      {{"two.ksf"}, 2, "a recording and an output file are needed"},
      {{"two.ksf", "./two.ksf"}, 2, "the output file is the recording itself"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    dir.Write("out.wav", "an earlier rendering");
    const std::vector<std::string> before = Names(dir.Path());
    const ProgramResult r = Render(dir.Path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(dir.File("out.wav")), "an earlier rendering");
    // The folder listing is unchanged, so a failure neither creates nor leaves a file.
    EXPECT_EQ(Names(dir.Path()), before) << "no temporary file is left";
  }
}

}  // namespace
