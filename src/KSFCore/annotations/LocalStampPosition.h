#pragma once
// Where a local time stamp lies in a recording: the inverse of the audio
// time of a position. The time markers of the notes model (StartRecording,
// Resume, StopRecording, Pause, NoMotion, Motion, each with its own
// CRTIMELOC) tie positions to wall-clock times; the stamp is placed
// between the latest marker before it and the earliest marker after it.
//
// Stamps are compared in whole seconds; the distance from a marker is taken
// in seconds with fractions and turned into bytes at the format's B bytes
// per second. A stamp between an end marker (stop, pause, no motion) and
// the next begin marker, before the first start or after the last stop
// falls into a gap: it has no position of its own, and the answer names
// the markers around the gap.
//
// Pure function of the model; the main thread (the model's thread).

#include <cstdint>
#include <optional>

#include "KSFCore/annotations/BookmarkKind.h"
#include "KSFCore/annotations/NotesModel.h"
#include "WinCommon/FileTime.h"

class LocalStampPosition {
 public:
  // A time marker, or the recording's start or end standing in for one.
  struct Marker {
    std::int64_t position = 0;  // bytes
    FileTime time = 0;          // local stamp
    BookmarkKind kind = BookmarkKind::StartRecording;
    friend bool operator==(const Marker&, const Marker&) = default;
  };

  enum class Outcome {
    kNone,      // no time marker gives a hint
    kPosition,  // position and time are set
    kGap,       // earlier and later name the gap's markers, as far as they exist
  };

  struct Result {
    Outcome outcome = Outcome::kNone;
    std::int64_t position = 0;  // kPosition: bytes
    FileTime time = 0;          // kPosition: the audio time there, else the stamp itself
    std::optional<Marker> earlier;
    std::optional<Marker> later;
  };

  // The place of `stamp` in the recording of `model`, whose audio ends at
  // `end` bytes when known.
  //
  // 1. Time markers of known position, in model order: one whose time
  //    equals the stamp answers at once. Of those before the stamp the
  //    latest is kept (a later-listed begin marker replaces one of equal
  //    time); of those after it the earliest (a later-listed end marker
  //    replaces one of equal time). None on either side: kNone.
  // 2. No earlier marker: the start (position 0, its audio time with hint
  //    +1, as a StartRecording) becomes the later marker when the stamp
  //    lies before it, else the earlier one. No later marker and an end
  //    known: the end (its audio time with hint -1, as a StopRecording)
  //    becomes the earlier marker when it lies before the stamp, else the
  //    later one.
  // 3. A gap: no earlier marker and a begin marker later; no later marker
  //    and an end marker earlier; an end marker earlier and a begin marker
  //    later; or a NoMotion or Pause earlier and a StopRecording at the
  //    same position later.
  // 4. Otherwise the position counts back from the later marker (no
  //    earlier marker, or an earlier one that is no begin marker before an
  //    end marker; 0 when that reaches past the start) or on from the
  //    earlier one (at most the end), rounded up to a multiple of the
  //    format's extra-bytes size when that is 2 or more. Its time is the
  //    audio time there (hint -1 counting back, +1 counting on), or the
  //    stamp when there is none.
  static Result Find(const NotesModel& model, FileTime stamp, std::optional<std::int64_t> end);
};
