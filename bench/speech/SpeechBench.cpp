// The speech stage: CPU time per second of audio, and what its noise
// reduction does to speech in noise (segmental SNR against the clean speech,
// before and after).
//
//   bench_speech --wav=speech.wav [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Engine/SoundSpeech.h"
#include "common/WavFile.h"

namespace {

constexpr int kPacket = 320;
WavFile g_clean;

std::vector<float> Process(const std::vector<float>& in, std::int32_t rate, bool nr, bool agc,
                           bool vad, double level) {
  SoundSpeech s;
  s.SetUpSpeech(1, rate, nr, agc, vad, level);
  std::vector<float> out(in.size() + 1);
  std::size_t n = 0;
  auto drain = [&] {
    for (;;) {
      const std::int32_t got = s.Pull(out.data() + n, static_cast<std::int32_t>(out.size() - n));
      if (got == 0) break;
      n += static_cast<std::size_t>(got);
    }
  };
  for (std::size_t i = 0; i < in.size(); i += kPacket) {
    s.Push(in.data() + i, static_cast<std::int32_t>(std::min<std::size_t>(kPacket, in.size() - i)));
    drain();
  }
  s.Push(nullptr, 0);
  drain();
  out.resize(n);
  return out;
}

void BM_Speech(benchmark::State& state, bool nr, bool agc, bool vad) {
  const auto& in = g_clean.samples;
  for (auto _ : state) {
    auto out = Process(in, g_clean.rate, nr, agc, vad, 0.8);
    benchmark::DoNotOptimize(out.data());
  }
  const double seconds = static_cast<double>(in.size()) / g_clean.rate;
  // Seconds of audio processed per second of CPU (how many times faster
  // than real time); 1000 / this is the CPU milliseconds per audio second.
  state.counters["x_realtime"] =
      benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

enum class NoiseKind { kWhite, kPink, kHum };

std::vector<float> MakeNoise(NoiseKind kind, std::size_t n, std::int32_t rate) {
  std::mt19937 gen(1234);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<float> v(n);
  double b0 = 0, b1 = 0, b2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = g(gen);
    double x = w;
    if (kind == NoiseKind::kPink) {  // Paul Kellet's economy filter
      b0 = 0.99765 * b0 + w * 0.0990460;
      b1 = 0.96300 * b1 + w * 0.2965164;
      b2 = 0.57000 * b2 + w * 1.0526913;
      x = b0 + b1 + b2 + w * 0.1848;
    } else if (kind == NoiseKind::kHum) {  // mains hum with harmonics over a hiss
      const double t = static_cast<double>(i) / rate;
      x = 0.3 * w + std::sin(2 * M_PI * 50 * t) + 0.5 * std::sin(2 * M_PI * 150 * t) +
          0.3 * std::sin(2 * M_PI * 250 * t);
    }
    v[i] = static_cast<float>(x);
  }
  return v;
}

double Energy(const std::vector<float>& v) {
  double e = 0;
  for (float x : v) e += double{x} * x;
  return e;
}

// Mean over the frames where the speech is active (within 40 dB of the
// loudest frame) of the frame SNR, each limited to [−10, 35] dB.
double SegmentalSnr(const std::vector<float>& clean, const std::vector<float>& test,
                    std::int32_t rate) {
  const std::size_t frame = static_cast<std::size_t>(rate / 50);  // 20 ms
  const std::size_t n = std::min(clean.size(), test.size());
  double maxE = 0;
  for (std::size_t f = 0; f + frame <= n; f += frame) {
    double e = 0;
    for (std::size_t i = f; i < f + frame; ++i) e += double{clean[i]} * clean[i];
    maxE = std::max(maxE, e);
  }
  double sum = 0;
  int count = 0;
  for (std::size_t f = 0; f + frame <= n; f += frame) {
    double s = 0, d = 0;
    for (std::size_t i = f; i < f + frame; ++i) {
      s += double{clean[i]} * clean[i];
      const double e = double{clean[i]} - test[i];
      d += e * e;
    }
    if (s < maxE * 1e-4) continue;
    const double snr = 10.0 * std::log10(s / std::max(d, 1e-20));
    sum += std::clamp(snr, -10.0, 35.0);
    ++count;
  }
  return count ? sum / count : 0.0;
}

void SnrTable() {
  const auto& clean = g_clean.samples;
  const double ce = Energy(clean);
  std::printf("\nSpeech stage on speech + noise (noise reduction at 0.8, no AGC), segmental SNR\n");
  std::printf("%-6s %8s %12s %12s %10s\n", "noise", "SNR dB", "segSNR in", "segSNR out", "gain dB");
  const struct {
    const char* name;
    NoiseKind kind;
  } kinds[] = {{"white", NoiseKind::kWhite}, {"pink", NoiseKind::kPink}, {"hum", NoiseKind::kHum}};
  for (const auto& k : kinds) {
    const auto noise = MakeNoise(k.kind, clean.size(), g_clean.rate);
    const double ne = Energy(noise);
    for (double snr : {0.0, 5.0, 10.0, 20.0}) {
      const double scale = std::sqrt(ce / ne / std::pow(10.0, snr / 10.0));
      std::vector<float> mix(clean.size());
      for (std::size_t i = 0; i < mix.size(); ++i) {
        mix[i] = static_cast<float>(clean[i] + scale * noise[i]);
      }
      const auto out = Process(mix, g_clean.rate, true, false, false, 0.8);
      const double before = SegmentalSnr(clean, mix, g_clean.rate);
      const double after = SegmentalSnr(clean, out, g_clean.rate);
      std::printf("%-6s %8.0f %12.2f %12.2f %+10.2f\n", k.name, snr, before, after, after - before);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<char*> rest;
    const std::string wav = WavFile::PathArgument(argc, argv, &rest);
    if (wav.empty()) return 2;
    g_clean = WavFile::Read(wav);
    benchmark::RegisterBenchmark("Speech/NR+AGC+VAD", BM_Speech, true, true, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Speech/NR", BM_Speech, true, false, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Speech/AGC", BM_Speech, false, true, false)
        ->Unit(benchmark::kMillisecond);
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    SnrTable();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_speech: %s\n", e.what());
    return 1;
  }
}
