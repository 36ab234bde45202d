#pragma once
// The play tags of a redaction: how playback treats a redaction area (its
// PlayMode) and its distortion parameters, stored inside the public note of
// the BeginRedaction marker:
//   "<play_play>" 1, "<play_skip>" 2 ("<play_omit>" reads as 2),
//   "<play_black>" 3 ("<play_empty>" reads as 3), "<play_dist>" 4,
//   then "<play_dist_prm" + DistortionParams::Text() + ">".
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "KSFCore/areas/DistortionParams.h"

enum class PlayMode : std::int32_t { Play = 1, Skip = 2, Black = 3, Distort = 4 };

class PlayTags {
 public:
  // The mode of a BeginRedaction whose note has no play tag.
  static constexpr std::int32_t kDefaultMode = 2;

  struct Parsed {
    std::string note;  // the free text
    std::int32_t playMode = kDefaultMode;
    DistortionParams params;
  };

  // Takes the tags out of a note: the first tag found, in the order play,
  // skip, omit, black, empty, dist, sets the mode and loses its first
  // occurrence; a "<play_dist_prm" followed by ">" gives the parameters (read
  // from the whole note) and is removed from "<" to ">"; then the spaces,
  // line feeds, carriage returns and tabs that end the note are removed, and
  // a leading "Begin Redaction" is dropped.
  static Parsed Parse(std::string_view note);

  // The note with the tags appended (after one space when the note is not
  // empty): the mode's tag (none outside 1..4), then the parameter tag.
  static std::string Append(std::string_view note, std::int32_t playMode,
                            const DistortionParams& params);
};
