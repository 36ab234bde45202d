#pragma once
// Small signal tools shared by the engine tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "Engine/SoundAlg.h"
#include "Engine/SoundChain.h"

namespace enginetest {

inline std::vector<float> Sine(double hz, double amplitude, std::int32_t rate, std::int32_t n) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    v[static_cast<std::size_t>(i)] =
        static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate));
  }
  return v;
}

inline std::vector<float> Noise(double amplitude, std::int32_t n, std::uint32_t seed = 7) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(static_cast<std::size_t>(n));
  for (auto& x : v) x = static_cast<float>(amplitude * d(gen));
  return v;
}

// Pushes `in` in pieces of `chunk`, then the end mark, pulling as the
// decoder does; returns everything that came out.
template <class Sink>
std::vector<float> RunThrough(Sink& sink, const std::vector<float>& in, std::int32_t chunk,
                              bool end = true) {
  std::vector<float> out;
  std::vector<float> buf(1 << 16);
  auto drain = [&] {
    for (;;) {
      const std::int32_t n = sink.Pull(buf.data(), static_cast<std::int32_t>(buf.size()));
      if (n == 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
  };
  for (std::size_t i = 0; i < in.size(); i += static_cast<std::size_t>(chunk)) {
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(chunk, in.size() - i));
    sink.Push(in.data() + i, n);
    drain();
  }
  if (end) {
    sink.Push(nullptr, 0);
    drain();
  }
  return out;
}

// Frequency from the rising zero crossings of v[from, to).
inline double ZeroCrossingHz(const std::vector<float>& v, std::size_t from, std::size_t to,
                             std::int32_t rate) {
  double first = -1.0, last = -1.0;
  int count = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (v[i - 1] < 0.0f && v[i] >= 0.0f) {
      const double t = (i - 1) + v[i - 1] / (v[i - 1] - v[i]);  // interpolated
      if (first < 0) first = t;
      last = t;
      ++count;
    }
  }
  return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

inline double Rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double s = 0.0;
  for (std::size_t i = from; i < to; ++i) s += double{v[i]} * v[i];
  return std::sqrt(s / static_cast<double>(to - from));
}

inline double Db(double ratio) {
  return 20.0 * std::log10(ratio);
}

}  // namespace enginetest
