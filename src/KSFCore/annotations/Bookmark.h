#pragma once
// One stored bookmark: a note placed by a user or a marker written by the
// recorder (the kind is the top four bits of the id). Field by field the
// record of the "mark" chunk; positions are in memory byte offsets into the
// decoded stream (BookmarkFormat converts them from and to sample indexes).
//
// A plain value; any thread.

#include <cstdint>
#include <string>

#include "KSFCore/annotations/BookmarkKind.h"
#include "KSFCore/annotations/CadParams.h"
#include "KSFCore/annotations/HeapValue.h"
#include "KSFCore/areas/DistortionParams.h"
#include "KSFCore/areas/PlayTags.h"
#include "WinCommon/FileTime.h"

struct Bookmark {
  // FLAGMARK bits.
  static constexpr std::uint32_t kFlagCad = 0x1;              // a Note with CadParams
  static constexpr std::uint32_t kFlagSealedAttach = 0x2;     // attachment sealed, not listed
  static constexpr std::uint32_t kFlagBeforeStartStop = 0x8;  // Note before start/stop at its place

  std::uint32_t idMark = 0;      // IDMARK: kind and sequence number
  std::int64_t posMark = 0;      // POSMARK: in memory the position in bytes
  std::int64_t fPosMark = 0;     // FPOSMARK: data offset (bytes from the data payload start)
  FileTime crTimeUtc = 0;        // CRTIMEUTC: creation, UTC stamp
  FileTime crTimeLoc = 0;        // CRTIMELOC: creation, local stamp
  FileTime audTime = 0;          // AUDTIME: wall-clock time of the audio here; 0 = unknown
  std::string publNote;          // PUBLNOTE (without play tags / CAD tag)
  std::string privNote;          // PRIVNOTE
  std::string speaker;           // SPEAKER
  std::int32_t color = -1;       // COLOR: 0x00BBGGRR, -1 = none
  std::uint32_t flagMark = 0;    // FLAGMARK
  std::uint32_t attachFlag = 0;  // ATTACHFLAG
  std::int64_t attachSize = 0;   // ATTACHSIZE, bytes
  std::string attachName;        // ATTACHNAME
  std::int32_t dockType = 0;     // DOCKTYPE of a DocketNote
  std::int32_t playMode = PlayTags::kDefaultMode;  // of a BeginRedaction
  HeapValue<DistortionParams> distortion;          // of a BeginRedaction
  CadParams cad;                                   // of a Note with kFlagCad (22.00 and later)
  bool positionUnknown = false;                    // the stored POSMARK was -1
  std::uint32_t positionMs = 0;                    // trunc(seconds * 1000 + 0.49)

  friend bool operator==(const Bookmark&, const Bookmark&) = default;

  BookmarkKind Kind() const { return bookmark_kind::KindOf(idMark); }
  std::uint32_t Sequence() const { return bookmark_kind::SequenceOf(idMark); }
};
