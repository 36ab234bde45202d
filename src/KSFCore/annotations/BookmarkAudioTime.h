#pragma once
// The audio time of a position: the wall-clock time at which the audio
// there was recorded, derived from the time markers (StartRecording, Resume,
// StopRecording, Pause, NoMotion, Motion), whose CRTIMELOC is the local
// time at which the recorder wrote them.
//
// A marker within trunc(0.00049 * B + 0.49) bytes of the position is a hit
// and gives its own time. Otherwise the latest-timed marker before the
// position (at equal time a begin marker) and the earliest-timed marker
// after it (at equal time an end marker) bracket it: before the first start
// or inside a pause there is no audio time (0); else the time runs on from
// the earlier marker, or back from the later one when the audio before the
// position had stopped.
//
// Pure functions; any thread.

#include <cstdint>
#include <vector>

#include "KSFCore/annotations/Bookmark.h"
#include "KSFCore/annotations/BookmarkKind.h"
#include "KSFCore/annotations/NoteRow.h"
#include "WinCommon/FileTime.h"

class BookmarkAudioTime {
 public:
  struct Marker {
    std::int64_t position = 0;  // bytes
    FileTime time = 0;          // CRTIMELOC
    BookmarkKind kind = BookmarkKind::StartRecording;
    std::uint32_t sequence = 0;
  };

  // Which hit stands when several markers lie at the position.
  enum class Rule {
    // For a bookmark with the given sequence number: a later hit replaces the
    // current one when its sequence number is not above the bookmark's and
    // not below that of the last hit that replaced.
    kBookmark,
    // As kBookmark, and the later hit must lie at another position than the
    // current one (audio times of a list as it is read from a file).
    kStoredList,
    // A bare position with a direction hint: -1 the earliest-timed hit, +1
    // the latest-timed, 0 the nearest at or before the position, else the
    // nearest after it (at one position: the later time at or before, the
    // earlier after).
    kBarePosition,
  };

  struct Query {
    double seconds = 0;  // the position, in seconds
    Rule rule = Rule::kBarePosition;
    std::uint32_t sequence = 0;  // the bookmark's own (kBookmark, kStoredList)
    int hint = 0;                // -1, 0, +1 (kBarePosition)
  };

  // The time markers of a list, in list order.
  static std::vector<Marker> MarkersOf(const std::vector<Bookmark>& records);
  static std::vector<Marker> MarkersOf(const std::vector<NoteRow>& rows);

  // The audio time at q.seconds, 0 when there is none. bytesPerSec is B of
  // the BookmarkFormat.
  static FileTime Compute(const std::vector<Marker>& markers, std::uint32_t bytesPerSec,
                          const Query& q);
};
