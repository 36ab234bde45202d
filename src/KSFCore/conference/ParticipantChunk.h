#pragma once
// The "ptci" chunk of a recording: one record per remote-conference
// participant (ParticipantRecord). Read from file version 20.00.
//
// Payload: a sequence of records, each a 32-bit length L followed by L
// bytes of the record's XML text. A payload shorter than 5 bytes holds no
// record; a length that runs past the payload fails the chunk.
//
// Readers follow the reporting convention: on failure they fill *err (kind
// 255, code 2, location tags of the failing sites, outermost first) and
// return false, or throw a COneErrInfo by value when err is null; `records`
// changes only on success. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KSFCore/conference/ParticipantRecord.h"
#include "KSFCore/container/KSFVersion.h"

class COneErrInfo;

class ParticipantChunk {
 public:
  static constexpr const char* kKind = "ptci";
  // Recordings store participants from this version on.
  static constexpr int kFirstVersion = KSFVersion::kConference;

  // Reads a whole "ptci" chunk (envelope included) of a file of version V.
  static bool Read(const std::uint8_t* chunk, std::size_t size, int version,
                   std::vector<ParticipantRecord>& records, COneErrInfo* err);

  // The chunk for version V; left empty when there are no records (the
  // directory entry is then to be removed). False, chunk empty, when a
  // record could not be written.
  static bool Write(const std::vector<ParticipantRecord>& records, int version,
                    std::vector<std::uint8_t>& chunk, COneErrInfo* err);
};
