#include "Engine/ToneEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

std::int32_t ToneEngine::FftSizeFor(std::int32_t rate, double minSpacingHz) {
  std::int32_t n = 8;
  const double need = 2.0 * rate / minSpacingHz;
  while (n <= need && n < (1 << 24)) n *= 2;
  std::int32_t floor;
  if (rate < 11026) {
    floor = 1024;
  } else if (rate <= 22050) {
    floor = 2048;
  } else if (rate <= 44100) {
    floor = 4096;
  } else if (rate <= 96000) {
    floor = 8192;
  } else {
    floor = 16384;
  }
  return std::max(n, floor);
}

void ToneEngine::Configure(std::int32_t rate, std::int32_t channels,
                           const std::vector<double>& freqsHz) {
  rate_ = rate;
  channels_ = std::max<std::int32_t>(channels, 1);
  freqs_ = freqsHz;
  double spacing = 0.0;
  for (std::size_t i = 1; i < freqs_.size(); ++i) {
    const double s = freqs_[i] - freqs_[i - 1];
    if (s > 0 && (spacing == 0.0 || s < spacing)) spacing = s;
  }
  n_ = FftSizeFor(rate, spacing > 0 ? spacing : 750.0);
  const auto n = static_cast<std::size_t>(n_);
  time_ = FftwPlanner::AllocReal(n);
  spec_ = FftwPlanner::AllocComplex(n / 2 + 1);
  filter_ = FftwPlanner::AllocComplex(n / 2 + 1);
  overlap_ = FftwPlanner::AllocReal(n / 2 * static_cast<std::size_t>(channels_));
  forward_ = FftwPlanner::RealForward(n_, time_.get(), spec_.get());
  inverse_ = FftwPlanner::RealInverse(n_, spec_.get(), time_.get());
  SetGains(std::vector<double>(freqs_.size(), 0.0));
}

double ToneEngine::TargetDb(double f) const {
  if (gains_.empty()) return 0.0;
  if (f <= freqs_.front()) return gains_.front();
  if (f >= freqs_.back()) return gains_.back();
  std::size_t i = 1;
  while (i < freqs_.size() && f > freqs_[i]) ++i;
  const double f1 = freqs_[i - 1], f2 = freqs_[i];
  const double g1 = gains_[i - 1], g2 = gains_[i];
  if (f2 <= f1) return g2;
  return (g1 + g2) / 2 + (g1 - g2) / 2 * std::cos(std::numbers::pi * (f - f1) / (f2 - f1));
}

void ToneEngine::SetGains(const std::vector<double>& gainsDb) {
  gains_ = gainsDb;
  gains_.resize(freqs_.size(), 0.0);
  // A point at −48 dB or lower means "cut": make it a real cut.
  for (double& g : gains_) {
    if (g <= -48.0) g = -96.0;
  }
  const std::int32_t half = n_ / 2;
  fftw_complex* s = spec_.get();
  for (std::int32_t k = 0; k <= half; ++k) {
    s[k][0] = std::pow(10.0, TargetDb(static_cast<double>(k) * rate_ / n_) / 20.0);
    s[k][1] = 0.0;  // zero phase
  }
  fftw_execute(inverse_.get());
  // The zero-phase response is centred on sample 0; shift it to the middle
  // of a 2c+1 tap filter (c = the delay) and taper it so that a block of n/2
  // convolved with it still fits in n.
  const std::int32_t c = n_ / 4 - 1;
  std::vector<double> h(static_cast<std::size_t>(n_), 0.0);
  for (std::int32_t m = 0; m <= 2 * c; ++m) {
    const std::int32_t src = ((m - c) % n_ + n_) % n_;
    const double taper = 0.5 + 0.5 * std::cos(std::numbers::pi * (m - c) / (c + 1));
    h[static_cast<std::size_t>(m)] = time_[src] / n_ * taper;
  }
  std::memcpy(time_.get(), h.data(), sizeof(double) * h.size());
  fftw_execute(forward_.get());
  // Fold the inverse transform's scale into the filter.
  for (std::int32_t k = 0; k <= half; ++k) {
    filter_[k][0] = s[k][0] / n_;
    filter_[k][1] = s[k][1] / n_;
  }
  std::memset(overlap_.get(), 0, sizeof(double) * static_cast<std::size_t>(half * channels_));
}

void ToneEngine::Process(float* block) {
  const std::int32_t half = n_ / 2;
  const std::int32_t ch = channels_;
  double* t = time_.get();
  fftw_complex* s = spec_.get();
  const fftw_complex* h = filter_.get();
  for (std::int32_t c = 0; c < ch; ++c) {
    for (std::int32_t i = 0; i < half; ++i) t[i] = block[i * ch + c];
    std::memset(t + half, 0, sizeof(double) * static_cast<std::size_t>(half));
    fftw_execute(forward_.get());
    for (std::int32_t k = 0; k <= half; ++k) {
      const double re = s[k][0] * h[k][0] - s[k][1] * h[k][1];
      const double im = s[k][0] * h[k][1] + s[k][1] * h[k][0];
      s[k][0] = re;
      s[k][1] = im;
    }
    fftw_execute(inverse_.get());
    double* ov = overlap_.get() + static_cast<std::size_t>(c * half);
    for (std::int32_t i = 0; i < half; ++i) {
      block[i * ch + c] = static_cast<float>(t[i] + ov[i]);
      ov[i] = t[half + i];
    }
  }
}
