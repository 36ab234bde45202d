// Tempo change, the player's plain and refined cores against the common
// open-source time stretchers, in process, on the same speech recording:
// CPU time per run of the whole file, and the output length against the
// exact played ratio.
//
//   bench_tempo --wav=speech.wav [Google Benchmark flags]
// (tempo_render is the same engine as a file filter, for bench/run-tempo.)

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Engine/SoundSpeed.h"
#include "common/WavFile.h"

namespace {

constexpr int kPacket = 320;  // what the decoder pushes: one 20 ms packet at 16 kHz
const double kSpeeds[] = {0.5, 0.8, 1.5, 2.0};

WavFile g_input;

struct Result {
  double cpuMs = 0;
  double outLen = 0;
};
std::map<std::string, Result> g_results;  // key "engine/speed"

std::size_t RunEngine(double speed, std::int32_t quality, std::vector<float>& out) {
  SoundSpeed alg;
  alg.SetUpSpeed(1, g_input.rate, speed, quality);
  const std::vector<float>& in = g_input.samples;
  std::size_t n = 0;
  auto drain = [&] {
    for (;;) {
      const std::int32_t got = alg.Pull(out.data() + n, static_cast<std::int32_t>(out.size() - n));
      if (got == 0) break;
      n += static_cast<std::size_t>(got);
    }
  };
  for (std::size_t i = 0; i < in.size(); i += kPacket) {
    alg.Push(in.data() + i,
             static_cast<std::int32_t>(std::min<std::size_t>(kPacket, in.size() - i)));
    drain();
  }
  alg.Push(nullptr, 0);
  drain();
  return n;
}

std::size_t RunPlain(double speed, std::vector<float>& out) {
  return RunEngine(speed, SoundSpeed::kPlainQuality, out);
}

std::size_t RunRefined(double speed, std::vector<float>& out) {
  return RunEngine(speed, SoundSpeed::kRefinedQuality, out);
}

std::size_t RunSoundTouch(double speed, std::vector<float>& out) {
  soundtouch::SoundTouch st;
  st.setSampleRate(static_cast<unsigned>(g_input.rate));
  st.setChannels(1);
  st.setTempo(speed);
  // What soundstretch -speech uses.
  st.setSetting(SETTING_SEQUENCE_MS, 40);
  st.setSetting(SETTING_SEEKWINDOW_MS, 15);
  st.setSetting(SETTING_OVERLAP_MS, 8);
  const std::vector<float>& in = g_input.samples;
  std::size_t n = 0;
  auto drain = [&] {
    for (;;) {
      const unsigned got = st.receiveSamples(out.data() + n, static_cast<unsigned>(out.size() - n));
      if (got == 0) break;
      n += got;
    }
  };
  for (std::size_t i = 0; i < in.size(); i += kPacket) {
    st.putSamples(in.data() + i,
                  static_cast<unsigned>(std::min<std::size_t>(kPacket, in.size() - i)));
    drain();
  }
  st.flush();
  drain();
  return n;
}

std::size_t RunRubberBand(double speed, std::vector<float>& out) {
  using RubberBand::RubberBandStretcher;
  RubberBandStretcher rb(static_cast<std::size_t>(g_input.rate), 1,
                         RubberBandStretcher::OptionProcessRealTime, 1.0 / speed, 1.0);
  const std::vector<float>& in = g_input.samples;
  std::size_t n = 0;
  auto drain = [&] {
    for (;;) {
      const int avail = rb.available();
      if (avail <= 0) break;
      float* dst = out.data() + n;
      const auto want = std::min<std::size_t>(static_cast<std::size_t>(avail), out.size() - n);
      if (want == 0) break;
      n += rb.retrieve(&dst, want);
    }
  };
  for (std::size_t i = 0; i < in.size(); i += kPacket) {
    const float* src = in.data() + i;
    const std::size_t count = std::min<std::size_t>(kPacket, in.size() - i);
    rb.process(&src, count, i + count >= in.size());
    drain();
  }
  drain();
  return n;
}

using Runner = std::size_t (*)(double, std::vector<float>&);

void BM_Tempo(benchmark::State& state, Runner run, double speed) {
  std::vector<float> out(g_input.samples.size() * 4 + 100000);
  std::size_t n = 0;
  for (auto _ : state) {
    n = run(speed, out);
    benchmark::DoNotOptimize(out.data());
  }
  const double exact = g_input.samples.size() / SoundSpeed::TempoRatio(1, g_input.rate, speed);
  state.counters["out_len"] = static_cast<double>(n);
  state.counters["len_dev_pct"] = 100.0 * (static_cast<double>(n) - exact) / exact;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * g_input.samples.size()));
}

class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      Result& res = g_results[r.run_name.function_name];
      const double unit = r.time_unit == benchmark::kMillisecond   ? 1.0
                          : r.time_unit == benchmark::kMicrosecond ? 1e-3
                          : r.time_unit == benchmark::kNanosecond  ? 1e-6
                                                                   : 1e3;
      res.cpuMs = r.GetAdjustedCPUTime() * unit;
      auto it = r.counters.find("out_len");
      if (it != r.counters.end()) res.outLen = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<char*> rest;
    const std::string wav = WavFile::PathArgument(argc, argv, &rest);
    if (wav.empty()) return 2;
    g_input = WavFile::Read(wav);
    struct Named {
      const char* name;
      Runner run;
    };
    const Named engines[] = {{"Plain", RunPlain},
                             {"Refined", RunRefined},
                             {"SoundTouch", RunSoundTouch},
                             {"RubberBand", RunRubberBand}};
    for (const Named& e : engines) {
      for (double s : kSpeeds) {
        char args[32];
        std::snprintf(args, sizeof args, "%.1f", s);
        benchmark::RegisterBenchmark((std::string(e.name) + "/" + args).c_str(), BM_Tempo, e.run, s)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
      }
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double seconds = static_cast<double>(g_input.samples.size()) / g_input.rate;
    std::printf("\nTempo change in process, %.1f s of %d Hz speech, pushes of %d samples\n",
                seconds, g_input.rate, kPacket);
    std::printf("%-6s %12s %12s %12s %12s %8s %8s %8s   %s\n", "speed", "Plain", "Refined",
                "SoundTouch", "RubberBand", "Pl/Ref", "ST/Ref", "RB/Ref",
                "length vs exact (plain, refined, ST, RB)");
    for (double s : kSpeeds) {
      char args[32];
      std::snprintf(args, sizeof args, "%.1f", s);
      const Result p = g_results[std::string("Plain/") + args];
      const Result o = g_results[std::string("Refined/") + args];
      const Result t = g_results[std::string("SoundTouch/") + args];
      const Result r = g_results[std::string("RubberBand/") + args];
      const double exact = g_input.samples.size() / SoundSpeed::TempoRatio(1, g_input.rate, s);
      auto dev = [&](const Result& x) { return 100.0 * (x.outLen - exact) / exact; };
      auto ratio = [&](const Result& x) { return o.cpuMs > 0 ? x.cpuMs / o.cpuMs : 0.0; };
      std::printf(
          "%-6.1f %9.2f ms %9.2f ms %9.2f ms %9.2f ms %7.1fx %7.1fx %7.1fx   %+.3f%% %+.3f%% "
          "%+.3f%% %+.3f%%\n",
          s, p.cpuMs, o.cpuMs, t.cpuMs, r.cpuMs, ratio(p), ratio(t), ratio(r), dev(p), dev(o),
          dev(t), dev(r));
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_tempo: %s\n", e.what());
    return 1;
  }
}
