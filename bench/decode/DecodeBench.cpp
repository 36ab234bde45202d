// Decoding and mixing a whole recording against the reference decoder: for
// 1, 4 and 16 microphones, narrowband and wideband, the recording is built
// from the packets speexenc writes (one distinct speech-like signal per
// channel), and the player's decoder decodes, meters and mixes all of it
// (sound settings off, as the decoder starts) while speexdec decodes the
// same packets channel by channel, one process per channel, to /dev/null.
// Both are CPU time (user + system: getrusage for this process, wait4 for
// speexdec), the best of several runs, in the same run on the same machine.
// The figure is the ratio; the goal is at most 1.1.
//
//   bench_decode [--seconds S] [--repeat R] [FOLDER]
//
// S seconds of audio per channel (default 300), R runs of each side
// (default 3). With FOLDER the coded inputs are kept there and reused, and
// the recordings stay there (for a profiler); otherwise a temporary folder
// is used and removed.
//
// 32 microphones cannot be measured: the channel mask only has bits 0..15
// for channels, and the analysis refuses more; the table shows the refusal.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Engine/DecoderFactory.h"
#include "Engine/KSFDecoder.h"
#include "SpeexReference.h"
#include "WinCommon/COneErrInfo.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxChannels = 16;
// The player's decoder thread reads in steps of this many frames.
constexpr std::uint32_t kReadFrames = 512;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Band {
  const char* name;
  bool wideband;
  int rate;
};

struct Coded {
  std::string spx;
  speexref::OggSpeex ogg;
};

// Codes channel `k` of a band once (kept in the folder for later runs).
Coded Prepare(const fs::path& folder, const Band& band, int k, double seconds) {
  const std::string base =
      (folder / (std::string(band.name) + "-" + std::to_string(static_cast<long>(seconds)) + "s-" +
                 std::to_string(k)))
          .string();
  Coded c;
  c.spx = base + ".spx";
  if (fs::exists(c.spx)) {
    c.ogg = speexref::OggSpeex::Read(c.spx);
    return c;
  }
  speexref::WriteWav16(base + ".wav", band.rate, speexref::Voice(band.rate, seconds, k));
  c.ogg = speexref::Encode(base + ".wav", c.spx, band.wideband, 1);
  fs::remove(base + ".wav");
  return c;
}

// Decodes and mixes the whole recording; the CPU seconds it took, or a
// negative value with *error when the recording does not open.
double DecodeAll(const std::string& path, std::int64_t* frames, std::string* error) {
  const double start = CpuSeconds();
  COneErrInfo err;
  std::unique_ptr<AudioDecoder> d = DecoderFactory::CreateDecoderForPath(path, &err);
  if (!d) {
    *error = err.GetText();
    return -1;
  }
  d->JumpToFrame(0);
  PcmBufferList list(d->Format(), kReadFrames);
  std::int64_t n = 0;
  while (const std::uint32_t got = d->ReadFrames(list, kReadFrames)) n += got;
  d.reset();
  *frames = n;
  return CpuSeconds() - start;
}

double ReferenceAll(const std::vector<Coded>& coded, int channels) {
  double total = 0;
  for (int k = 0; k < channels; ++k) {
    const speexref::RunResult r = speexref::Run(
        {"speexdec", "--no-enh", coded[static_cast<std::size_t>(k)].spx, "/dev/null"});
    if (r.status != 0) throw std::runtime_error("speexdec failed");
    total += r.cpuSeconds;
  }
  return total;
}

int Usage() {
  std::fprintf(stderr, "usage: bench_decode [--seconds S] [--repeat R] [FOLDER]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 300;
  int repeat = 3;
  std::string folderArg;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] != '-' && folderArg.empty()) {
      folderArg = a;
    } else {
      return Usage();
    }
  }
  if (!(seconds >= 1) || repeat < 1) return Usage();
  if (!speexref::ReferenceToolsPresent()) {
    std::fprintf(stderr, "bench_decode: speexenc and speexdec (Debian package speex) are needed\n");
    return 1;
  }

  const bool keep = !folderArg.empty();
  fs::path folder = folderArg;
  if (!keep) {
    std::string templ = (fs::temp_directory_path() / "qeb-bench-decode.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror("bench_decode: mkdtemp");
      return 1;
    }
    folder = templ;
  }
  fs::create_directories(folder);

  int status = 0;
  try {
    const Band bands[] = {{"narrowband", false, 8000}, {"wideband", true, 16000}};
    std::printf("Decoding and mixing a whole recording against speexdec on the same packets\n");
    std::printf("(%.0f s of audio per channel; CPU seconds, best of %d; goal: ratio <= 1.10)\n\n",
                seconds, repeat);
    std::printf("%-11s %8s %10s %10s %12s %7s\n", "band", "channels", "audio s", "decoder s",
                "speexdec s", "ratio");
    for (const Band& band : bands) {
      std::vector<Coded> coded;
      for (int k = 0; k < kMaxChannels; ++k) coded.push_back(Prepare(folder, band, k, seconds));
      for (const int channels : {1, 4, 16}) {
        speexref::PacketRecording recording(coded[0].ogg);
        for (int k = 0; k < channels; ++k) {
          recording.AddChannel(k, coded[static_cast<std::size_t>(k)].ogg.packets);
        }
        const std::string path =
            (folder / (std::string(band.name) + "-" + std::to_string(channels) + ".ksf")).string();
        recording.Write(path);

        double ours = 1e300, reference = 1e300;
        std::int64_t frames = 0;
        std::string error;
        for (int r = 0; r < repeat; ++r) {
          const double t = DecodeAll(path, &frames, &error);
          if (t < 0) throw std::runtime_error(path + ": " + error);
          ours = std::min(ours, t);
          reference = std::min(reference, ReferenceAll(coded, channels));
        }
        std::printf("%-11s %8d %10.1f %10.3f %12.3f %7.3f\n", band.name, channels,
                    static_cast<double>(frames) / band.rate, ours, reference, ours / reference);
        std::fflush(stdout);
      }
    }

    // 32 microphones: built all the same, to show the analysis refusing it.
    speexref::PacketRecording recording(Prepare(folder, bands[0], 0, seconds).ogg);
    for (int k = 0; k < 32; ++k) {
      recording.AddChannel(k, Prepare(folder, bands[0], k % kMaxChannels, seconds).ogg.packets);
    }
    const std::string path = (folder / "narrowband-32.ksf").string();
    recording.Write(path);
    std::int64_t frames = 0;
    std::string error;
    if (DecodeAll(path, &frames, &error) < 0) {
      std::printf("%-11s %8d  refused by design: \"%s\" (channels are mask bits 0..15)\n",
                  "narrowband", 32, error.c_str());
    } else {
      std::printf("%-11s %8d  opened: 32 channels were expected to be refused\n", "narrowband", 32);
      status = 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_decode: %s\n", e.what());
    status = 1;
  }
  if (!keep) fs::remove_all(folder);
  return status;
}
