#pragma once
// Reads back the 32-bit float WAV files that WavFileOutput writes, checking
// every header field on the way.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace enginetest {

struct FloatWav {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::vector<float> samples;  // interleaved
  std::string error;           // empty when the file is well formed

  std::size_t Frames() const { return channels == 0 ? 0 : samples.size() / channels; }
  float At(std::size_t frame, std::uint32_t channel) const {
    return samples[frame * channels + channel];
  }

  static FloatWav Read(const std::string& path) {
    FloatWav w;
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
      return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                        static_cast<std::uint32_t>(b[at + 3]) << 24);
    };
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
    auto tag = [&](std::size_t at, const char* t) { return std::memcmp(&b[at], t, 4) == 0; };
    if (b.size() < 12 || !tag(0, "RIFF") || !tag(8, "WAVE")) {
      w.error = "not a RIFF WAVE file";
      return w;
    }
    if (u32(4) != b.size() - 8) {
      w.error =
          "RIFF size " + std::to_string(u32(4)) + " for " + std::to_string(b.size()) + " bytes";
      return w;
    }
    std::size_t at = 12;
    std::uint32_t factFrames = 0;
    bool haveFmt = false, haveFact = false;
    while (at + 8 <= b.size()) {
      const std::uint32_t size = u32(at + 4);
      const std::size_t body = at + 8;
      if (body + size > b.size()) {
        w.error = "chunk past the end";
        return w;
      }
      if (tag(at, "fmt ")) {
        if (u16(body) != 3 || u16(body + 14) != 32) {
          w.error = "not 32-bit float";
          return w;
        }
        w.channels = u16(body + 2);
        w.rate = u32(body + 4);
        if (u32(body + 8) != w.rate * 4 * w.channels || u16(body + 12) != 4 * w.channels) {
          w.error = "inconsistent byte rate or block alignment";
          return w;
        }
        haveFmt = true;
      } else if (tag(at, "fact")) {
        factFrames = u32(body);
        haveFact = true;
      } else if (tag(at, "data")) {
        if (!haveFmt) {
          w.error = "data before fmt";
          return w;
        }
        w.samples.resize(size / 4);
        std::memcpy(w.samples.data(), &b[body], w.samples.size() * 4);
      }
      at = body + size + (size & 1);
    }
    if (!haveFmt || !haveFact || factFrames != w.Frames())
      w.error = "missing fmt/fact or wrong frame count";
    return w;
  }
};

}  // namespace enginetest
