#include "Engine/RefinedTempoEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Smallest n >= want whose only prime factors are 2, 3 and 5 (sizes FFTW
// transforms fastest).
std::int32_t FftSize(std::int32_t want) {
  for (std::int32_t n = std::max(want, 1);; ++n) {
    std::int32_t r = n;
    for (std::int32_t p : {2, 3, 5}) {
      while (r % p == 0) r /= p;
    }
    if (r == 1) return n;
  }
}

}  // namespace

RefinedTempoEngine::Geometry RefinedTempoEngine::GeometryFor(std::int32_t rate,
                                                             std::int32_t channels, double speed) {
  Geometry g;
  static_cast<TempoEngine::Geometry&>(g) = TempoEngine::GeometryFor(rate, channels, speed);
  // Four frames per block, each hs long, at a hop of hs / 4: 12.5 ms frames
  // overlapping by three quarters at 8, 16 and 32 kHz. Shorter frames at a
  // finer hop than the plain core's (25 ms frames at a 12.5 ms hop) follow
  // the input's timing more closely and splice at better points (about half
  // the round-trip spectral error on speech); the search range d (14 ms)
  // stays, it spans a low voice's pitch period.
  g.frames = kFrames;
  g.hop = g.hs / g.frames;
  g.w = g.hop * kOverlap;
  g.n = FftSize(g.w + g.d - 1);
  const std::int32_t lastOffset = (g.frames - 1) * g.ha / g.frames;
  const std::int32_t need = std::max(lastOffset + g.d + g.hop + g.w - 1, g.hs + g.w);
  g.l = (need + g.ha - 1) / g.ha * g.ha;
  g.keep = g.l - g.ha;
  g.lead = 0;
  g.latency = g.keep / g.ha * g.hs * g.channels;
  // The flush starts at the last frame's continuation (at most lastOffset +
  // d - 1 + hop) and completes the pending overlap over its first w - hop.
  g.rawTail = g.l - (lastOffset + g.d - 1 + g.hop) - (g.w - g.hop);
  return g;
}

void RefinedTempoEngine::Configure(std::int32_t rate, std::int32_t channels, double speed) {
  g_ = GeometryFor(rate, channels, speed);
  const auto n = static_cast<std::size_t>(g_.n);
  for (std::int32_t k = 0; k < g_.frames; ++k) offsets_[k] = k * g_.ha / g_.frames;
  // Room for several blocks past the analysis buffer, so that its contents
  // move back only once every few blocks, and for one block before it: the
  // continuation of the previous block's last frame may start there.
  history_ = g_.ha;
  store_ = history_ + g_.l + kSlideBlocks * g_.ha;
  buf_ = FftwPlanner::AllocReal(static_cast<std::size_t>(store_));
  base_ = history_;
  window_ = FftwPlanner::AllocReal(static_cast<std::size_t>(g_.w));
  before_ = FftwPlanner::AllocReal(static_cast<std::size_t>(g_.w - g_.hop));
  acc_ = FftwPlanner::AllocReal(static_cast<std::size_t>(g_.hs + g_.w - g_.hop));
  area_ = FftwPlanner::AllocComplex(n);
  spec_ = FftwPlanner::AllocComplex(n);
  cross_ = FftwPlanner::AllocComplex(n / 2 + 1);
  corr_ = FftwPlanner::AllocReal(n);
  mono_ = std::make_unique<float[]>(static_cast<std::size_t>(g_.hs));
  forward_ = FftwPlanner::ComplexForward(g_.n, area_.get(), spec_.get());
  inverse_ = FftwPlanner::RealInverse(g_.n, cross_.get(), corr_.get());
  // Planning scribbles over the arrays; the parts past the reference and
  // the candidates stay zero from here on.
  std::memset(static_cast<void*>(area_.get()), 0, sizeof(fftw_complex) * n);
  // A periodic Hann window scaled so that windows a hop apart sum to 1.
  const double scale = 2.0 * g_.hop / g_.w;
  for (std::int32_t i = 0; i < g_.w; ++i) {
    window_[i] = scale * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / g_.w));
  }
  for (std::int32_t t = 0; t < g_.w - g_.hop; ++t) {
    double s = 0;
    for (std::int32_t i = t + g_.hop; i < g_.w; i += g_.hop) s += window_[i];
    before_[t] = s;
  }
  countdown_ = g_.keep;
  SetNatural(buf_.get());
}

void RefinedTempoEngine::SetNatural(const double* buf) {
  const std::int32_t pend = g_.w - g_.hop;
  const double* src = buf + g_.hs;
  for (std::int32_t t = 0; t < pend; ++t) acc_[t] = src[t] * before_[t];
  std::fill(acc_.get() + pend, acc_.get() + pend + g_.hs, 0.0);
  last_ = g_.hs - g_.hop;
}

std::int32_t RefinedTempoEngine::Search(const double* r, const double* b) {
  const std::int32_t n = g_.n, w = g_.w, d = g_.d;
  fftw_complex* a = area_.get();
  for (std::int32_t j = 0; j < w; ++j) a[j][0] = r[j];
  for (std::int32_t j = 0; j < d + w - 1; ++j) a[j][1] = b[j];
  fftw_execute(forward_.get());

  // Split the transform of (reference + i·candidates) into the two real
  // spectra R and B and form conj(R)·B, the spectrum of the correlation.
  const fftw_complex* z = spec_.get();
  fftw_complex* p = cross_.get();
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

  // c[m] / sqrt(E[m]) is largest where c[m]·|c[m]| / E[m] is: no root.
  // E[m], the energy of b[m, m + w), slides along as a running sum.
  const double* c = corr_.get();
  double e = 0;
  for (std::int32_t j = 0; j < w; ++j) e += b[j] * b[j];
  const double floor = 1e-12 * w;  // about -120 dB: silence scores 0
  double best = -1e300;
  std::int32_t at = 0;
  for (std::int32_t m = 0; m < d; ++m) {
    const double score = c[m] * std::fabs(c[m]) / (std::max(e, 0.0) + floor);
    if (score > best) best = score, at = m;
    e += b[m + w] * b[m + w] - b[m] * b[m];
  }
  return at;
}

void RefinedTempoEngine::Place(const double* buf, std::int32_t pos, std::int32_t outAt) {
  const double* src = buf + pos;
  const double* win = window_.get();
  double* acc = acc_.get() + outAt;
  for (std::int32_t i = 0; i < g_.w; ++i) acc[i] += win[i] * src[i];
  last_ = pos;
}

void RefinedTempoEngine::Step(const float* in, float* out) {
  const std::int32_t ha = g_.ha, hs = g_.hs, keep = g_.keep;
  const bool stereo = g_.channels == 2;
  base_ += ha;
  if (base_ + g_.l > store_) {
    std::memmove(buf_.get(), buf_.get() + base_ - history_,
                 sizeof(double) * static_cast<std::size_t>(history_ + keep));
    base_ = history_;
  }
  last_ -= ha;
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
    SetNatural(buf);
    return;
  }
  float* const y = stereo ? mono_.get() : out;
  if (countdown_ >= 0) {  // first block: the input as it is
    for (std::int32_t i = 0; i < hs; ++i) y[i] = static_cast<float>(buf[i]);
    countdown_ -= ha;
    SetNatural(buf);
  } else {
    for (std::int32_t k = 0; k < g_.frames; ++k) {
      // The previous frame's continuation is the best match there can be
      // (a normalised correlation of 1): taken without a search whenever it
      // is within reach.
      const std::int32_t off = offsets_[k], next = last_ + g_.hop;
      const std::int32_t at =
          next >= off && next < off + g_.d ? next : off + Search(buf + next, buf + off);
      Place(buf, at, k * g_.hop);
    }
    double* const acc = acc_.get();
    for (std::int32_t i = 0; i < hs; ++i) y[i] = static_cast<float>(acc[i]);
    const std::int32_t pend = g_.w - g_.hop;
    std::memmove(acc, acc + hs, sizeof(double) * static_cast<std::size_t>(pend));
    std::fill(acc + pend, acc + pend + hs, 0.0);
  }
  if (stereo) {
    for (std::int32_t i = 0; i < hs; ++i) out[2 * i] = out[2 * i + 1] = y[i];
  }
}

void RefinedTempoEngine::Flush(float* out, std::int32_t skip) const {
  const double* src = buf_.get() + base_ + last_ + g_.hop;
  const std::int32_t frames = g_.l - last_ - g_.hop;
  const std::int32_t pend = g_.w - g_.hop;
  std::int32_t k = 0;
  for (std::int32_t i = 0; i < frames; ++i) {
    // The pending overlap, completed by later frames on the same path.
    const double v = i < pend ? acc_[i] + (1.0 - before_[i]) * src[i] : src[i];
    for (std::int32_t c = 0; c < g_.channels; ++c, ++k) {
      if (k >= skip) *out++ = static_cast<float>(v);
    }
  }
}

void RefinedTempoEngine::Recent(float* out, std::int32_t frames) const {
  const double* src = buf_.get() + base_ + g_.l - frames;
  for (std::int32_t i = 0; i < frames; ++i) {
    for (std::int32_t c = 0; c < g_.channels; ++c) *out++ = static_cast<float>(src[i]);
  }
}
