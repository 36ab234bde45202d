#include "SoundOptions.h"

#include <cmath>

namespace sound_options {

SoundSettings NoProcessing() {
  SoundSettings s;
  s.UseAGC = s.UseNoise = s.UseTone = s.UseLimiter = false;
  s.UseVADforAGC = true;
  return s;
}

double Quantise(double speed) {
  const double h = speed / 0.01;
  return std::trunc(h >= 0 ? h + 0.499999 : h - 0.499999) * 0.01;
}

bool Take(ArgumentReader& reader, double* speed, SoundSettings* sound, std::string* why) {
  why->clear();
  if (reader.IsWord()) return false;
  const std::string& a = reader.Current();
  if (a == "--speed") {
    if (reader.Number(speed, kMinSpeed, kMaxSpeed)) {
      *speed = Quantise(*speed);
    } else {
      *why = "--speed needs 0.3 … 3.0";
    }
  } else if (a == "--agc") {
    sound->UseAGC = true;
  } else if (a == "--noise") {
    if (!reader.Number(&sound->NoiseLevel, 0, 1)) *why = "--noise needs a level 0 … 1";
    sound->UseNoise = true;
  } else if (a == "--tone") {
    if (!reader.Number(&sound->ToneDB, -SoundSettings::kMaxToneDb, SoundSettings::kMaxToneDb)) {
      *why = "--tone needs dB within -12 … 12";
    }
    sound->UseTone = true;
  } else if (a == "--limiter") {
    sound->UseLimiter = true;
  } else if (a == "--tempo-quality") {
    std::string value;
    if (!reader.Value(&value) || (value != "0" && value != "1")) {
      *why = "--tempo-quality needs 0 or 1";
    } else {
      sound->TempoQuality =
          value == "0" ? SoundSettings::kTempoPlain : SoundSettings::kTempoRefined;
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace sound_options
