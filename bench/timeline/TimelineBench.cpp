// The timeline strip's costs on a two-hour, four-microphone recording:
//
//  - the loudness envelope, computed as the strip computes it (its own
//    byte source and decoder, lowest priority), against decoding the
//    recording once as playback does (the same decoder, all channels, no
//    processing) and against reading the file once; then taking it from
//    the cache;
//  - opening the recording as the window does (a document opens it, the
//    shell document takes it over, the first position is there) without
//    the strip, and with what the strip adds on the main thread (its marks
//    and the start of the envelope's build), each while the envelope of
//    the previous round is being computed, so that the build's thread
//    competes for the processor as it does in the window.
//
//   bench_timeline [FOLDER]   (the recording is made there once and reused)
//
// Times are wall-clock seconds, the best of several rounds (the machine is
// shared); the figures are ratios against the anchors of the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "WinCommon/COneErrInfo.h"
#include "document/Document.h"
#include "document/EnvelopeBuilder.h"
#include "document/EnvelopeCache.h"
#include "document/Sett.h"
#include "document/ui/TimelineMarks.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "platform/LoopDispatcher.h"
#include "platform/NullOutput.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

bool MakeRecording(const std::string& path) {
  RecordingWriter writer;
  writer.SetVersion(27, 0);
  RecordingSynth synth;
  synth.audio = true;
  synth.duration = 2 * 3600.0;
  synth.indexStep = 1;
  const char* names[] = {"Judge", "Clerk", "Prosecution", "Defence"};
  for (int i = 0; i < 4; ++i) {
    RecordingSynth::Channel c;
    c.desc.name = names[i];
    synth.channels.push_back(c);
    // Each speaker's turn: a tone for a quarter of the first hour.
    synth.tones.push_back({220.0 + 110 * i, 900.0 * i, 900.0});
  }
  std::string error;
  if (!synth.Apply(writer, &error) || !writer.WriteFile(path, &error)) {
    std::fprintf(stderr, "cannot make the recording: %s\n", error.c_str());
    return false;
  }
  return true;
}

double ReadOnce(const std::string& path) {
  const auto t = Clock::now();
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
  return Since(t);
}

double DecodeOnce(const std::string& path) {
  const auto t = Clock::now();
  COneErrInfo err;
  std::unique_ptr<AudioDecoder> decoder = DecoderFactory::CreateDecoderForPath(path, &err);
  if (!decoder) {
    std::fprintf(stderr, "%s\n", err.GetReport().c_str());
    std::exit(1);
  }
  float gains[AudioDecoder::kMaxChannels];
  std::fill(gains, gains + AudioDecoder::kMaxChannels, 1.0f);
  decoder->SetChannelGains(gains);
  decoder->JumpToFrame(0);
  PcmBufferList list(decoder->Format(), 4096);
  float levels[AudioDecoder::kMaxChannels];
  while (decoder->ReadFrames(list, 4096) > 0) {
    decoder->TakeLevels(levels, decoder->FramePosition(), true);
  }
  return Since(t);
}

struct Built {
  double seconds = 0;
  double overview = 0;  // until every column of an 800-pixel strip shows something
  bool fromCache = false;
  bool done = false;
};

bool Covered(const Envelope& e, int columns) {
  if (e.BucketCount() == 0) return false;
  const double step = e.Duration() / columns;
  for (int x = 0; x < columns; ++x) {
    if (!e.Range(x * step, (x + 1) * step).known) return false;
  }
  return true;
}

Built BuildEnvelope(const std::string& path, const std::string& cacheFolder) {
  const auto t = Clock::now();
  EnvelopeBuilder builder(EnvelopeBuilder::FileSource(path), EnvelopeCache(cacheFolder));
  builder.Start();
  Built b;
  std::uint64_t seen = 0;
  Envelope e;
  while (builder.GetStatus().state == EnvelopeBuilder::State::kRunning) {
    if (b.overview == 0 && builder.TakeIfNewer(&seen, &e) && Covered(e, 800)) {
      b.overview = Since(t);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  builder.Join();
  b.seconds = Since(t);
  if (b.overview == 0) b.overview = b.seconds;
  b.fromCache = builder.GetStatus().fromCache;
  b.done = builder.GetStatus().state == EnvelopeBuilder::State::kDone;
  return b;
}

// Opens as the window does; with the strip, also what the strip does on
// the main thread. The builder (if any) is handed back still running.
double OpenAsTheWindow(const std::string& path, bool strip, const std::string& cacheFolder,
                       std::unique_ptr<EnvelopeBuilder>* running) {
  Sett settings;
  settings.ApplyDefaults();
  LoopDispatcher loop;
  auto outputs = [](std::string*) -> std::unique_ptr<AudioOutput> {
    return std::make_unique<NullOutput>();
  };
  const auto t = Clock::now();
  Document shell(settings, loop, outputs);
  {
    Document opening(settings, loop, outputs);
    COneErrInfo err;
    if (!opening.Open(path, &err)) {
      std::fprintf(stderr, "%s\n", err.GetReport().c_str());
      std::exit(1);
    }
    shell.ReplaceFrom(&opening, path);
  }
  if (strip) {
    const TimelineMarks marks = TimelineMarks::From(*shell.Recording());
    auto builder = std::make_unique<EnvelopeBuilder>(EnvelopeBuilder::FileSource(path),
                                                     EnvelopeCache(cacheFolder));
    builder->Start();
    *running = std::move(builder);
  }
  while (shell.Player()->PositionFrame() == -1) loop.RunFor(1);
  return Since(t);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  const std::string path = folder + "/bench-2h-4ch.ksf";
  if (!fs::exists(path)) {
    std::printf("making %s ...\n", path.c_str());
    if (!MakeRecording(path)) return 1;
  }
  const std::string cache = (fs::temp_directory_path() / "qeb-bench-timeline-cache").string();
  fs::remove_all(cache);

  constexpr int kRounds = 3;
  double read = 1e9, decode = 1e9, envelope = 1e9, overview = 1e9, cached = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    read = std::min(read, ReadOnce(path));
    decode = std::min(decode, DecodeOnce(path));
    fs::remove_all(cache);
    const Built b = BuildEnvelope(path, cache);
    if (!b.done || b.fromCache) {
      std::fprintf(stderr, "the envelope was not computed\n");
      return 1;
    }
    envelope = std::min(envelope, b.seconds);
    overview = std::min(overview, b.overview);
    const Built c = BuildEnvelope(path, cache);
    if (!c.fromCache) {
      std::fprintf(stderr, "the envelope did not come from the cache\n");
      return 1;
    }
    cached = std::min(cached, c.seconds);
  }

  // Opening, alternating with and without the strip; each opening while
  // the previous round's envelope is being computed (cache cleared).
  constexpr int kOpenRounds = 7;
  double plain = 1e9, withStrip = 1e9;
  std::unique_ptr<EnvelopeBuilder> running;
  for (int r = 0; r < kOpenRounds; ++r) {
    for (const bool strip : {false, true}) {
      fs::remove_all(cache);
      std::unique_ptr<EnvelopeBuilder> next;
      const double s = OpenAsTheWindow(path, strip, cache, &next);
      (strip ? withStrip : plain) = std::min(strip ? withStrip : plain, s);
      if (next) running = std::move(next);
    }
  }
  running.reset();
  fs::remove_all(cache);

  std::printf("\n%-58s %10s %8s\n", "two hours, four microphones (narrowband)", "seconds", "ratio");
  std::printf("%-58s %10.3f %8s\n", "read the file once (anchor)", read, "1.00");
  std::printf("%-58s %10.3f %8.2f\n", "decode once as playback does (anchor)", decode,
              decode / read);
  std::printf("%-58s %10.3f %8.2f\n", "envelope computed (ratio to decoding once)", envelope,
              envelope / decode);
  std::printf("%-58s %10.3f %8.2f\n", "overview on an 800-pixel strip (ratio to decoding once)",
              overview, overview / decode);
  std::printf("%-58s %10.3f %8.4f\n", "envelope from the cache (ratio to decoding once)", cached,
              cached / decode);
  std::printf("%-58s %10.4f %8s\n", "open as the window does, without the strip (anchor)", plain,
              "1.00");
  std::printf("%-58s %10.4f %8.2f\n", "open as the window does, with the strip", withStrip,
              withStrip / plain);
  return 0;
}
