#pragma once
// The sound settings the decoder copies at every seek to build its sound
// chain and limiter, with the defaults and ranges the settings apply: a
// missing value takes its default; a noise level outside 0…1 becomes 0.8,
// a tone tilt beyond ±12 dB becomes 0, a tempo quality other than 0 or 1
// becomes 1.
//
// Plain data; the settings record fills it (Normalised applies the rules).

#include <cstdint>

struct SoundSettings {
  static constexpr double kDefaultNoiseLevel = 0.8;
  static constexpr double kMaxToneDb = 12.0;
  // Tempo qualities (the numbers SoundSpeed takes).
  static constexpr std::int32_t kTempoPlain = 0;    // the plain core
  static constexpr std::int32_t kTempoRefined = 1;  // the refined core, the default

  bool UseAGC = true;
  bool UseNoise = true;
  bool UseVADforAGC = true;
  double NoiseLevel = kDefaultNoiseLevel;  // 0…1
  bool UseTone = false;
  double ToneDB = 0.0;  // dB, −12…+12
  bool UseLimiter = true;
  // The core of the tempo change when the speed is not 1.0 (setting key
  // TempoQuality): 1 the refined one, 0 the plain one. Readers that do not
  // know the key keep the default.
  std::int32_t TempoQuality = kTempoRefined;

  // A copy with out-of-range values replaced by their defaults.
  SoundSettings Normalised() const;

  // Whether the chain needs a speech stage, and the stage's switches.
  bool WantsSpeech() const { return UseAGC || UseNoise; }
  bool SpeechNoiseReduction() const { return UseNoise || !UseAGC; }

  bool operator==(const SoundSettings&) const = default;
};
