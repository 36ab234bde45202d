#pragma once
// One remote-conference participant of an open recording: its stored
// record (kept for saving) and its activity areas, built from the record's
// phases when the participant is made.
//
// Owned by the recording file's participant list; read-only after
// construction, so any thread may read it.

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/annotations/BookmarkFormat.h"
#include "KSFCore/areas/ParticipantArea.h"
#include "KSFCore/conference/ParticipantRecord.h"

class Participant {
 public:
  // Phase positions (stored samples) become bytes of the decoded stream
  // through `fmt`.
  Participant(ParticipantRecord record, const BookmarkFormat& fmt);

  const ParticipantRecord& Record() const { return record_; }
  std::uint32_t Id() const { return record_.id; }
  std::uint32_t Type() const { return record_.type; }
  const std::vector<ParticipantArea>& Areas() const { return areas_; }

  // Begin phases paired with end phases by data offset (the pairing of seal
  // and redaction markers; empty areas are kept). Each area takes the
  // channels, streams and stream information of its begin phase and the
  // bookmark ids of its phases.
  static std::vector<ParticipantArea> BuildAreas(const ParticipantRecord& record,
                                                 const BookmarkFormat& fmt);

 private:
  ParticipantRecord record_;
  std::vector<ParticipantArea> areas_;
};
