/*
 * Reads the command-line options that the play and render commands share. A caller hands each
 * argument to Take, which recognises an option, reads its value through the reader and writes it
 * into the speed or the SoundSettings it is given. NoProcessing gives the settings that those
 * options then switch on.
 */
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
  // Rounds to the nearest hundredth: 1.236 gives h 123.6, trunc(124.099999) is 124, and the result
  // is 1.24.
  const double h = speed / 0.01;
  return std::trunc(h >= 0 ? h + 0.499999 : h - 0.499999) * 0.01;
}

bool Take(ArgumentReader& reader, double* speed, SoundSettings* sound, std::string* why) {
  why->clear();
  // A plain word is not an option, so it is left for the caller.
  if (reader.IsWord()) return false;
  const std::string& a = reader.Current();
  if (a == "--speed") {
    if (reader.Number(speed, kMinSpeed, kMaxSpeed, "a speed from 0.3 to 3.0", why)) {
      *speed = Quantise(*speed);
    }
  } else if (a == "--agc") {
    sound->UseAGC = true;
  } else if (a == "--noise") {
    reader.Number(&sound->NoiseLevel, 0, 1, "a noise reduction level from 0 to 1", why);
    sound->UseNoise = true;
  } else if (a == "--tone") {
    reader.Number(&sound->ToneDB, -SoundSettings::kMaxToneDb, SoundSettings::kMaxToneDb,
                  "a tone in dB from -12 to 12", why);
    sound->UseTone = true;
  } else if (a == "--limiter") {
    sound->UseLimiter = true;
  } else if (a == "--tempo-quality") {
    constexpr const char* kQualities = "0 (the plain tempo core) or 1 (the refined one)";
    std::string value;
    if (!reader.Value(&value)) {
      *why = MissingValue(a, kQualities);
    } else if (value != "0" && value != "1") {
      *why = WrongValue(a, value, kQualities);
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
