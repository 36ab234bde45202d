#pragma once
// The sound settings the decoder copies at every seek to build its sound
// chain and limiter, with the defaults and ranges the settings apply: a
// missing value takes its default; a noise level outside 0…1 becomes 0.8,
// a tone tilt beyond ±12 dB becomes 0.
//
// Plain data; the settings record fills it (Normalised applies the rules).

struct SoundSettings {
  static constexpr double kDefaultNoiseLevel = 0.8;
  static constexpr double kMaxToneDb = 12.0;

  bool UseAGC = true;
  bool UseNoise = true;
  bool UseVADforAGC = true;
  double NoiseLevel = kDefaultNoiseLevel;  // 0…1
  bool UseTone = false;
  double ToneDB = 0.0;  // dB, −12…+12
  bool UseLimiter = true;

  // A copy with out-of-range values replaced by their defaults.
  SoundSettings Normalised() const;

  // Whether the chain needs a speech stage, and the stage's switches.
  bool WantsSpeech() const { return UseAGC || UseNoise; }
  bool SpeechNoiseReduction() const { return UseNoise || !UseAGC; }

  bool operator==(const SoundSettings&) const = default;
};
