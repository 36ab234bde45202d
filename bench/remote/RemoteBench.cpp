// Playing a recording from a throttled server on 127.0.0.1 (a real nginx
// with limit_rate), through the document as every front end does:
//
// - time to first audio (from the address given to the first frame
//   rendered) and the bytes downloaded before it, against the head + tail
//   size (what the container needs before anything can play) and against
//   the time that size and the buffering level take at the server's rate;
// - the bytes downloaded for a whole play, against the file size (what the
//   restart windows and stopped requests cost).
//
//   bench_remote [--seconds=S] [--channels=N] [--factor=F] [--trials=T]
//
// The recording (S s, default 120, of N narrowband microphones, default 4)
// is synthesised into a temporary folder; the server sends F times
// (default 2) the recording's audio byte rate for the first-audio trials,
// and 16 times it for the whole play, which the null output plays 8 times
// faster than real time. One table on standard output.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KSFMacCommon/HTTPInputSource.h"
#include "document/Document.h"
#include "document/Sett.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"
#include "platform/LoopDispatcher.h"
#include "platform/NullOutput.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

bool MakeRecording(const std::string& path, double seconds, int channels) {
  RecordingWriter writer;
  writer.SetVersion(27, 0);
  RecordingSynth synth;
  for (int c = 0; c < channels; ++c) {
    synth.channels.push_back({{"Mic " + std::to_string(c + 1), {}, {}}, {}});
    synth.tones.push_back({250.0 + 110.0 * c, 0.0, seconds});
  }
  synth.audio = true;
  synth.duration = seconds;
  std::string error;
  if (!synth.Apply(writer, &error) || !writer.WriteFile(path, &error)) {
    std::fprintf(stderr, "bench_remote: cannot make the recording: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Body bytes nginx sent for the requests logged from line `from` on.
std::int64_t LoggedBytes(const NginxServer& server, std::size_t from) {
  std::int64_t total = 0;
  const std::vector<std::string> lines = server.Requests();
  for (std::size_t i = from; i < lines.size(); ++i) {
    const std::size_t blank = lines[i].rfind(' ');
    total += std::atoll(lines[i].c_str() + blank + 1);
  }
  return total;
}

class Events : public Document::Listener {
 public:
  void PlayerNotification(int what) override {
    if (what == 1 && firstAudio == Clock::time_point()) firstAudio = Clock::now();
    if (what == 2) ended = true;
  }
  void PresentError(const std::string& text) override { error = text; }
  Clock::time_point firstAudio;
  bool ended = false;
  std::string error;
};

struct Trial {
  bool ok = false;
  double toFirstAudio = 0;         // seconds
  std::int64_t bytesBefore = 0;    // downloaded before the first audio
  std::int64_t headTail = 0;       // head + tail of the file
  std::int64_t thresholdStop = 0;  // the buffering level in bytes
  double playSeconds = 0;          // a whole play
  std::int64_t wholeBytes = 0;     // downloaded for a whole play
};

// Opens the address in a document playing to a null output at timeScale;
// with whole, plays to the end.
Trial Play(const NginxServer& server, const std::string& url, double timeScale, bool whole) {
  Trial t;
  Sett settings;
  settings.ApplyDefaults();
  LoopDispatcher loop;
  const std::size_t logged = server.Requests().size();
  auto document = std::make_unique<Document>(
      settings, loop, [timeScale](std::string*) -> std::unique_ptr<AudioOutput> {
        NullOutput::Options o;
        o.timeScale = timeScale;
        return std::make_unique<NullOutput>(o);
      });
  Events events;
  document->SetListener(&events);
  bool done = false, opened = false;
  std::string why;
  const Clock::time_point start = Clock::now();
  if (!document->OpenAddress(
          url, {},
          [&](bool ok, const std::string& reason) {
            done = true;
            opened = ok;
            why = reason;
            // Played at once, as a user who opened it would.
            if (ok) document->StartPlaying(1.0);
          },
          {}, &why)) {
    std::fprintf(stderr, "bench_remote: %s\n", why.c_str());
    return t;
  }
  loop.RunUntil([&] { return done; }, 120000);
  if (!opened) {
    std::fprintf(stderr, "bench_remote: %s\n", why.c_str());
    return t;
  }
  HTTPInputSource* source = document->RemoteSource();
  const std::vector<HTTPInputSource::Segment> segments = source->Segments();
  t.headTail = segments[0].length + segments[1].length;
  t.thresholdStop = source->GetThresholds().stop;
  // What the opening fetched: the header, the probe of the end (and the
  // trailing area when the probe did not hold it), the head.
  const std::int64_t probe = std::min<std::int64_t>(4096, source->GetDataSize());
  const std::int64_t opening =
      16 + probe + (segments[1].length > probe ? segments[1].length : 0) + segments[0].length;
  loop.RunUntil([&] { return events.firstAudio != Clock::time_point() || events.ended; }, 300000);
  if (events.firstAudio == Clock::time_point()) {
    std::fprintf(stderr, "bench_remote: no audio: %s\n", events.error.c_str());
    return t;
  }
  t.toFirstAudio = Seconds(start, events.firstAudio);
  t.bytesBefore = opening + source->DownloadedBytes();
  if (whole) {
    loop.RunUntil([&] { return events.ended; }, 3600000);
    t.playSeconds = Seconds(events.firstAudio, Clock::now());
  }
  document.reset();
  // The server logs a request when it ends: closed connections included.
  loop.RunFor(300);
  t.wholeBytes = LoggedBytes(server, logged);
  t.ok = events.error.empty();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 120;
  int channels = 4;
  double factor = 2;
  int trials = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--seconds=", 0) == 0)
      seconds = std::atof(a.c_str() + 10);
    else if (a.rfind("--channels=", 0) == 0)
      channels = std::atoi(a.c_str() + 11);
    else if (a.rfind("--factor=", 0) == 0)
      factor = std::atof(a.c_str() + 9);
    else if (a.rfind("--trials=", 0) == 0)
      trials = std::atoi(a.c_str() + 9);
    else {
      std::fprintf(stderr,
                   "usage: bench_remote [--seconds=S] [--channels=N] [--factor=F] "
                   "[--trials=T]\n");
      return 2;
    }
  }
  if (NginxServer::Program().empty()) {
    std::fprintf(stderr, "bench_remote: nginx is needed (scripts/install-deps)\n");
    return 1;
  }
  TempDir dir;
  const std::string path = dir.File("hearing.ksf");
  if (!MakeRecording(path, seconds, channels)) return 1;
  const auto fileSize = static_cast<std::int64_t>(std::filesystem::file_size(path));
  const std::int64_t audioRate = 1900 * channels;  // narrowband quality 8: 38 bytes / 20 ms
  const auto slow = static_cast<std::int64_t>(factor * static_cast<double>(audioRate));
  const std::int64_t fast = 16 * audioRate;

  NginxServer::Options o;
  o.root = dir.Path().string();
  o.server = "location /slow/ { alias " + o.root + "/; limit_rate " + std::to_string(slow) +
             "; }\nlocation /fast/ { alias " + o.root + "/; limit_rate " + std::to_string(fast) +
             "; }\n";
  NginxServer server(o);
  if (!server.Running()) {
    std::fprintf(stderr, "bench_remote: %s\n", server.Error().c_str());
    return 1;
  }

  std::printf(
      "Remote playback: %.0f s of %d narrowband microphones (%lld bytes, %lld bytes of "
      "audio a second) from nginx on 127.0.0.1\n",
      seconds, channels, static_cast<long long>(fileSize), static_cast<long long>(audioRate));
  std::printf("\nFirst audio, server at %.1fx the audio rate (%lld bytes/s), %d trials\n", factor,
              static_cast<long long>(slow), trials);
  std::printf("%-6s %8s %13s %12s %11s %9s %13s %12s\n", "trial", "time s", "bytes before",
              "head+tail", "x head+tail", "audio s", "x level time", "x file time");
  for (int i = 0; i < trials; ++i) {
    const Trial t = Play(server, server.Url("/slow/hearing.ksf"), 1.0, false);
    if (!t.ok) return 1;
    // Anchors at the server's rate: head + tail and the buffering level
    // (what any player that waits for that level must have), and the whole
    // file (the wait without streaming). nginx sends the first second's
    // worth of each answer at once, so the first can come out below 1.
    const double levelTime =
        static_cast<double>(t.headTail + t.thresholdStop) / static_cast<double>(slow);
    const double fileTime = static_cast<double>(fileSize) / static_cast<double>(slow);
    std::printf("%-6d %8.2f %13lld %12lld %10.1fx %9.1f %12.2fx %11.3fx\n", i + 1, t.toFirstAudio,
                static_cast<long long>(t.bytesBefore), static_cast<long long>(t.headTail),
                static_cast<double>(t.bytesBefore) / static_cast<double>(t.headTail),
                static_cast<double>(t.bytesBefore - t.headTail) / static_cast<double>(audioRate),
                t.toFirstAudio / levelTime, t.toFirstAudio / fileTime);
  }
  std::printf(
      "(bytes before: the opening's requests and the audio fetched until the first frame "
      "was rendered; audio s: what lies beyond head + tail, in seconds of audio; the "
      "buffering level is 7 s = %lld bytes)\n",
      static_cast<long long>(7 * audioRate));

  std::printf("\nWhole play, server at 16x the audio rate, output 8x real time\n");
  const Trial whole = Play(server, server.Url("/fast/hearing.ksf"), 8.0, true);
  if (!whole.ok) return 1;
  std::printf("%-26s %14s %12s %10s\n", "", "bytes", "file size", "ratio");
  std::printf("%-26s %14lld %12lld %9.3fx\n", "downloaded (nginx log)",
              static_cast<long long>(whole.wholeBytes), static_cast<long long>(fileSize),
              static_cast<double>(whole.wholeBytes) / static_cast<double>(fileSize));
  std::printf("%-26s %14.2f %12.2f %9.3fx\n", "play time s / duration/8", whole.playSeconds,
              seconds / 8, whole.playSeconds / (seconds / 8));
  return 0;
}
