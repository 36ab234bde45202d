/*
 * Reads and writes the "ptci" chunk through the shared record_chunk routines. It gives them this
 * chunk's location tags, a minimum payload size, and a text buffer for each record's XML.
 */
#include "KSFCore/conference/ParticipantChunk.h"

#include <string>
#include <vector>

#include "KSFCore/container/RecordChunk.h"

namespace {

constexpr record_chunk::Tags kTags = {"PTCICHUNKSZ0001", "PTCIRECLENG0002", "PTCIRECORDX0003",
                                      "PTCIWRITEXX0004"};

// Shorter payloads hold no record.
constexpr std::size_t kMinRecordPayload = 5;

}  // namespace

bool ParticipantChunk::Read(const std::uint8_t* chunk, std::size_t size, int version,
                            std::vector<ParticipantRecord>& records, COneErrInfo* err) {
  // With kMinRecordPayload at 5, a payload of 0 to 4 bytes yields no record at all.
  return record_chunk::Read(chunk, size, version, records, err, kTags, kMinRecordPayload);
}

bool ParticipantChunk::Write(const std::vector<ParticipantRecord>& records, int version,
                             std::vector<std::uint8_t>& chunk, COneErrInfo* err) {
  // The buffer type is std::string because ParticipantRecord::Write produces its XML as text
  // rather than bytes.
  return record_chunk::Write<std::string>(kKind, records, version, chunk, err, kTags);
}
