/*
 * Holds the participant objects built from the stored records and derives two things from them: a
 * channel mask to combine with the recording's own, and the list of video streams the participants
 * name. Build replaces the list wholesale, and Records copies each stored record back out for
 * saving, so the built areas never feed into a save.
 */
#include "KSFCore/conference/ParticipantList.h"

#include <algorithm>
#include <bit>
#include <map>
#include <set>
#include <utility>

#include "WinCommon/CSTLHelper.h"

// The new list is built in a local vector and moved in only at the end. If a Participant
// constructor throws, the previous list stays in place.
void ParticipantList::Build(std::vector<ParticipantRecord> records, const BookmarkFormat& fmt) {
  std::vector<Participant> built;
  built.reserve(records.size());
  for (ParticipantRecord& r : records) built.emplace_back(std::move(r), fmt);
  participants_ = std::move(built);
}

std::vector<ParticipantRecord> ParticipantList::Records() const {
  std::vector<ParticipantRecord> records;
  records.reserve(participants_.size());
  for (const Participant& p : participants_) records.push_back(p.Record());
  return records;
}

std::uint32_t ParticipantList::ChannelMask() const {
  std::uint32_t mask = 0;
  for (const Participant& p : participants_) {
    // Only channel entries count here, not the record's own audioMask. For example, channels with
    // masks 0x3 and 0x4 give 0x7.
    for (const ParticipantRecord::Channel& c : p.Record().channels) mask |= c.audioMask;
  }
  return mask;
}

std::string ParticipantList::ChannelMaskLogLine(std::uint32_t mask) {
  return FormatStr("Ptc channel mask = 0x%08x", mask);
}

std::vector<ParticipantList::NamedStream> ParticipantList::NamedStreams() const {
  struct Naming {
    NamedStream stream;
    bool created = false;
    std::set<std::size_t> namers;  // participants that name the stream
  };
  // A std::map keyed by stream number makes the result come out in ascending order.
  std::map<std::uint32_t, Naming> byNumber;
  for (std::size_t pi = 0; pi < participants_.size(); ++pi) {
    const ParticipantRecord& rec = participants_[pi].Record();
    // Begin-phase video masks come first and channel masks after them, so stream creation follows
    // that order within a participant.
    std::vector<std::uint32_t> masks;
    for (const ParticipantRecord::Phase& ph : rec.phases) {
      if (ph.Begin()) masks.push_back(ph.videoMask);
    }
    for (const ParticipantRecord::Channel& c : rec.channels) masks.push_back(c.videoMask);

    std::set<std::uint32_t> seen;
    for (const std::uint32_t mask : masks) {
      // A mask repeated within one participant is skipped, so it counts once. For example, mask
      // 0x0C has two trailing zeros and names stream 2; 0x04 names stream 2 as well.
      if (mask == 0 || !seen.insert(mask).second) continue;
      const auto number = static_cast<std::uint32_t>(std::countr_zero(mask));
      Naming& n = byNumber[number];
      n.stream.number = number;
      n.namers.insert(pi);
      // Only the first namer that carries stream information creates the stream. Later namers only
      // join `namers`, which decides whether the stream is shared.
      if (!n.created && rec.stream) {
        n.stream.desc = *rec.stream;
        if (n.stream.desc.sourceName.empty()) n.stream.desc.sourceName = rec.ShownName();
        n.created = true;
      }
    }
  }
  std::vector<NamedStream> streams;
  for (auto& [number, n] : byNumber) {
    // Streams named only by participants without stream information are dropped.
    if (!n.created) continue;
    n.stream.shared = n.namers.size() > 1;
    if (n.stream.shared) {
      // The name is one-based: stream number 2, named by two participants, becomes "Remote
      // Conference 3".
      n.stream.desc.sourceName = FormatStr("Remote Conference %u", number + 1);
    }
    streams.push_back(std::move(n.stream));
  }
  return streams;
}
