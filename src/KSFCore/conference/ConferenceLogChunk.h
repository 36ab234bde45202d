#pragma once
// The "prot" chunk of a recording: the conference logs (ConferenceLog) the
// recording system wrote during a remote conference. Written from file
// version 26.00; read whenever present.
//
// Payload: a sequence of records, each a 32-bit length L followed by L
// bytes. A length that runs past the payload fails the chunk. Records of
// kinds other than 2 and 3 are kept and written back byte for byte.
//
// Readers follow the reporting convention: on failure they fill *err (kind
// 255, code 2, location tags outermost first) and return false, or throw a
// COneErrInfo by value when err is null; `logs` changes only on success.
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KSFCore/conference/ConferenceLog.h"

class COneErrInfo;

class ConferenceLogChunk {
 public:
  static constexpr const char* kKind = "prot";

  // Reads a whole "prot" chunk (envelope included) of a file of version V.
  static bool Read(const std::uint8_t* chunk, std::size_t size, int version,
                   std::vector<ConferenceLog>& logs, COneErrInfo* err);

  // The chunk for version V; left empty when there are no logs (the
  // directory entry is then to be removed). False, chunk empty, when a log
  // could not be written.
  static bool Write(const std::vector<ConferenceLog>& logs, int version,
                    std::vector<std::uint8_t>& chunk, COneErrInfo* err);
};
