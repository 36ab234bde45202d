// The playback engine on a 16-microphone wideband recording, played in
// real time to the null output:
//
// - CPU use while playing, as a share of one core, at speed 1.0 and 1.5,
//   with and without the enhancement chain (AGC, noise reduction, tone,
//   limiter); anchored against the decoder alone decoding the same
//   stretch as fast as it can (the player's own cost is the difference);
// - the time from Play to the first frame rendered, and from a seek while
//   playing to the first frame of the new place.
//
//   bench_playback [--seconds=S] [--trials=N] [--keep=PATH]
//
// The recording is synthesised first (ksf-synth's library) into a temporary
// folder (or PATH with --keep). One table on standard output.

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Engine/AudioPlayer.h"
#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "common/WavFile.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "platform/NullOutput.h"

namespace {

constexpr int kChannels = 16;
constexpr int kRate = 16000;
constexpr double kRecordingSeconds = 120.0;

using Clock = std::chrono::steady_clock;

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Sixteen microphones of a hearing: each a voice-like tone whose pitch and
// loudness wander, speaking in turns, over its own low noise.
void WriteInputs(const std::filesystem::path& folder) {
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  const int n = kRate * 20;
  for (int c = 0; c < kChannels; ++c) {
    WavFile w;
    w.rate = kRate;
    w.samples.resize(static_cast<std::size_t>(n));
    double phase = 0;
    for (int i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double pitch = 110.0 + 15.0 * c + 30.0 * std::sin(2 * std::numbers::pi * 0.3 * t + c);
      phase += 2 * std::numbers::pi * pitch / kRate;
      // Syllables at about 4 Hz; each microphone talks for 1.25 s of 20.
      const double syllable = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.1 * t + c);
      const bool talking = static_cast<int>(t / 1.25) % kChannels == c;
      const double voice =
          talking ? 0.4 * syllable * (std::sin(phase) + 0.3 * std::sin(3 * phase)) : 0;
      w.samples[static_cast<std::size_t>(i)] = static_cast<float>(voice) + noise(random);
    }
    w.Write((folder / ("mic" + std::to_string(c) + ".wav")).string());
  }
}

std::string MakeRecording(const std::filesystem::path& folder) {
  WriteInputs(folder);
  RecordingSynth synth;
  synth.inputFolder = folder.string();
  for (int c = 0; c < kChannels; ++c) {
    synth.channels.push_back(
        {{"Mic " + std::to_string(c + 1), "", ""}, "mic" + std::to_string(c) + ".wav"});
  }
  synth.speex.band = SpeexChannelEncoder::Band::kWide;
  synth.speex.quality = 8;
  synth.audio = true;
  synth.duration = kRecordingSeconds;
  RecordingWriter writer;
  writer.SetVersion(24, 0);
  std::string error;
  const std::string path = (folder / "hearing.ksf").string();
  if (!synth.Apply(writer, &error) || !writer.WriteFile(path, &error)) {
    std::fprintf(stderr, "bench_playback: cannot synthesise the recording: %s\n", error.c_str());
    std::exit(1);
  }
  return path;
}

SoundSettings Settings(bool enhanced) {
  SoundSettings s;
  s.UseAGC = s.UseNoise = s.UseVADforAGC = s.UseLimiter = enhanced;
  s.UseTone = enhanced;
  s.ToneDB = enhanced ? 3.0 : 0.0;
  return s;
}

std::unique_ptr<KSFDecoder> Open(const std::string& path, double speed, bool enhanced) {
  COneErrInfo rec(&CReleaseModeDebug::Silent());
  std::unique_ptr<AudioDecoder> d =
      DecoderFactory::CreateDecoderForPath(path, &rec, &CReleaseModeDebug::Silent());
  auto* ksf = dynamic_cast<KSFDecoder*>(d.get());
  if (ksf == nullptr) {
    std::fprintf(stderr, "bench_playback: cannot open %s: %s\n", path.c_str(),
                 rec.GetText().c_str());
    std::exit(1);
  }
  d.release();
  std::unique_ptr<KSFDecoder> decoder(ksf);
  decoder->SetPlaySpeed(speed);
  decoder->SetSoundSettings(Settings(enhanced));
  return decoder;
}

struct Row {
  double speed;
  bool enhanced;
  double playerShare = 0;    // CPU seconds per second of playing
  double decoderShare = 0;   // the decoder alone, per second of the same playing
  std::int64_t silence = 0;  // under-run frames while measuring
};

// The decoder alone: CPU time for what `seconds` of playing consume.
double DecoderShare(const std::string& path, double speed, bool enhanced, double seconds) {
  auto decoder = Open(path, speed, enhanced);
  decoder->JumpToFrame(0);
  PcmBufferList list(decoder->Format(), AudioPlayer::kStepFrames);
  const auto frames = static_cast<std::int64_t>(seconds * kRate);
  const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  std::int64_t done = 0;
  while (done < frames) {
    const std::uint32_t n = decoder->ReadFrames(list, AudioPlayer::kStepFrames);
    if (n == 0) break;
    done += n;
  }
  return (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start) / seconds;
}

// The player: process CPU time over `seconds` of real-time playing.
void PlayerShare(const std::string& path, Row& row, double seconds) {
  AudioPlayer player(std::make_unique<NullOutput>(), &CReleaseModeDebug::Silent());
  player.Enqueue(Open(path, row.speed, row.enhanced));
  while (player.PositionFrame() == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  player.SeekToSeconds(0);
  player.Play();
  // Past the start-up (the ring filling at full speed).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::int64_t silenceBefore = player.SilenceFrames();
  const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto wall = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  row.playerShare = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) / Since(wall);
  row.silence = player.SilenceFrames() - silenceBefore;
  player.Stop();
}

struct Latency {
  std::vector<double> ms;
  double Median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Play → first frame, and seek while playing → first frame of the new
// place, at random places of the recording.
void Latencies(const std::string& path, bool enhanced, int trials, Latency& play, Latency& seek) {
  AudioPlayer player(std::make_unique<NullOutput>(), &CReleaseModeDebug::Silent());
  player.Enqueue(Open(path, 1.0, enhanced));
  while (player.PositionFrame() == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::mt19937 random(5);
  std::uniform_real_distribution<double> place(0.0, kRecordingSeconds - 20.0);
  auto poll = [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); };
  for (int i = 0; i < trials; ++i) {
    // As the document starts playing: seek to where to start, then Play.
    player.Stop();
    const auto t0 = Clock::now();
    player.SeekToSeconds(place(random));
    player.Play();
    while (player.LastRenderTimeMs() == 0 && Since(t0) < 5) poll();
    play.ms.push_back(Since(t0) * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto target = static_cast<std::int64_t>(place(random) * kRate);
    const auto t1 = Clock::now();
    player.SeekToFrameNumber(target);
    while ((player.SeekPending() || player.PositionFrame() <= target) && Since(t1) < 5) poll();
    seek.ms.push_back(Since(t1) * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  player.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 8.0;
  int trials = 15;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      seconds = std::atof(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--trials=", 9) == 0) {
      trials = std::atoi(argv[i] + 9);
    } else if (std::strncmp(argv[i], "--keep=", 7) == 0) {
      keep = argv[i] + 7;
    } else {
      std::fprintf(stderr, "usage: bench_playback [--seconds=S] [--trials=N] [--keep=FOLDER]\n");
      return 2;
    }
  }
  const std::filesystem::path folder =
      keep.empty() ? std::filesystem::temp_directory_path() /
                         ("qeb-bench-playback." + std::to_string(::getpid()))
                   : std::filesystem::path(keep);
  std::filesystem::create_directories(folder);
  const std::string path = MakeRecording(folder);

  std::vector<Row> rows = {{1.0, false}, {1.0, true}, {1.5, false}, {1.5, true}};
  for (Row& row : rows) {
    row.decoderShare = DecoderShare(path, row.speed, row.enhanced, seconds);
    PlayerShare(path, row, seconds);
  }
  Latency play, seek;
  Latencies(path, false, trials, play, seek);

  std::printf("Playback of %d wideband channels (%d Hz), %.0f s measured per row, null output\n",
              kChannels, kRate, seconds);
  std::printf("%-6s %-9s %12s %12s %8s %10s\n", "speed", "enhanced", "player %cpu", "decoder %cpu",
              "ratio", "underruns");
  for (const Row& r : rows) {
    std::printf("%-6.1f %-9s %11.2f%% %11.2f%% %8.2f %10lld\n", r.speed, r.enhanced ? "yes" : "no",
                100 * r.playerShare, 100 * r.decoderShare,
                r.decoderShare > 0 ? r.playerShare / r.decoderShare : 0.0,
                static_cast<long long>(r.silence));
  }
  std::printf("%-34s %8.2f ms median, %8.2f ms max (%d trials)\n", "Play to the first frame",
              play.Median(), play.Max(), trials);
  std::printf("%-34s %8.2f ms median, %8.2f ms max (%d trials)\n", "seek to the first new frame",
              seek.Median(), seek.Max(), trials);
  const bool target = rows[0].playerShare < 0.05;
  std::printf("target: below 5%% of a core at 1.0 without enhancement: %s\n",
              target ? "met" : "NOT met");
  if (keep.empty()) std::filesystem::remove_all(folder);
  return 0;
}
