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
  g.rawTail = g.l - g.hs - g.d + 1;  // the flush starts at hs + lag, lag < d
  return g;
}

void TempoEngine::Configure(std::int32_t rate, std::int32_t channels, double speed) {
  g_ = GeometryFor(rate, channels, speed);
  const auto n = static_cast<std::size_t>(g_.n);
  // Room for several blocks past the analysis buffer, so that its contents
  // move back to the start only once every few blocks instead of each time.
  store_ = g_.l + kSlideBlocks * g_.ha;
  buf_ = FftwPlanner::AllocReal(static_cast<std::size_t>(store_));
  base_ = 0;
  overlap_ = FftwPlanner::AllocReal(static_cast<std::size_t>(g_.hs));
  window_ = FftwPlanner::AllocReal(static_cast<std::size_t>(g_.hs));
  area_ = FftwPlanner::AllocComplex(n);
  spec_ = FftwPlanner::AllocComplex(n);
  cross_ = FftwPlanner::AllocComplex(n / 2 + 1);
  corr_ = FftwPlanner::AllocReal(n);
  mono_ = std::make_unique<float[]>(static_cast<std::size_t>(g_.hs));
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
  const double* src = buf_.get() + base_ + lag_ + g_.hs;
  fftw_complex* a = area_.get();
  for (std::int32_t j = 0; j < g_.w; ++j) a[j][0] = src[j];
}

void TempoEngine::SearchLag() {
  const std::int32_t n = g_.n;
  fftw_complex* a = area_.get();
  const double* b = buf_.get() + base_;
  for (std::int32_t j = 0; j < n; ++j) a[j][1] = b[j];
  fftw_execute(forward_.get());

  // Split the transform of (reference + i·buffer) into the two real
  // spectra R and B and form conj(R)·B, the spectrum of the correlation.
  const fftw_complex* z = spec_.get();
  fftw_complex* p = cross_.get();
  // Bin 0 pairs with itself: R = Re Z, B = Im Z, both real.
  p[0][0] = 4.0 * z[0][0] * z[0][1];
  p[0][1] = 0.0;
  for (std::int32_t k = 1; k <= n / 2; ++k) {
    const double zr = z[k][0], zi = z[k][1];
    const double yr = z[n - k][0], yi = -z[n - k][1];
    const double rr = zr + yr, ri = zi + yi;  // 2R
    const double br = zi - yi, bi = yr - zr;  // 2B
    p[k][0] = rr * br + ri * bi;              // conj(2R)·2B
    p[k][1] = rr * bi - ri * br;
  }
  fftw_execute(inverse_.get());

  // The first m in [0, d) with the largest c[m]: the maximum with four
  // independent lanes (no dependency chain through one register), then
  // its first position.
  const double* c = corr_.get();
  const std::int32_t d = g_.d;
  double m0 = c[0], m1 = c[0], m2 = c[0], m3 = c[0];
  std::int32_t m = 0;
  for (; m + 4 <= d; m += 4) {
    m0 = c[m] > m0 ? c[m] : m0;
    m1 = c[m + 1] > m1 ? c[m + 1] : m1;
    m2 = c[m + 2] > m2 ? c[m + 2] : m2;
    m3 = c[m + 3] > m3 ? c[m + 3] : m3;
  }
  for (; m < d; ++m) m0 = c[m] > m0 ? c[m] : m0;
  const double best = std::max(std::max(m0, m1), std::max(m2, m3));
  std::int32_t at = 0;
  while (at < d - 1 && c[at] != best) ++at;
  lag_ = at;
}

void TempoEngine::Step(const float* in, float* out) {
  const std::int32_t ha = g_.ha, hs = g_.hs, keep = g_.keep;
  const bool stereo = g_.channels == 2;
  // Drop the oldest ha samples: the window slides forward in the store.
  base_ += ha;
  if (base_ + g_.l > store_) {
    std::memmove(buf_.get(), buf_.get() + base_, sizeof(double) * static_cast<std::size_t>(keep));
    base_ = 0;
  }
  double* const buf = buf_.get() + base_;
  double* const tail = buf + keep;
  if (stereo) {
    for (std::int32_t i = 0; i < ha; ++i) tail[i] = 0.5 * (double(in[2 * i]) + in[2 * i + 1]);
  } else {
    for (std::int32_t i = 0; i < ha; ++i) tail[i] = in[i];
  }

  if (countdown_ >= ha) {  // still filling the buffer
    std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(g_.outBlock));
    countdown_ -= ha;
    lag_ = 0;
    return;
  }
  // Mono output goes straight to out; stereo through a scratch block.
  float* const y = stereo ? mono_.get() : out;
  const double* const w = window_.get();
  double* const ov = overlap_.get();
  if (countdown_ >= 0) {  // first block: the signal as it is, no fade-in
    for (std::int32_t i = 0; i < hs; ++i) y[i] = static_cast<float>(buf[i]);
    lag_ = 0;
    countdown_ -= ha;
  } else {
    SearchLag();
    const double* const seg = buf + lag_;
    for (std::int32_t i = 0; i < hs; ++i) y[i] = static_cast<float>(seg[i] * w[i] + ov[i]);
  }
  const double* const next = buf + lag_ + hs;
  for (std::int32_t i = 0; i < hs; ++i) ov[i] = next[i] * w[hs - 1 - i];
  SetReference();
  if (stereo) {
    for (std::int32_t i = 0; i < hs; ++i) out[2 * i] = out[2 * i + 1] = y[i];
  }
}

void TempoEngine::Flush(float* out, std::int32_t skip) const {
  const double* src = buf_.get() + base_ + g_.hs + lag_;
  const std::int32_t frames = g_.l - lag_ - g_.hs;
  std::int32_t k = 0;
  for (std::int32_t i = 0; i < frames; ++i) {
    for (std::int32_t c = 0; c < g_.channels; ++c, ++k) {
      if (k >= skip) *out++ = static_cast<float>(src[i]);
    }
  }
}

void TempoEngine::Recent(float* out, std::int32_t frames) const {
  const double* src = buf_.get() + base_ + g_.l - frames;
  for (std::int32_t i = 0; i < frames; ++i) {
    for (std::int32_t c = 0; c < g_.channels; ++c) *out++ = static_cast<float>(src[i]);
  }
}
