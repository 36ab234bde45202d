#include "Engine/TempoEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

TempoEngine::Geometry TempoEngine::GeometryFor(std::int32_t rate, std::int32_t channels,
                                               double speed) {
  Geometry g;
  if (rate >= 22051) {
    g.n = 1024, g.w = 800, g.d = 448;
  } else if (rate >= 11026) {
    g.n = 512, g.w = 400, g.d = 224;
  } else {
    g.n = 256, g.w = 200, g.d = 112;
  }
  g.hs = g.w / 2;
  g.l = g.d + 3 * g.hs;
  g.channels = channels == 2 ? 2 : 1;
  if (!(speed >= kMinSpeed)) speed = kMinSpeed;  // NaN too
  if (speed > kMaxSpeed) speed = kMaxSpeed;
  g.speed = speed;
  // Nearest integer, exact halves toward zero (112.5 -> 112).
  g.ha = static_cast<std::int32_t>(std::ceil(g.hs * speed - 0.5));
  g.keep = g.l - g.ha;
  g.inBlock = g.ha * g.channels;
  g.outBlock = g.hs * g.channels;
  // The first block that is not silence outputs buffer[0, hs) unwindowed;
  // the input's first sample sits at (l mod ha) in it. When that is not
  // inside the block (possible when ha > hs, e.g. speed 1.5 at 16 kHz), the
  // input is preceded by `lead` silent frames that move it to position 0, so
  // that the output always starts with the input's first samples.
  g.lead = g.l % g.ha < g.hs ? 0 : g.ha - g.l % g.ha;
  const std::int32_t fill = g.keep + g.lead;  // frames before the first block
  g.latency = (fill + fill / g.ha * (g.hs - g.ha)) * g.channels;
  return g;
}

void TempoEngine::Configure(std::int32_t rate, std::int32_t channels, double speed) {
  g_ = GeometryFor(rate, channels, speed);
  const auto n = static_cast<std::size_t>(g_.n);
  buf_ = FftwPlanner::AllocReal(static_cast<std::size_t>(g_.l));
  overlap_ = FftwPlanner::AllocReal(static_cast<std::size_t>(g_.hs));
  window_ = FftwPlanner::AllocReal(static_cast<std::size_t>(g_.hs));
  area_ = FftwPlanner::AllocComplex(n);
  spec_ = FftwPlanner::AllocComplex(n);
  cross_ = FftwPlanner::AllocComplex(n / 2 + 1);
  corr_ = FftwPlanner::AllocReal(n);
  forward_ = FftwPlanner::ComplexForward(g_.n, area_.get(), spec_.get());
  inverse_ = FftwPlanner::RealInverse(g_.n, cross_.get(), corr_.get());
  // Planning scribbles over the arrays.
  std::memset(static_cast<void*>(area_.get()), 0, sizeof(fftw_complex) * n);
  for (std::int32_t i = 0; i < g_.hs; ++i) {
    window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (g_.w - 1));
  }
  lag_ = 0;
  countdown_ = g_.keep + g_.lead;
}

void TempoEngine::SetReference() {
  // The continuation of this block, which the next block's search matches.
  const double* src = buf_.get() + lag_ + g_.hs;
  fftw_complex* a = area_.get();
  for (std::int32_t j = 0; j < g_.w; ++j) a[j][0] = src[j];
}

void TempoEngine::SearchLag() {
  const std::int32_t n = g_.n;
  fftw_complex* a = area_.get();
  const double* b = buf_.get();
  for (std::int32_t j = 0; j < n; ++j) a[j][1] = b[j];
  fftw_execute(forward_.get());

  // Split the transform of (reference + i·buffer) into the two real
  // spectra R and B and form conj(R)·B, the spectrum of the correlation.
  const fftw_complex* z = spec_.get();
  fftw_complex* p = cross_.get();
  for (std::int32_t k = 0; k <= n / 2; ++k) {
    const std::int32_t mk = k == 0 ? 0 : n - k;
    const double zr = z[k][0], zi = z[k][1];
    const double yr = z[mk][0], yi = -z[mk][1];
    const double rr = zr + yr, ri = zi + yi;  // 2R
    const double br = zi - yi, bi = yr - zr;  // 2B
    p[k][0] = rr * br + ri * bi;              // conj(2R)·2B
    p[k][1] = rr * bi - ri * br;
  }
  fftw_execute(inverse_.get());

  const double* c = corr_.get();
  std::int32_t best = 0;
  double bestValue = c[0];
  for (std::int32_t m = 1; m < g_.d; ++m) {
    if (c[m] > bestValue) {
      bestValue = c[m];
      best = m;
    }
  }
  lag_ = best;
}

void TempoEngine::Step(const float* in, float* out) {
  const std::int32_t ha = g_.ha, hs = g_.hs, keep = g_.keep;
  double* buf = buf_.get();
  std::memmove(buf, buf + ha, sizeof(double) * static_cast<std::size_t>(keep));
  double* tail = buf + keep;
  if (g_.channels == 2) {
    for (std::int32_t i = 0; i < ha; ++i) tail[i] = 0.5 * (double(in[2 * i]) + in[2 * i + 1]);
  } else {
    for (std::int32_t i = 0; i < ha; ++i) tail[i] = in[i];
  }

  auto emit = [&](std::int32_t i, double y) {
    if (g_.channels == 2) {
      out[2 * i] = out[2 * i + 1] = static_cast<float>(y);
    } else {
      out[i] = static_cast<float>(y);
    }
  };
  const double* w = window_.get();
  double* ov = overlap_.get();

  if (countdown_ >= ha) {  // still filling the buffer
    std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(g_.outBlock));
    countdown_ -= ha;
    lag_ = 0;
    return;
  }
  if (countdown_ >= 0) {  // first block: the signal as it is, no fade-in
    for (std::int32_t i = 0; i < hs; ++i) {
      emit(i, buf[i]);
      ov[i] = buf[hs + i] * w[hs - 1 - i];
    }
    lag_ = 0;
    SetReference();
    countdown_ -= ha;
    return;
  }
  SearchLag();
  const double* seg = buf + lag_;
  for (std::int32_t i = 0; i < hs; ++i) {
    emit(i, seg[i] * w[i] + ov[i]);
    ov[i] = seg[hs + i] * w[hs - 1 - i];
  }
  SetReference();
}

void TempoEngine::Flush(float* out, std::int32_t skip) const {
  const double* src = buf_.get() + g_.hs + lag_;
  const std::int32_t frames = g_.l - lag_ - g_.hs;
  std::int32_t k = 0;
  for (std::int32_t i = 0; i < frames; ++i) {
    for (std::int32_t c = 0; c < g_.channels; ++c, ++k) {
      if (k >= skip) *out++ = static_cast<float>(src[i]);
    }
  }
}
