// The player's tempo change as a command-line file filter, to be timed
// against sox, soundstretch and rubberband by bench/run-tempo:
//   tempo_render SPEED in.wav out.wav [--quality N]
// N chooses the core as the TempoQuality setting does: 0 the plain one, 1
// (the default) the refined one. Pushes the input in 20 ms packets as the decoder does and streams
// the output to the file. Links nothing but the engine, as the anchors link nothing but their own
// library.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "Engine/SoundChain.h"
#include "Engine/SoundSpeed.h"
#include "common/WavFile.h"

int main(int argc, char** argv) {
  std::int32_t quality = SoundSpeed::kDefaultQuality;
  const bool qualityGiven = argc == 6 && std::strcmp(argv[4], "--quality") == 0;
  if (qualityGiven) {
    const std::string q = argv[5];
    if (q != "0" && q != "1") {
      std::fprintf(stderr, "%s: --quality needs 0 or 1\n", argv[0]);
      return 2;
    }
    quality = q == "0" ? SoundSpeed::kPlainQuality : SoundSpeed::kRefinedQuality;
  }
  if (argc != 4 && !qualityGiven) {
    std::fprintf(stderr, "usage: %s SPEED in.wav out.wav [--quality 0|1]\n", argv[0]);
    return 2;
  }
  std::FILE* f = nullptr;
  try {
    const double speed = std::atof(argv[1]);
    const WavFile in = WavFile::Read(argv[2]);
    const auto packet = static_cast<std::int32_t>(in.rate / 50);
    SoundChain chain(packet);
    auto alg = std::make_unique<SoundSpeed>();
    alg->SetUpSpeed(1, in.rate, speed, quality);
    chain.Append(std::move(alg));

    f = std::fopen(argv[3], "wb");
    if (f == nullptr) throw std::runtime_error("cannot write the output");
    WavFile::WriteHeader(f, in.rate, 0);
    std::vector<float> buf(65536);
    std::size_t total = 0;
    auto drain = [&] {
      for (;;) {
        const std::int32_t got = chain.Pull(buf.data(), static_cast<std::int32_t>(buf.size()));
        if (got == 0) break;
        WavFile::AppendPcm16(f, buf.data(), static_cast<std::size_t>(got));
        total += static_cast<std::size_t>(got);
      }
    };
    for (std::size_t i = 0; i < in.samples.size(); i += static_cast<std::size_t>(packet)) {
      const auto count =
          std::min<std::size_t>(static_cast<std::size_t>(packet), in.samples.size() - i);
      chain.Push(in.samples.data() + i, static_cast<std::int32_t>(count));
      drain();
    }
    chain.PushEnd();
    drain();
    std::rewind(f);
    WavFile::WriteHeader(f, in.rate, static_cast<std::uint32_t>(total * 2));
    if (std::fclose(f) != 0) {
      f = nullptr;
      throw std::runtime_error("cannot write the output");
    }
    return 0;
  } catch (const std::exception& e) {
    if (f != nullptr) std::fclose(f);
    std::fprintf(stderr, "tempo_render: %s\n", e.what());
    return 1;
  }
}
