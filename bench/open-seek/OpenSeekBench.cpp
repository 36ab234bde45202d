// Opening and seeking a long recording, against reading its non-audio bytes
// once: an 8-hour, 16-channel narrowband recording with one video stream
// and an index entry every second. Prints time and peak heap as ratios;
// times are the best of several rounds, the machine being shared.
//
//   bench_open_seek [FOLDER]   (the recording is made there once and reused)
//
// The analysis must not read the audio payload: the bytes the process read
// while opening are printed next to the file's non-audio size.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "KSFCore/container/KSFFile.h"
#include "KSFCore/io/DataSourceFile.h"
#include "WinCommon/COneErrInfo.h"
#include "ksf-synth/RecordingSynth.h"
#include "ksf-synth/RecordingWriter.h"

// Heap accounting: the peak of live bytes, reset before each measurement.
namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void Track(std::int64_t delta) {
  const std::int64_t now = g_live.fetch_add(delta) + delta;
  std::int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (p == nullptr) throw std::bad_alloc();
  *p = n;
  Track(static_cast<std::int64_t>(n));
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* q) noexcept {
  if (q == nullptr) return;
  auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - sizeof(std::max_align_t));
  Track(-static_cast<std::int64_t>(*p));
  std::free(p);
}
void operator delete(void* q, std::size_t) noexcept {
  operator delete(q);
}

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::int64_t PeakSince(std::int64_t base) {
  return g_peak.load() - base;
}
std::int64_t StartPeak() {
  g_peak.store(g_live.load());
  return g_live.load();
}

// Bytes this process has read so far (read(2) and friends).
std::int64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

bool MakeRecording(const std::string& path) {
  RecordingWriter writer;
  writer.SetVersion(21, 0);
  RecordingSynth synth;
  synth.channelMask = 0xFFFF;
  synth.audio = true;
  synth.duration = 8 * 3600.0;
  synth.indexStep = 1;
  RecordingSynth::VideoStream video;
  video.coding.fps = 1;
  video.coding.keyInterval = 10;
  synth.video.push_back(video);
  std::string error;
  if (!synth.Apply(writer, &error) || !writer.WriteFile(path, &error)) {
    std::fprintf(stderr, "cannot make the recording: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  const std::string path = folder + "/bench-8h-16ch.ksf";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::printf("making %s ...\n", path.c_str());
    if (!MakeRecording(path)) return 1;
    stat(path.c_str(), &st);
  }

  // Where the audio payload lies, from one analysis (not measured).
  std::uint64_t dataStart = 0, dataSize = 0;
  {
    auto input = DataSourceFile::OpenForReading(path, nullptr);
    KSFFile file;
    COneErrInfo err;
    if (!file.AnalyzeSource(input.get(), &err)) {
      std::fprintf(stderr, "%s\n", err.GetReport().c_str());
      return 1;
    }
    dataStart = file.Container().DataStart();
    dataSize = file.Container().DataSize();
  }
  const std::uint64_t nonAudio = static_cast<std::uint64_t>(st.st_size) - dataSize;

  // Anchor: read the non-audio bytes once into memory. Both it and the
  // opening are timed as the best of several rounds (the machine is shared);
  // the peak heap is that of the first round.
  constexpr int kRounds = 9;
  double anchorTime = 1e9;
  std::int64_t anchorPeak = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::int64_t base = StartPeak();
    const auto t0 = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> head(dataStart),
        tail(static_cast<std::size_t>(st.st_size) - dataStart - dataSize);
    if (pread(fd, head.data(), head.size(), 0) < 0 ||
        pread(fd, tail.data(), tail.size(), static_cast<off_t>(dataStart + dataSize)) < 0) {
      return 1;
    }
    close(fd);
    anchorTime = std::min(anchorTime, Seconds(t0, Clock::now()));
    if (round == 0) anchorPeak = PeakSince(base);
  }

  // Opening.
  double openTime = 1e9;
  std::int64_t openRead = 0, openPeak = 0;
  std::unique_ptr<DataSourceFile> input;
  std::unique_ptr<KSFFile> opened;
  for (int round = 0; round < kRounds; ++round) {
    opened.reset();  // the file borrows the input: it goes first
    input.reset();
    const std::int64_t base = StartPeak();
    const std::int64_t readBefore = BytesRead();
    const auto t0 = Clock::now();
    input = DataSourceFile::OpenForReading(path, nullptr);
    opened = std::make_unique<KSFFile>();
    COneErrInfo err;
    if (!opened->AnalyzeSource(input.get(), &err)) return 1;
    openTime = std::min(openTime, Seconds(t0, Clock::now()));
    if (round == 0) {
      openRead = BytesRead() - readBefore;
      openPeak = PeakSince(base);
    }
  }

  KSFFile& file = *opened;

  // 1,000 seeks to random times.
  std::mt19937 random(42);
  std::uniform_real_distribution<double> when(0.0, file.Duration());
  const std::int64_t rate = file.Fields().samplesPerSec;
  std::int64_t base = StartPeak();
  auto t0 = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    double at = 0;
    file.GetBytePos(when(random), &at);
    std::int64_t reached = 0;
    file.SeekFrame(static_cast<std::int64_t>(when(random) * static_cast<double>(rate)), &reached);
  }
  const double seekTime = Seconds(t0, Clock::now());
  const std::int64_t seekPeak = PeakSince(base);

  std::printf(
      "recording: %.0f s, 16 channels, 1 video stream, %lld bytes, %lld outside the audio\n",
      file.Duration(), static_cast<long long>(st.st_size), static_cast<long long>(nonAudio));
  std::printf("%-28s %12s %10s %14s %10s\n", "measure", "time", "x anchor", "peak heap",
              "x anchor");
  std::printf("%-28s %10.2f ms %10s %12lld B %10s\n", "read non-audio bytes once", anchorTime * 1e3,
              "1.00", static_cast<long long>(anchorPeak), "1.00");
  std::printf("%-28s %10.2f ms %10.2f %12lld B %10.2f\n", "open (analyse)", openTime * 1e3,
              openTime / anchorTime, static_cast<long long>(openPeak),
              static_cast<double>(openPeak) / static_cast<double>(anchorPeak));
  std::printf("%-28s %10.2f ms %10.2f %12lld B %10.2f\n", "1000 seeks", seekTime * 1e3,
              seekTime / anchorTime, static_cast<long long>(seekPeak),
              static_cast<double>(seekPeak) / static_cast<double>(anchorPeak));
  std::printf("%-28s %10.3f ms\n", "one seek", seekTime);
  std::printf("bytes read while opening: %lld (audio payload %llu bytes: %s)\n",
              static_cast<long long>(openRead), static_cast<unsigned long long>(dataSize),
              static_cast<std::uint64_t>(openRead) < dataSize / 100 ? "not read" : "READ");
  return 0;
}
