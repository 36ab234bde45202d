#pragma once
// One conference log of the "prot" chunk, as the recording system wrote it
// during a remote conference: a text log (kind 2) or an event log (kind 3).
// Any other kind is kept as opaque bytes. The player does not show the
// logs; it keeps them and writes them back with the same content.
//
// Record bytes (L in all):
//   0   1   kind: 2 text log, 3 event log, anything else opaque
//   1   4   flags: bit 0 the body is enciphered, bit 1 the body is opaque
//   5   8   a 64-bit value kept with the record
//   13  L-13 body
// An enciphered body is deciphered with the field cipher under RecordKey
// (CipherKeys). From version 27.01 the body is an ItemTree XML text (utf-8
// declared); before, a NUL-terminated text that fills the body exactly and
// is the log's title. An opaque body is kept as stored (not deciphered) and
// the log's title reads "<unknown>".
//
// XML of a text log: root attribute bias (not written when 0xFFFF), text
// item RaRcd (title), one element per entry (written "RaEv"): tmu (64-bit
// time), cl (colour), tx (text).
// XML of an event log: root attribute bias, one element per event (written
// "brd"): ev (required), tm (64-bit, required), id, inf (text), and when tp
// (type) is present the detail nm (text), cls, stp (required), vi, srv,
// cli, stt (flags, required). A RaRcd title is read and written for either
// kind; no other root child is taken for an entry.
//
// Readers follow the reporting convention (kind 255, code 2 on failure, or
// kind 4, ENOMEM, when memory runs out; the record changes only on success). A plain value; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KSFCore/container/KSFVersion.h"

class COneErrInfo;

struct ConferenceLog {
  static constexpr std::uint8_t kTextLog = 2;
  static constexpr std::uint8_t kEventLog = 3;
  static constexpr std::uint32_t kFlagEnciphered = 1u << 0;
  static constexpr std::uint32_t kFlagOpaque = 1u << 1;
  static constexpr std::int32_t kNoBias = 0xFFFF;
  static constexpr std::size_t kHeaderBytes = 13;
  // From this version on the body is an XML text.
  static constexpr int kTreeVersion = KSFVersion::kConferenceLogTree;
  static constexpr const char* kUnknownTitle = "<unknown>";

  struct Entry {             // of a text log
    std::int64_t time = 0;   // tmu
    std::int32_t color = 0;  // cl
    std::string text;        // tx
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  struct Detail {
    std::int32_t type = 0;  // tp
    std::string name;       // nm
    std::int32_t cls = 0;
    std::int32_t stp = 0;
    bool vi = false, srv = false, cli = false, stt = false;
    friend bool operator==(const Detail&, const Detail&) = default;
  };
  struct Event {            // of an event log
    std::int32_t code = 0;  // ev
    std::int64_t time = 0;  // tm
    std::int32_t id = 0;
    std::string info;  // inf
    std::optional<Detail> detail;
    friend bool operator==(const Event&, const Event&) = default;
  };

  std::uint8_t kind = 0;
  std::uint32_t flags = 0;
  std::uint64_t value = 0;
  // Opaque kinds: the whole record; an opaque body: the body as stored.
  std::vector<std::uint8_t> raw;
  std::string title;
  std::int32_t bias = kNoBias;
  std::vector<Entry> entries;
  std::vector<Event> events;

  friend bool operator==(const ConferenceLog&, const ConferenceLog&) = default;

  // A kind this system does not read; it is kept byte for byte.
  bool OpaqueKind() const { return kind != kTextLog && kind != kEventLog; }
  // A known kind whose body is kept unread.
  bool OpaqueBody() const { return !OpaqueKind() && (flags & kFlagOpaque) != 0; }

  // Reads one record of `length` bytes of a file of version V.
  bool Read(const std::uint8_t* bytes, std::size_t length, int version, COneErrInfo* err);
  // The record bytes for version V. False (bytes empty) when the tree
  // refused an item.
  bool Write(int version, std::vector<std::uint8_t>& bytes, COneErrInfo* err) const;
};
