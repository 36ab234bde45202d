/*
 * Builds a participant's activity areas once, in the constructor. Each stored phase becomes an
 * AreaBuilder candidate, AreaBuilder::Pair matches begin and end candidates, and each pair is
 * mapped back to its phases to take their bookmark ids, masks and stream information.
 */
#include "KSFCore/conference/Participant.h"

#include <utility>

#include "KSFCore/areas/AreaBuilder.h"

// record_ is declared before areas_, so it has already been moved in when BuildAreas reads it.
// Reading the parameter `record` here instead would read a moved-from value.
Participant::Participant(ParticipantRecord record, const BookmarkFormat& fmt)
    : record_(std::move(record)), areas_(BuildAreas(record_, fmt)) {}

std::vector<ParticipantArea> Participant::BuildAreas(const ParticipantRecord& record,
                                                     const BookmarkFormat& fmt) {
  // Candidates carry the phase's index + 1 as their id, so that each area
  // finds its phases again (bookmark ids of phases need not be unique).
  std::vector<AreaBuilder::Candidate> candidates;
  candidates.reserve(record.phases.size());
  for (std::size_t i = 0; i < record.phases.size(); ++i) {
    const ParticipantRecord::Phase& p = record.phases[i];
    AreaBuilder::Candidate c;
    c.dataOffset = p.dataOffset;
    c.position = fmt.PositionFromSamples(p.samples);
    // Phase 0 gets id 1 and phase 4 gets id 5, so id 0 stays free. Below, an endId of 0 is taken
    // to mean the area has no end phase.
    c.id = static_cast<std::uint32_t>(i + 1);
    c.timeMs = AreaBuilder::TimeMs(c.position, fmt);
    c.begin = p.Begin();
    candidates.push_back(c);
  }
  std::vector<ParticipantArea> areas;
  for (const SealArea& paired : AreaBuilder::Pair(candidates, false)) {
    const ParticipantRecord::Phase& begin = record.phases[paired.beginId - 1];
    ParticipantArea a;
    a.beginOffset = paired.beginOffset;
    a.beginPosition = paired.beginPosition;
    a.beginId = begin.bookmarkId;
    a.beginTime = paired.beginTime;
    // Without an end phase, the end fields keep ParticipantArea's defaults.
    if (paired.endId != 0) {
      a.endOffset = paired.endOffset;
      a.endPosition = paired.endPosition;
      a.endId = record.phases[paired.endId - 1].bookmarkId;
      a.endTime = paired.endTime;
    }
    // Masks and stream come from the begin phase only; the end phase contributes just its offset,
    // position, time and bookmark id.
    a.audioMask = begin.audioMask;
    a.videoMask = begin.videoMask;
    a.stream = begin.stream;
    areas.push_back(std::move(a));
  }
  return areas;
}
