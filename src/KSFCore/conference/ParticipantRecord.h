#pragma once
// One remote-conference participant as the recorder stored it in the "ptci"
// chunk: who it is, its audio channels and video streams, and the phases
// during which it was connected. The player reads it, uses it for playback
// and stream naming, and writes it back with the same items.
//
// One record is an ItemTree document (root "Root") with the element HD,
// by version V = major * 100 + minor:
//   attributes ac (audio channel mask; below 23.00 also the id), id (from
//   23.00, required), vf (video stream mask; below 23.00 a stream index,
//   kept here as its bit), bm (linked bookmark id), ty (type: when it is
//   missing nothing after id is read or written);
//   texts nm, fn, dn, rl (from 27.00), cn, cd, cr (from 24.00);
//   video stream information: bytes vb below 21.00 (binary vdeo form),
//   container ITEM from 21.00 (tree form);
//   children numbered from 0 until the first missing number:
//     ch%d (from 23.00; below, one channel entry is made from the HD
//       items): ac, vf (required), texts cn, cd, cr (from 24.00);
//     ph%d: bm (required), ps (64-bit samples, required), fp (64-bit data
//       offset, required), tp (required, 1 = begin of a phase); a begin
//       phase from 23.00 also ac, vf (required) and from 25.00, when vf is
//       not 0, an ITEM with the phase's stream information; below 23.00 a
//       begin phase takes the record's ac and vf;
//     fr%d (from 24.00): bm, ps, fp, tp, ac (required); when tp is 1 also
//       tl (flag, required), texts lg, tn;
//     vs%d (from 26.00): tp, fp; when tp is 1 vs (required);
//     bc%d (from 26.00): tp, fp; when tp is 1 ac and bt (required).
// From 23.00 a record of a known type needs at least one channel entry.
//
// Positions stay in stored samples here (so that a write gives back the
// recorder's values); the participant objects convert them to bytes of the
// decoded stream.
//
// Readers follow the reporting convention: on failure they fill *err (kind
// 255, code 2, the missing item in the ext; kind 4, ENOMEM, when memory
// runs out) and return false, or throw a COneErrInfo by value when err is
// null; the record changes only on success. A plain value; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KSFCore/container/KSFVersion.h"
#include "KSFCore/formats/VideoStreamDesc.h"

class COneErrInfo;

struct ParticipantRecord {
  // Layout switches.
  static constexpr int kTreeStreamVersion =
      KSFVersion::kTrees;  // ITEM in place of vb; utf-8 declaration
  static constexpr int kIdVersion =
      KSFVersion::kParticipantIds;  // id, ch%d, phase ac/vf, vf as a mask
  static constexpr int kRoleTextVersion = KSFVersion::kRoles;            // cr, fr%d
  static constexpr int kPhaseStreamVersion = KSFVersion::kPhaseStreams;  // ITEM of a begin phase
  static constexpr int kEntriesVersion = KSFVersion::kConferenceLogs;    // vs%d, bc%d
  static constexpr int kRoleVersion = KSFVersion::kParticipantRole;      // rl

  struct Channel {
    std::uint32_t audioMask = 0;  // ac
    std::uint32_t videoMask = 0;  // vf
    std::string name;             // cn
    std::string description;      // cd
    std::string role;             // cr
    friend bool operator==(const Channel&, const Channel&) = default;
  };
  struct Phase {
    std::uint32_t bookmarkId = 0;           // bm
    std::int64_t samples = 0;               // ps: position in samples as stored
    std::int64_t dataOffset = 0;            // fp
    std::int32_t type = 0;                  // tp: 1 = begin, anything else = end
    std::uint32_t audioMask = 0;            // ac of a begin phase
    std::uint32_t videoMask = 0;            // vf of a begin phase
    std::optional<VideoStreamDesc> stream;  // from 25.00, a begin phase with vf != 0
    bool Begin() const { return type == 1; }
    friend bool operator==(const Phase&, const Phase&) = default;
  };
  struct Fragment {
    std::uint32_t bookmarkId = 0;  // bm
    std::int64_t samples = 0;      // ps
    std::int64_t dataOffset = 0;   // fp
    std::int32_t type = 0;         // tp
    std::uint32_t audioMask = 0;   // ac
    bool tl = false;               // tp 1 only
    std::string lg;
    std::string tn;
    friend bool operator==(const Fragment&, const Fragment&) = default;
  };
  struct StreamEntry {  // vs%d
    std::int32_t type = 0;
    std::int64_t dataOffset = 0;
    std::int32_t stream = 0;  // tp 1 only
    friend bool operator==(const StreamEntry&, const StreamEntry&) = default;
  };
  struct BcEntry {  // bc%d
    std::int32_t type = 0;
    std::int64_t dataOffset = 0;
    std::uint32_t audioMask = 0;  // tp 1 only
    std::int32_t bt = 0;          // tp 1 only
    friend bool operator==(const BcEntry&, const BcEntry&) = default;
  };

  std::uint32_t id = 0;
  bool hasType = false;  // ty was stored: the items after id exist
  std::uint32_t type = 0;
  std::string name;                // nm
  std::string firstName;           // fn
  std::string displayName;         // dn
  std::string role;                // rl
  std::uint32_t audioMask = 0;     // ac of HD
  std::uint32_t videoMask = 0;     // vf of HD, as a mask
  std::uint32_t bookmarkId = 0;    // bm of HD
  std::string channelName;         // cn of HD
  std::string channelDescription;  // cd of HD
  std::string channelRole;         // cr of HD
  std::optional<VideoStreamDesc> stream;
  std::vector<Phase> phases;
  std::vector<Channel> channels;
  std::vector<Fragment> fragments;
  std::vector<StreamEntry> streamEntries;
  std::vector<BcEntry> bcEntries;

  friend bool operator==(const ParticipantRecord&, const ParticipantRecord&) = default;

  // Reads one record from its XML text (`length` bytes).
  bool Read(const void* text, std::size_t length, int version, COneErrInfo* err);
  // The XML text of the record for version V (windows-1252 declared below
  // 21.00). False (text empty) when the tree refused an item.
  bool Write(int version, std::string& text, COneErrInfo* err) const;

  // The name a stream takes after this participant: the display name, else
  // the first name, else the name.
  const std::string& ShownName() const;
};
