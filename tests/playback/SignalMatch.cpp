// playback_match REFERENCE.wav HEARD.wav [--min-corr C] [--partial]
//
// Checks that HEARD (what reached a device, with whatever silence before
// and after it) holds REFERENCE: it finds the lag that lines the two up
// (the largest normalised cross-correlation, computed with an FFT) and
// compares the reference with the heard samples at that lag: the
// correlation coefficient and the largest difference.
//
// Prints one line "lag=N corr=C maxdiff=D covered=0|1" and exits 0 when
// the whole reference lies inside HEARD (or, with --partial, at least half
// of it) and corr ≥ C (default 0.999), 1 when not, 2 for unreadable input. Reads the first channel
// of 16-bit PCM, 32-bit float and the extensible form of both; the rates must agree.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct Signal {
  std::uint32_t rate = 0;
  std::vector<float> samples;  // first channel
};

bool ReadWav(const std::string& path, Signal* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    *error = path + " is not a WAV file";
    return false;
  }
  std::uint32_t format = 0, channels = 0, bits = 0;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && body + 16 <= b.size()) {
      format = u16(body);
      channels = u16(body + 2);
      out->rate = u32(body + 4);
      bits = u16(body + 14);
      if (format == 0xFFFE && size >= 26 && body + 26 <= b.size()) format = u16(body + 24);
    } else if (std::memcmp(&b[at], "data", 4) == 0) {
      // A recorder stopped by a signal may leave the size unwritten.
      if (size == 0 || size == 0xFFFFFFFFu || body + size > b.size()) size = b.size() - body;
      if (channels == 0 || !((format == 1 && bits == 16) || (format == 3 && bits == 32))) {
        *error = path + ": not 16-bit PCM or 32-bit float";
        return false;
      }
      const std::size_t frameBytes = channels * bits / 8;
      const std::size_t frames = size / frameBytes;
      out->samples.resize(frames);
      for (std::size_t f = 0; f < frames; ++f) {
        const unsigned char* p = &b[body + f * frameBytes];
        if (format == 1) {
          out->samples[f] =
              static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
        } else {
          std::memcpy(&out->samples[f], p, 4);
        }
      }
      return true;
    }
    at = body + size + (size & 1);
  }
  *error = path + " has no data";
  return false;
}

using Complex = std::complex<double>;

// In-place radix-2 FFT (size a power of two); inverse without the 1/n.
void Fft(std::vector<Complex>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
    const Complex step(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      Complex w(1);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const Complex u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

struct Match {
  long lag = 0;
  double corr = -1;
};

// The lag (heard[i + lag] against ref[i], 0 ≤ lag ≤ heard − ref … or
// negative down to −ref/2) with the largest normalised cross-correlation,
// over lags whose overlap holds at least half of ref.
Match BestLag(const std::vector<float>& ref, const std::vector<float>& heard) {
  const std::size_t m = ref.size(), h = heard.size();
  std::size_t n = 1;
  while (n < m + h) n <<= 1;
  std::vector<Complex> a(n), b(n);
  for (std::size_t i = 0; i < h; ++i) a[i] = heard[i];
  for (std::size_t i = 0; i < m; ++i) b[i] = ref[i];
  Fft(a, false);
  Fft(b, false);
  for (std::size_t i = 0; i < n; ++i) a[i] *= std::conj(b[i]);
  Fft(a, true);
  // Prefix sums of squares for the energies of the overlapping parts.
  std::vector<double> hp(h + 1, 0), rp(m + 1, 0);
  for (std::size_t i = 0; i < h; ++i) hp[i + 1] = hp[i] + double{heard[i]} * heard[i];
  for (std::size_t i = 0; i < m; ++i) rp[i + 1] = rp[i] + double{ref[i]} * ref[i];
  Match best;
  const long lo = -static_cast<long>(m / 2), hi = static_cast<long>(h) - static_cast<long>(m / 2);
  for (long lag = lo; lag <= hi; ++lag) {
    // Overlap: ref[i] for i in [i0, i1), heard[i + lag].
    const long i0 = std::max(0L, -lag);
    const long i1 = std::min(static_cast<long>(m), static_cast<long>(h) - lag);
    if (2 * (i1 - i0) < static_cast<long>(m)) continue;
    const double er = rp[static_cast<std::size_t>(i1)] - rp[static_cast<std::size_t>(i0)];
    const double eh =
        hp[static_cast<std::size_t>(i1 + lag)] - hp[static_cast<std::size_t>(i0 + lag)];
    if (er <= 0 || eh <= 0) continue;
    const std::size_t at =
        lag >= 0 ? static_cast<std::size_t>(lag) : n - static_cast<std::size_t>(-lag);
    const double c = a[at].real() / static_cast<double>(n) / std::sqrt(er * eh);
    if (c > best.corr) best = {lag, c};
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: playback_match REFERENCE.wav HEARD.wav [--min-corr C] [--partial]\n");
    return 2;
  }
  double minCorr = 0.999;
  bool partial = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--min-corr") == 0 && i + 1 < argc) {
      minCorr = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--partial") == 0) {
      partial = true;
    } else {
      std::fprintf(stderr, "playback_match: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  Signal ref, heard;
  std::string error;
  if (!ReadWav(argv[1], &ref, &error) || !ReadWav(argv[2], &heard, &error)) {
    std::fprintf(stderr, "playback_match: %s\n", error.c_str());
    return 2;
  }
  if (ref.rate != heard.rate || ref.samples.empty()) {
    std::fprintf(stderr, "playback_match: rates %u and %u, or an empty reference\n", ref.rate,
                 heard.rate);
    return 2;
  }

  const Match match = BestLag(ref.samples, heard.samples);
  const long lag = match.lag;
  const double corr = match.corr;
  double maxDiff = 0;
  for (std::size_t i = 0; i < ref.samples.size(); ++i) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(heard.samples.size())) continue;
    maxDiff = std::fmax(
        maxDiff, std::fabs(double{ref.samples[i]} - heard.samples[static_cast<std::size_t>(j)]));
  }
  const bool covered =
      lag >= 0 && static_cast<std::size_t>(lag) + ref.samples.size() <= heard.samples.size();
  std::printf("lag=%ld corr=%.6f maxdiff=%.6f covered=%d\n", lag, corr, maxDiff, covered ? 1 : 0);
  return (covered || partial) && corr >= minCorr ? 0 : 1;
}
