/*
 * Reads and writes the "prot" chunk entirely through the shared record_chunk routines. This file
 * supplies only the chunk's location tags and, for writing, the chunk kind and the buffer type
 * that each record is written into.
 */
#include "KSFCore/conference/ConferenceLogChunk.h"

#include <string>
#include <vector>

#include "KSFCore/container/RecordChunk.h"

namespace {

// These are the four location tags for this chunk's failing sites. ParticipantChunk passes the
// same four-tag layout with its own prefix.
constexpr record_chunk::Tags kTags = {"PROTCHUNKSZ0001", "PROTRECLENG0002", "PROTRECORDX0003",
                                      "PROTWRITEXX0004"};

}  // namespace

bool ConferenceLogChunk::Read(const std::uint8_t* chunk, std::size_t size, int version,
                              std::vector<ConferenceLog>& logs, COneErrInfo* err) {
  return record_chunk::Read(chunk, size, version, logs, err, kTags);
}

bool ConferenceLogChunk::Write(const std::vector<ConferenceLog>& logs, int version,
                               std::vector<std::uint8_t>& chunk, COneErrInfo* err) {
  // The template argument is the per-record buffer type. ConferenceLog::Write fills a byte vector,
  // while ParticipantRecord writes its XML into a std::string.
  return record_chunk::Write<std::vector<std::uint8_t>>(kKind, logs, version, chunk, err, kTags);
}
