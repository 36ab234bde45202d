#pragma once
// What the timeline strip draws over the envelope, taken from the
// recording's annotations: the listed bookmarks and markers as ticks (their
// colours and notes), the seal areas and the redaction areas with their
// play modes, and the rule for seeking by a click: refused inside a seal
// area exactly as adding a bookmark there is.
//
// Units: seconds. Made on the main thread from the recording (again after
// every annotation change); then a plain value.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KSFCore/areas/PlayTags.h"
#include "document/ui/TimelineGeometry.h"

class KSFFile;
class PlaybackPlan;

class TimelineMarks {
 public:
  struct Tick {
    std::uint32_t id = 0;
    double seconds = 0;
    std::int32_t color = -1;  // 0x00BBGGRR, -1: none
    std::string text;         // the note as the bookmark list shows it
  };
  struct Redaction {
    TimelineGeometry::Stretch stretch;
    PlayMode mode = PlayMode::Skip;
  };

  TimelineMarks() = default;
  // The marks of an open recording (annotations as they are now).
  static TimelineMarks From(const KSFFile& file);

  const std::vector<Tick>& Ticks() const { return ticks_; }
  // The ticks' times, for TimelineGeometry::TickAt.
  const std::vector<double>& TickSeconds() const { return tickSeconds_; }
  const std::vector<TimelineGeometry::Stretch>& Seals() const { return seals_; }
  const std::vector<Redaction>& Redactions() const { return redactions_; }

  // Whether a click at `seconds` may seek there: not inside a seal area
  // (the rule that refuses a bookmark there).
  bool SeekRefused(double seconds) const;

 private:
  std::vector<Tick> ticks_;
  std::vector<double> tickSeconds_;
  std::vector<TimelineGeometry::Stretch> seals_;
  std::vector<Redaction> redactions_;
  std::shared_ptr<const PlaybackPlan> plan_;
};
