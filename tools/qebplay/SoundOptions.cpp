#include "SoundOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sound_options {

SoundSettings NoProcessing() {
  SoundSettings s;
  s.UseAGC = s.UseNoise = s.UseTone = s.UseLimiter = false;
  s.UseVADforAGC = true;
  return s;
}

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

double Quantise(double speed) {
  const double h = speed / 0.01;
  return std::trunc(h >= 0 ? h + 0.499999 : h - 0.499999) * 0.01;
}

bool Take(const std::vector<std::string>& args, std::size_t* i, double* speed,
          SoundSettings* sound, std::string* why) {
  const std::string& a = args[*i];
  auto number = [&](double* v, double lo, double hi) {
    if (*i + 1 >= args.size()) return false;
    return ParseNumber(args[++*i], v) && *v >= lo && *v <= hi;
  };
  why->clear();
  if (a == "--speed") {
    if (number(speed, kMinSpeed, kMaxSpeed)) {
      *speed = Quantise(*speed);
    } else {
      *why = "--speed needs 0.3 … 3.0";
    }
  } else if (a == "--agc") {
    sound->UseAGC = true;
  } else if (a == "--noise") {
    if (!number(&sound->NoiseLevel, 0, 1)) *why = "--noise needs a level 0 … 1";
    sound->UseNoise = true;
  } else if (a == "--tone") {
    if (!number(&sound->ToneDB, -SoundSettings::kMaxToneDb, SoundSettings::kMaxToneDb)) {
      *why = "--tone needs dB within -12 … 12";
    }
    sound->UseTone = true;
  } else if (a == "--limiter") {
    sound->UseLimiter = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace sound_options
