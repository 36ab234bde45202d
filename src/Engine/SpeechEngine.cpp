#include "Engine/SpeechEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

struct SpeechEngine::Channel {
  std::vector<double> prev;       // previous input hop
  std::vector<double> ola;        // second half of the last synthesis frame
  std::vector<double> smooth;     // smoothed power per bin
  std::vector<double> minima;     // kSubWindows rows of bins
  std::vector<double> noise;      // noise power estimate per bin
  std::vector<double> invNoise;   // its reciprocal (multiplying beats dividing per hop)
  std::vector<double> absence;    // speech-absence probability per bin
  std::vector<double> prevClean;  // clean power of the last hop per bin
  std::vector<double> ring;       // delay line, historyHops × hop
  std::int32_t ringPos = 0;       // slot written next (the ring runs backwards)
  std::vector<double> level;      // needed gain per hop in the delay line, dB
  std::vector<std::uint8_t> speech;
  double gainDb = 0.0;
  bool lastSpeech = false;
};

SpeechEngine::SpeechEngine() = default;
SpeechEngine::~SpeechEngine() = default;

void SpeechEngine::Configure(std::int32_t rate, std::int32_t channels) {
  rate_ = rate;
  channels_ = channels == 2 ? 2 : 1;
  if (rate >= 96001) {
    b_ = 4096;
  } else if (rate >= 44101) {
    b_ = 2048;
  } else if (rate >= 22051) {
    b_ = 1024;
  } else if (rate >= 11026) {
    b_ = 512;
  } else {
    b_ = 256;
  }
  hop_ = b_ / 2;
  bins_ = hop_ + 1;
  const double hopSec = static_cast<double>(hop_) / rate;
  historyHops_ = std::max<std::int32_t>(1, static_cast<std::int32_t>(kHistorySec / hopSec));
  subLen_ = static_cast<std::int32_t>(0.1875 * rate / hop_) + 1;
  const double binHz = static_cast<double>(rate) / b_;
  bandLo_ = std::min<std::int32_t>(static_cast<std::int32_t>(500.0 / binHz), hop_);
  bandHi_ = std::min<std::int32_t>(static_cast<std::int32_t>(3000.0 / binHz), hop_);
  // The analysis and synthesis windows multiply to a Hann window, whose
  // half-overlapped copies sum to one; FFTW's inverse adds a factor b.
  synthScale_ = 1.0 / b_;
  window_.resize(static_cast<std::size_t>(b_));
  for (std::int32_t n = 0; n < b_; ++n) {
    window_[n] = std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / b_));
  }

  time_ = FftwPlanner::AllocReal(static_cast<std::size_t>(b_));
  spec_ = FftwPlanner::AllocComplex(static_cast<std::size_t>(bins_));
  forward_ = FftwPlanner::RealForward(b_, time_.get(), spec_.get());
  inverse_ = FftwPlanner::RealInverse(b_, spec_.get(), time_.get());

  const auto hop = static_cast<std::size_t>(hop_);
  const auto bins = static_cast<std::size_t>(bins_);
  const auto hist = static_cast<std::size_t>(historyHops_);
  ch_.clear();
  for (std::int32_t c = 0; c < channels_; ++c) {
    auto ch = std::make_unique<Channel>();
    ch->prev.assign(hop, 0.0);
    ch->ola.assign(hop, 0.0);
    ch->smooth.assign(bins, 0.0);
    ch->minima.assign(bins * kSubWindows, 1e100);
    ch->noise.assign(bins, 1e-100);
    ch->invNoise.assign(bins, 1e100);
    ch->absence.assign(bins, 0.5);
    ch->prevClean.assign(bins, 0.0);
    ch->ring.assign(hist * hop, 0.0);
    ch->ringPos = historyHops_ - 1;
    ch->level.assign(hist, 0.0);
    ch->speech.assign(hist, 0);
    ch_.push_back(std::move(ch));
  }
  cur_.assign(hop, 0.0);
  out_.assign(hop, 0.0);
  replay_.assign(static_cast<std::size_t>(Block()), 0.0f);
  primeCopy_.assign(hist * static_cast<std::size_t>(Block()), 0.0f);
  primePos_ = primeCount_ = 0;
  priming_ = true;
  hops_ = 0;
  subCount_ = 0;
  subCurrent_ = 0;
  if (curve_.empty()) curve_ = {{0.0, 0.0}};
  if (attackHops_ == 0) SetAttackRelease(0.5, 0.5);
}

void SpeechEngine::SetGainCurve(std::vector<GainPoint> points) {
  std::sort(points.begin(), points.end(),
            [](const GainPoint& a, const GainPoint& b) { return a.inDb < b.inDb; });
  if (points.empty()) points.push_back({0.0, 0.0});
  curve_ = std::move(points);
}

void SpeechEngine::SetAttackRelease(double attackSec, double releaseSec) {
  const double hopSec = rate_ > 0 ? static_cast<double>(hop_) / rate_ : 1.0;
  attackHops_ = std::max<std::int32_t>(1, static_cast<std::int32_t>(attackSec / hopSec));
  releaseHops_ = std::max<std::int32_t>(1, static_cast<std::int32_t>(releaseSec / hopSec));
}

double SpeechEngine::GainDb(std::int32_t channel) const {
  return channel >= 0 && channel < channels_ ? ch_[static_cast<std::size_t>(channel)]->gainDb : 0.0;
}

bool SpeechEngine::LastSpeech(std::int32_t channel) const {
  return channel >= 0 && channel < channels_ && ch_[static_cast<std::size_t>(channel)]->lastSpeech;
}

double SpeechEngine::NeededGain(double peak, double previous) const {
  if (!(peak > 1e-7)) return previous;
  const double l = 20.0 * std::log10(peak);
  const GainPoint& lo = curve_.front();
  const GainPoint& hi = curve_.back();
  if (l <= lo.inDb) return lo.outDb - lo.inDb;
  if (l >= hi.inDb) return hi.outDb - hi.inDb;
  std::size_t i = 1;
  while (curve_[i].inDb < l) ++i;
  const GainPoint& a = curve_[i - 1];
  const GainPoint& b = curve_[i];
  const double out = a.outDb + (b.outDb - a.outDb) * (l - a.inDb) / (b.inDb - a.inDb);
  return out - l;
}

namespace {

// Fast log2 and 2^x for the per-bin gain (the gain is perceptual; these are
// good to a few parts per million and cheaper than libm).
inline double FastLog2(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  auto e = static_cast<std::int64_t>((bits >> 52) & 0x7ff) - 1023;
  bits = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;  // mantissa in [1, 2)
  double m;
  std::memcpy(&m, &bits, sizeof m);
  if (m > std::numbers::sqrt2) {
    m *= 0.5;
    ++e;
  }
  // log(m) = 2 atanh(t), |t| <= 0.172
  const double t = (m - 1.0) / (m + 1.0);
  const double t2 = t * t;
  const double series =
      t * (2.0 + t2 * (2.0 / 3 + t2 * (2.0 / 5 + t2 * (2.0 / 7 + t2 * (2.0 / 9)))));
  return static_cast<double>(e) + series * std::numbers::log2e;
}

inline double FastExp2(double y) {
  if (y < -1020.0) y = -1020.0;
  if (y > 1020.0) y = 1020.0;
  // floor without a libm call (no rounding instruction in baseline x86-64)
  auto n = static_cast<std::int64_t>(y);
  if (static_cast<double>(n) > y) --n;
  // 2^f = sqrt(2) · e^((f − 1/2) ln 2), |(f − 1/2) ln 2| <= 0.347: five
  // terms leave a relative error below 3e-6.
  const double x = (y - static_cast<double>(n) - 0.5) * std::numbers::ln2;
  const double p =
      1.0 + x * (1.0 + x * (1.0 / 2 + x * (1.0 / 6 + x * (1.0 / 24 + x * (1.0 / 120)))));
  const std::uint64_t bits = static_cast<std::uint64_t>(n + 1023) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return std::numbers::sqrt2 * p * scale;
}

constexpr double kLog10Of2 = 0.30102999566398119521;
constexpr double kLog2Of10 = 3.32192809488736234787;

// exp(E1(v) / 2), E1 the exponential integral in the approximation the
// gain formula uses: −2.31 log10 v − 0.6 below 0.1, −1.544 log10 v + 0.166
// up to 1, 10^−(0.52 v + 0.26) above.
inline double ExpHalfE1(double v) {
  double e1;
  if (v <= 1.0) {
    const double lg = FastLog2(std::max(v, 1e-300)) * kLog10Of2;
    e1 = v < 0.1 ? -2.31 * lg - 0.6 : -1.544 * lg + 0.166;
  } else {
    e1 = FastExp2(-(0.52 * v + 0.26) * kLog2Of10);
  }
  return FastExp2(e1 * 0.5 * std::numbers::log2e);
}

}  // namespace

bool SpeechEngine::Analyse(Channel& ch, const double* cur, double* out) {
  const std::int32_t hop = hop_, bins = bins_;
  double* t = time_.get();
  const double* w = window_.data();
  for (std::int32_t i = 0; i < hop; ++i) t[i] = ch.prev[i] * w[i];
  for (std::int32_t i = 0; i < hop; ++i) t[hop + i] = cur[i] * w[hop + i];
  fftw_execute(forward_.get());

  fftw_complex* x = spec_.get();
  double* minRow = ch.minima.data() + static_cast<std::size_t>(subCurrent_) * bins;
  const double level = noiseLevel_;
  double band = 0.0;
  for (std::int32_t k = 0; k < bins; ++k) {
    const double p = x[k][0] * x[k][0] + x[k][1] * x[k][1];
    double& s = ch.smooth[k];
    s = 0.85 * s + 0.15 * p;
    if (s < minRow[k]) minRow[k] = s;
    const double invNoise = ch.invNoise[k];
    const double gamma = p * invNoise;
    double xi = 0.99 * (ch.prevClean[k] * invNoise) + 0.01 * std::max(gamma - 1.0, 0.0);
    if (xi < 0.1) xi = 0.1;
    if (k >= bandLo_ && k <= bandHi_) band += gamma;
    double& q = ch.absence[k];
    q = 0.95 * q + (gamma < 1.0 ? 0.05 : 0.0);

    if (gamma == 0.0) {  // no power: nothing to scale
      ch.prevClean[k] = 0.0;
      continue;
    }
    double g = 0.0;
    if (q != 1.0) {
      // ξ' = ξ / (1 − q); W = ξ' / (1 + ξ') = ξ / (ξ + 1 − q);
      // (1 − q) / q / (1 + ξ') = (1 − q)² / (q (ξ + 1 − q)).
      const double r = 1.0 - q;
      const double inv = 1.0 / (xi + r);
      const double wf = xi * inv;
      const double v = std::min(gamma * wf, 30.0);
      g = wf * ExpHalfE1(v);
      if (q > 0.0) {
        const double lr = r * r * inv / q * FastExp2(v * std::numbers::log2e);
        if (lr < 1e20) g *= lr / (lr + 1.0);
      }
    }
    const double f = 1.0 - (1.0 - g) * level;
    x[k][0] *= f;
    x[k][1] *= f;
    ch.prevClean[k] = f * f * p;
  }
  const std::int32_t nBand = bandHi_ - bandLo_ + 1;
  band = band * channels_ / nBand;

  if (noiseReduction_) {
    fftw_execute(inverse_.get());
    const double scale = synthScale_;
    for (std::int32_t i = 0; i < hop; ++i) out[i] = t[i] * w[i] * scale + ch.ola[i];
    for (std::int32_t i = 0; i < hop; ++i) ch.ola[i] = t[hop + i] * w[hop + i] * scale;
  } else {
    std::memcpy(out, ch.prev.data(), sizeof(double) * static_cast<std::size_t>(hop));
  }
  return hops_ >= kWarmUpHops && band > 2.0;
}

void SpeechEngine::GainControl(Channel& ch, const double* hop, float* block, std::int32_t c) {
  const std::int32_t n = hop_, hist = historyHops_, nch = channels_;
  // Write this hop into the ring; the slot written next holds the hop that
  // leaves now, written hist − 1 hops ago.
  double* slot = ch.ring.data() + static_cast<std::size_t>(ch.ringPos) * n;
  double peak = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    slot[i] = hop[i];
    peak = std::max(peak, std::fabs(hop[i]));
  }
  ch.ringPos = ch.ringPos == 0 ? hist - 1 : ch.ringPos - 1;
  const double* leaving = ch.ring.data() + static_cast<std::size_t>(ch.ringPos) * n;

  double* e = ch.level.data();
  std::uint8_t* sp = ch.speech.data();
  const double needed = NeededGain(peak, e[hist - 1]);
  std::memmove(e, e + 1, sizeof(double) * static_cast<std::size_t>(hist - 1));
  std::memmove(sp, sp + 1, static_cast<std::size_t>(hist - 1));
  e[hist - 1] = needed;
  sp[hist - 1] = ch.lastSpeech ? 1 : 0;

  const double g = ch.gainDb;
  double s = (e[0] - g) / n;
  const std::int32_t scan = std::min(std::max(attackHops_, releaseHops_), hist);
  for (std::int32_t i = 1; i < scan; ++i) {
    const double d = e[i] - g;
    if ((i < attackHops_ || d > 0.0) && (i < releaseHops_ || d < 0.0) &&
        (!vadSteer_ || d < 0.0 || sp[i])) {
      s = std::min(s, d / (static_cast<double>(i) * n));
    }
  }
  if (!vadSteer_ || sp[0]) {
    s = std::min(s, std::max(e[0] - g, 0.0) / (rate_ * 0.5));
  } else if (g > 0.0) {
    s = std::min(s, -g / (rate_ * 20.0));
  } else {
    s = std::min(s, 0.0);
  }

  const double step = std::pow(10.0, s / 20.0);
  double lin = std::pow(10.0, g / 20.0);
  for (std::int32_t i = 0; i < n; ++i) {
    lin *= step;
    block[i * nch + c] = static_cast<float>(leaving[i] * lin);
  }
  ch.gainDb = g + s * n;
}

void SpeechEngine::ProcessHop(float* block) {
  const std::int32_t n = hop_, nch = channels_;
  const bool analyse = noiseReduction_ || vadSteer_;
  for (std::int32_t c = 0; c < nch; ++c) {
    Channel& ch = *ch_[static_cast<std::size_t>(c)];
    double* cur = cur_.data();
    for (std::int32_t i = 0; i < n; ++i) cur[i] = block[i * nch + c];
    if (analyse) {
      ch.lastSpeech = Analyse(ch, cur, out_.data());
    } else {
      // Same one-hop delay as the overlap-add, so the latency never changes.
      std::memcpy(out_.data(), ch.prev.data(), sizeof(double) * static_cast<std::size_t>(n));
      ch.lastSpeech = false;
    }
    std::memcpy(ch.prev.data(), cur, sizeof(double) * static_cast<std::size_t>(n));
    GainControl(ch, out_.data(), block, c);
  }
  if (analyse && ++subCount_ >= subLen_) {
    // End of a sub-window: the noise is twice the smallest recent minimum;
    // the oldest minimum restarts as the current one.
    subCount_ = 0;
    const std::size_t bins = static_cast<std::size_t>(bins_);
    const std::int32_t next = (subCurrent_ + 1) % kSubWindows;
    for (auto& chp : ch_) {
      Channel& ch = *chp;
      for (std::size_t k = 0; k < bins; ++k) {
        double m = ch.minima[k];
        for (std::int32_t j = 1; j < kSubWindows; ++j) m = std::min(m, ch.minima[j * bins + k]);
        ch.noise[k] = std::max(2.0 * m, 1e-15);
        ch.invNoise[k] = 1.0 / ch.noise[k];
      }
      std::fill_n(ch.minima.begin() + static_cast<std::ptrdiff_t>(next * bins), bins, 1e100);
    }
    subCurrent_ = next;
  }
  ++hops_;
}

void SpeechEngine::Process(float* block) {
  if (priming_) {
    const std::size_t bs = static_cast<std::size_t>(Block());
    std::memcpy(primeCopy_.data() + static_cast<std::size_t>(primePos_) * bs, block,
                sizeof(float) * bs);
    primePos_ = (primePos_ + 1) % historyHops_;
    primeCount_ = std::min(primeCount_ + 1, historyHops_);
  }
  ProcessHop(block);
}

void SpeechEngine::LeavePriming() {
  if (!priming_) return;
  priming_ = false;
  // Start the replay the way the recording started: no previous hop and no
  // overlap tail, so its first hop is not mixed with the kept copy's end.
  for (auto& chp : ch_) {
    std::fill(chp->prev.begin(), chp->prev.end(), 0.0);
    std::fill(chp->ola.begin(), chp->ola.end(), 0.0);
  }
  const std::size_t bs = static_cast<std::size_t>(Block());
  std::int32_t slot = (primePos_ - primeCount_ + historyHops_) % historyHops_;
  for (std::int32_t k = 0; k < primeCount_; ++k) {
    std::memcpy(replay_.data(), primeCopy_.data() + static_cast<std::size_t>(slot) * bs,
                sizeof(float) * bs);
    ProcessHop(replay_.data());
    slot = (slot + 1) % historyHops_;
  }
}
