#pragma once
// What the play and render commands share on their command lines: the
// speed (0.3 to 3.0, kept in hundredths as the player's steps are), the
// sound options --agc, --noise LEVEL, --tone DB and --limiter, and the
// tempo core, --tempo-quality 0 (plain) or 1 (refined, the default).

#include <string>

#include "ArgumentReader.h"
#include "Engine/SoundSettings.h"

namespace sound_options {

inline constexpr double kMinSpeed = 0.3;
inline constexpr double kMaxSpeed = 3.0;

// Every stage off (voice detection for the AGC on, as the settings default).
SoundSettings NoProcessing();

// Speeds are kept in hundredths.
double Quantise(double speed);

// When the reader's current argument is one of the options above, takes
// it (and its value) and answers true; *why then says what is wrong with
// its value, or stays empty. False for any other argument.
bool Take(ArgumentReader& reader, double* speed, SoundSettings* sound, std::string* why);

}  // namespace sound_options
