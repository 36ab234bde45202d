#include "Engine/SoundSettings.h"

#include <cmath>

SoundSettings SoundSettings::Normalised() const {
  SoundSettings s = *this;
  if (!(s.NoiseLevel >= 0.0 && s.NoiseLevel <= 1.0)) s.NoiseLevel = kDefaultNoiseLevel;
  if (!(std::fabs(s.ToneDB) <= kMaxToneDb)) s.ToneDB = 0.0;
  if (s.TempoQuality != kTempoPlain && s.TempoQuality != kTempoRefined) {
    s.TempoQuality = kTempoRefined;
  }
  return s;
}
