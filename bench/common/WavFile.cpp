#include "common/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

std::uint32_t U32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t U16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void Put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

WavFile WavFile::Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<unsigned char> d(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(d.data()), static_cast<std::streamsize>(d.size()));
  if (!in) throw std::runtime_error("cannot read " + path);
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) {
    throw std::runtime_error("not a WAV file: " + path);
  }
  std::uint16_t format = 0, channels = 0, bits = 0;
  WavFile w;
  std::size_t pos = 12;
  while (pos + 8 <= d.size()) {
    const std::uint32_t size = U32(&d[pos + 4]);
    const std::size_t body = pos + 8;
    const std::size_t avail = std::min<std::size_t>(size, d.size() - body);
    if (!std::memcmp(&d[pos], "fmt ", 4) && avail >= 16) {
      format = U16(&d[body]);
      channels = U16(&d[body + 2]);
      w.rate = static_cast<std::int32_t>(U32(&d[body + 4]));
      bits = U16(&d[body + 14]);
      if (format == 0xFFFE && avail >= 26) format = U16(&d[body + 24]);  // extensible
    } else if (!std::memcmp(&d[pos], "data", 4)) {
      if (channels == 0) throw std::runtime_error("data before format: " + path);
      const std::size_t frameBytes = std::size_t{channels} * bits / 8;
      const std::size_t frames = avail / frameBytes;
      w.samples.resize(frames);
      if (format == 1 && bits == 16 && channels == 1) {  // the common case, fast
        for (std::size_t f = 0; f < frames; ++f) {
          w.samples[f] = static_cast<std::int16_t>(U16(&d[body + 2 * f])) / 32768.0f;
        }
        return w;
      }
      for (std::size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
          const unsigned char* p = &d[body + f * frameBytes + c * bits / 8];
          if (format == 1 && bits == 16) {
            sum += static_cast<std::int16_t>(U16(p)) / 32768.0;
          } else if (format == 3 && bits == 32) {
            float v;
            std::memcpy(&v, p, 4);
            sum += v;
          } else {
            throw std::runtime_error("unsupported sample format in " + path);
          }
        }
        w.samples[f] = static_cast<float>(sum / channels);
      }
      return w;
    }
    pos = body + size + (size & 1);
  }
  throw std::runtime_error("no audio data in " + path);
}

namespace {

std::string Header(std::int32_t rate, std::uint32_t dataBytes) {
  std::string s = "RIFF";
  Put32(s, 36 + dataBytes);
  s += "WAVEfmt ";
  Put32(s, 16);
  Put16(s, 1);
  Put16(s, 1);
  Put32(s, static_cast<std::uint32_t>(rate));
  Put32(s, static_cast<std::uint32_t>(rate) * 2);
  Put16(s, 2);
  Put16(s, 16);
  s += "data";
  Put32(s, dataBytes);
  return s;
}

}  // namespace

void WavFile::WriteHeader(std::FILE* f, std::int32_t rate, std::uint32_t dataBytes) {
  const std::string h = Header(rate, dataBytes);
  if (std::fwrite(h.data(), 1, h.size(), f) != h.size()) {
    throw std::runtime_error("cannot write a WAV header");
  }
}

void WavFile::AppendPcm16(std::FILE* f, const float* samples, std::size_t n) {
  unsigned char buf[8192];
  while (n > 0) {
    const std::size_t m = std::min<std::size_t>(n, sizeof buf / 2);
    for (std::size_t i = 0; i < m; ++i) {
      const float x = std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f;
      const auto u =
          static_cast<std::uint16_t>(static_cast<std::int16_t>(x + (x < 0 ? -0.5f : 0.5f)));
      buf[2 * i] = static_cast<unsigned char>(u & 0xff);
      buf[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    if (std::fwrite(buf, 2, m, f) != m) throw std::runtime_error("cannot write WAV samples");
    samples += m;
    n -= m;
  }
}

void WavFile::Write(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  try {
    WriteHeader(f, rate, static_cast<std::uint32_t>(samples.size() * 2));
    AppendPcm16(f, samples.data(), samples.size());
  } catch (...) {
    std::fclose(f);
    throw;
  }
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

std::string WavFile::PathArgument(int argc, char** argv, std::vector<char*>* rest) {
  std::string wav;
  rest->assign(argv, argv + 1);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--wav=", 6) == 0) {
      wav = argv[i] + 6;
    } else {
      rest->push_back(argv[i]);
    }
  }
  if (wav.empty()) std::fprintf(stderr, "usage: %s --wav=speech.wav [benchmark flags]\n", argv[0]);
  return wav;
}
