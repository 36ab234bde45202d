// Quality figures of a time stretcher on one speech input, for
// bench/run-tempo:
//   tempo_quality SPEED IN.wav ONEWAY.wav ROUNDTRIP.wav
// ONEWAY is IN played at SPEED, ROUNDTRIP is ONEWAY played at 1 / SPEED.
// Prints one line of three figures:
//   the spectral convergence of the round trip against the input,
//     ‖|X| − |Y|‖ / ‖|X|‖ over the magnitudes of a 512-point Hann STFT at a
//     hop of 128, all frames and bins of all whole seconds of the input,
//     each second aligned to the round trip on its own (lower is better).
//     The alignment of a second is the shift of the round trip that makes
//     that second's distance smallest, searched within 0.1 s of the drift
//     the two lengths imply (in steps of 8 samples, then of 1): a
//     stretcher's constant or slowly changing delay costs nothing, only what
//     it does to the sound and to the timing within a second counts;
//   the median F0 change from IN to ONEWAY, in cents: for each voiced 10 ms
//     frame of ONEWAY, the smallest |difference| to a voiced frame of IN
//     within 30 ms of the time it plays (YIN estimates, 60…450 Hz), and the
//     median of those over all frames (a stretcher that keeps the pitch
//     scores a few cents; octave errors and warbling raise it);
//   the length error of ONEWAY against IN / SPEED, in percent.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "Engine/FftwPlanner.h"
#include "common/WavFile.h"

namespace {

// Magnitude spectrogram frames of one signal, 512-point Hann, hop 128.
class Stft {
 public:
  static constexpr int kSize = 512;
  static constexpr int kHop = 128;
  static constexpr int kBins = kSize / 2 + 1;

  Stft()
      : in_(FftwPlanner::AllocReal(kSize)),
        out_(FftwPlanner::AllocComplex(kBins)),
        plan_(FftwPlanner::RealForward(kSize, in_.get(), out_.get())) {
    for (int i = 0; i < kSize; ++i) {
      window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kSize);
    }
  }

  // Magnitudes of the frame starting at x[0] into mag[kBins].
  void Frame(const float* x, double* mag) {
    for (int i = 0; i < kSize; ++i) in_[i] = x[i] * window_[i];
    fftw_execute(plan_.get());
    for (int k = 0; k < kBins; ++k) mag[k] = std::hypot(out_[k][0], out_[k][1]);
  }

 private:
  FftwPlanner::RealArray in_;
  FftwPlanner::ComplexArray out_;
  FftwPlanner::Plan plan_;
  double window_[kSize];
};

// Magnitude frames of the second of x at `pos`, and the search for the
// shift of y that matches them best.
class SecondAligner {
 public:
  SecondAligner(std::size_t second, std::size_t reach)
      : reach_(reach), frames_((second - Stft::kSize) / Stft::kHop + 1) {
    mx_.resize(frames_ * Stft::kBins);
    const std::size_t coarse = (2 * reach_) / kCoarse + 1 + (frames_ - 1) * (Stft::kHop / kCoarse);
    my_.resize(coarse * Stft::kBins);
    frame_.resize(Stft::kSize);
  }

  // Sum over the second's frames and bins of (|X| − |Y|)² and of |X|², with
  // y shifted by the best shift within `reach` of `centre`.
  void Measure(const std::vector<float>& x, const std::vector<float>& y, std::size_t pos,
               long centre, double* diff, double* ref) {
    for (std::size_t f = 0; f < frames_; ++f) {
      stft_.Frame(&x[pos + f * Stft::kHop], &mx_[f * Stft::kBins]);
    }
    *ref = 0;
    for (double m : mx_) *ref += m * m;
    // Coarse: y's frames every kCoarse samples over the whole span.
    const long first = static_cast<long>(pos) + centre - static_cast<long>(reach_);
    const std::size_t count = my_.size() / Stft::kBins;
    for (std::size_t j = 0; j < count; ++j) {
      YFrame(y, first + static_cast<long>(j * kCoarse), &my_[j * Stft::kBins]);
    }
    const std::size_t step = Stft::kHop / kCoarse;
    double best = 1e300;
    long bestShift = centre;
    for (std::size_t k = 0; k <= 2 * reach_ / kCoarse; ++k) {
      double d = 0;
      for (std::size_t f = 0; f < frames_ && d < best; ++f) {
        d += Distance(&mx_[f * Stft::kBins], &my_[(k + f * step) * Stft::kBins]);
      }
      if (d < best) {
        best = d;
        bestShift = centre - static_cast<long>(reach_) + static_cast<long>(k * kCoarse);
      }
    }
    // Fine: every sample around the coarse best.
    const long around = bestShift;
    for (long s = around - kCoarse + 1; s < around + kCoarse; ++s) {
      if (s == around) continue;
      double d = 0;
      double my[Stft::kBins];
      for (std::size_t f = 0; f < frames_ && d < best; ++f) {
        YFrame(y, static_cast<long>(pos + f * Stft::kHop) + s, my);
        d += Distance(&mx_[f * Stft::kBins], my);
      }
      if (d < best) best = d;
    }
    *diff = best;
  }

 private:
  static constexpr long kCoarse = 8;

  static double Distance(const double* a, const double* b) {
    double d = 0;
    for (int k = 0; k < Stft::kBins; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
    return d;
  }

  // Magnitudes of y's frame starting at `at` (zero outside y).
  void YFrame(const std::vector<float>& y, long at, double* mag) {
    for (int i = 0; i < Stft::kSize; ++i) {
      const long p = at + i;
      frame_[static_cast<std::size_t>(i)] =
          p >= 0 && static_cast<std::size_t>(p) < y.size() ? y[static_cast<std::size_t>(p)] : 0.0f;
    }
    stft_.Frame(frame_.data(), mag);
  }

  std::size_t reach_, frames_;
  Stft stft_;
  std::vector<double> mx_, my_;
  std::vector<float> frame_;
};

double RoundTripConvergence(const std::vector<float>& x, const std::vector<float>& y, int rate) {
  const std::size_t second = static_cast<std::size_t>(rate);
  SecondAligner align(second, second / 10);
  // The drift the lengths imply: y's second at pos is expected at pos × k.
  const double k = x.empty() ? 1.0 : static_cast<double>(y.size()) / static_cast<double>(x.size());
  double diff = 0.0, ref = 0.0;
  for (std::size_t pos = 0; pos + second <= x.size(); pos += second) {
    double d = 0, r = 0;
    align.Measure(x, y, pos, std::lround(static_cast<double>(pos) * (k - 1.0)), &d, &r);
    diff += d;
    ref += r;
  }
  return ref > 0 ? std::sqrt(diff / ref) : 0.0;
}

// F0 of each 10 ms frame (YIN: cumulative mean normalised difference,
// absolute threshold 0.15, parabolic refinement), 0 where unvoiced or more
// than 30 dB below the loudest frame.
std::vector<double> F0Track(const std::vector<float>& x, int rate) {
  const int hop = rate / 100, win = rate / 40;
  const int minLag = rate / 450, maxLag = rate / 60;
  const std::size_t span = static_cast<std::size_t>(win + maxLag + 1);
  std::vector<double> energies, f0s, d(static_cast<std::size_t>(maxLag + 2));
  for (std::size_t t = 0; t + span <= x.size(); t += static_cast<std::size_t>(hop)) {
    double e = 0;
    for (int j = 0; j < win; ++j) e += double(x[t + j]) * x[t + j];
    energies.push_back(e);
  }
  const double loudest = energies.empty() ? 0 : *std::max_element(energies.begin(), energies.end());
  f0s.assign(energies.size(), 0.0);
  for (std::size_t frame = 0; frame < energies.size(); ++frame) {
    if (energies[frame] < loudest * 1e-3) continue;
    const float* p = &x[frame * static_cast<std::size_t>(hop)];
    double running = 0;
    d[0] = 1.0;
    for (int tau = 1; tau <= maxLag + 1; ++tau) {
      double s = 0;
      for (int j = 0; j < win; ++j) {
        const double v = double(p[j]) - p[j + tau];
        s += v * v;
      }
      running += s;
      d[static_cast<std::size_t>(tau)] = running > 0 ? s * tau / running : 1.0;
    }
    auto at = [&](int tau) { return d[static_cast<std::size_t>(tau)]; };
    int found = 0;
    for (int tau = minLag; tau <= maxLag; ++tau) {
      if (at(tau) < 0.15) {
        while (tau < maxLag && at(tau + 1) < at(tau)) ++tau;
        found = tau;
        break;
      }
    }
    if (found == 0) continue;
    const double den = at(found - 1) - 2 * at(found) + at(found + 1);
    const double shift = den > 0 ? 0.5 * (at(found - 1) - at(found + 1)) / den : 0.0;
    f0s[frame] = rate / (found + shift);
  }
  return f0s;
}

// Median over the voiced frames of `out` of the smallest |cents| to a
// voiced frame of `in` within 3 frames of where it plays; 0 when none.
double MedianF0Change(const std::vector<double>& in, const std::vector<double>& out, double speed) {
  std::vector<double> changes;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] <= 0) continue;
    const long j0 = std::lround(static_cast<double>(i) * speed);
    double best = -1;
    for (long j = j0 - 3; j <= j0 + 3; ++j) {
      if (j < 0 || static_cast<std::size_t>(j) >= in.size() ||
          in[static_cast<std::size_t>(j)] <= 0) {
        continue;
      }
      const double c = std::fabs(1200.0 * std::log2(out[i] / in[static_cast<std::size_t>(j)]));
      if (best < 0 || c < best) best = c;
    }
    if (best >= 0) changes.push_back(best);
  }
  if (changes.empty()) return 0.0;
  auto mid = changes.begin() + static_cast<long>(changes.size() / 2);
  std::nth_element(changes.begin(), mid, changes.end());
  return *mid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SPEED IN.wav ONEWAY.wav ROUNDTRIP.wav\n", argv[0]);
    return 2;
  }
  try {
    const double speed = std::atof(argv[1]);
    if (!(speed > 0)) throw std::runtime_error("SPEED must be positive");
    const WavFile in = WavFile::Read(argv[2]);
    const WavFile oneway = WavFile::Read(argv[3]);
    const WavFile round = WavFile::Read(argv[4]);
    if (oneway.rate != in.rate || round.rate != in.rate) {
      throw std::runtime_error("the three files must have the same sample rate");
    }
    const double sc = RoundTripConvergence(in.samples, round.samples, in.rate);
    const double cents =
        MedianF0Change(F0Track(in.samples, in.rate), F0Track(oneway.samples, in.rate), speed);
    const double exact = static_cast<double>(in.samples.size()) / speed;
    const double lenErr = 100.0 * (static_cast<double>(oneway.samples.size()) - exact) / exact;
    std::printf("%.4f %.1f %.3f\n", sc, cents, lenErr);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tempo_quality: %s\n", e.what());
    return 1;
  }
}
