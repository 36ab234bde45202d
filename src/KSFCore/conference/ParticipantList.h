#pragma once
// The remote-conference participants of one open recording (from the
// "ptci" chunk): the participant objects with their activity areas, the
// channels they add to the playable mask, and the video streams they name.
//
// The recording file builds it once after reading "ptci" (and on every
// reload of the records) and hands Records() to the chunk writer when it
// saves. Lookups during playback go through PlaybackPlan, which takes a
// copy of the areas. Owned by the recording file object; Build on one
// thread, the const members from any thread once built.

#include <cstdint>
#include <string>
#include <vector>

#include "KSFCore/annotations/BookmarkFormat.h"
#include "KSFCore/conference/Participant.h"
#include "KSFCore/conference/ParticipantRecord.h"
#include "KSFCore/formats/VideoStreamDesc.h"

class ParticipantList {
 public:
  // A video stream that the participants name.
  struct NamedStream {
    std::uint32_t number = 0;  // the stream index (lowest set bit of the mask)
    VideoStreamDesc desc;      // a copy of the creating participant's information
    bool shared = false;       // named by more than one participant
  };

  // One participant object per record, in stored order.
  void Build(std::vector<ParticipantRecord> records, const BookmarkFormat& fmt);
  void Clear() { participants_.clear(); }
  bool Empty() const { return participants_.empty(); }

  const std::vector<Participant>& Participants() const { return participants_; }
  // The records to save, in stored order.
  std::vector<ParticipantRecord> Records() const;

  // Every channel of every channel entry of every participant (bitwise or):
  // the recording's playable channel mask is its own mask or this one.
  // Channels keep their numbers.
  std::uint32_t ChannelMask() const;
  // The log line that reports ChannelMask: "Ptc channel mask = 0x%08x".
  static std::string ChannelMaskLogLine(std::uint32_t mask);

  // The streams the participants create, by ascending number. For each
  // participant in order, each begin phase and then each channel entry
  // whose video mask is not 0 and not yet seen for that participant names
  // the stream of the mask's lowest set bit. The first participant that
  // names a stream and carries stream information (its record's) creates
  // it with a copy of that information, named after the participant
  // (display name, else first name, else name) when the information has no
  // name. A stream named by more than one participant is shared and named
  // "Remote Conference %d" with its 1-based number. Streams that no
  // participant with information names are not listed.
  std::vector<NamedStream> NamedStreams() const;

 private:
  std::vector<Participant> participants_;
};
