#pragma once
// What the "meta" chunk of a recording carries.
//
// From 21.00 (required chunk) the payload is a tree; paths from the root:
//   META/AUDIO       attribute USECHNL (channel mask, required, non-zero),
//                    FMTNAME (text), FMTDATA (format record bytes, required,
//                    non-empty), LISTCHNL (optional list; per item CHNAME,
//                    CHDESC and, from 24.00, CHROLE)
//   META/VIDEO/LISTSTRM  optional list of stream descriptors (tree form of
//                    VideoStreamDesc)
//   META/PROP        optional application properties (AppProperties)
//   META/DOCKNOTA    required notes configuration; META/FIXNOTA optional.
//                    Both are only checked here and kept in the parsed tree
//                    for the notes configuration reader.
//   META/CRYPT       required protection values (ProtectionInfo)
//
// Below 21.00 the chunk is optional and older: the tree's element "mt"
// (required, under the root) holds WFMTNAME (format name) and the
// application properties; from 9.00 to 17.99 also twelve case-information
// texts (two sets of six); from 18.00 the payload may continue after the
// marker "##DKNOTA##" with the binary notes configuration, kept as bytes.
// Below 21.00 the format record and the channels come from "wfmt" and
// "chnl": here `audio` gets only its format name.
//
// ReadChunk follows the reporting convention: on failure it fills *err with
// its location tag (kind 255, code 0; inner readers' tags follow it) and
// returns false, or throws a COneErrInfo by value when err is null; the
// object is changed only on success. One thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KSFCore/container/ItemTree.h"
#include "KSFCore/container/KSFVersion.h"
#include "KSFCore/container/ProtectionInfo.h"
#include "KSFCore/formats/AudioFormatInfo.h"
#include "KSFCore/formats/VideoStreamDesc.h"
#include "KSFCore/metadata/AppProperties.h"

class COneErrInfo;

class MetaChunk {
 public:
  // Layout switches by version V = major * 100 + minor.
  static constexpr int kTreeVersion = KSFVersion::kTrees;
  static constexpr int kRoleVersion = KSFVersion::kRoles;
  static constexpr int kNotesMarkerVersion = KSFVersion::kNotesConfig;
  static constexpr int kLegacyCaseVersion =
      KSFVersion::kDocketNotes;  // up to kNotesMarkerVersion - 1
  static constexpr std::string_view kNotesMarker = "##DKNOTA##";

  // The case-information texts of "mt" (9.00 to 17.99), kept as they are for
  // the case-notes reader: the court set, then the interview set.
  struct LegacyCaseItems {
    static constexpr std::size_t kCount = 12;
    static constexpr std::array<const char*, kCount> kNames = {
        "TDOCKNO", "TJUDGE",   "TPLAINATT", "TPLAINMAN", "TDEFENATT", "TDEFENMAN",
        "TCASENO", "TOFFICER", "TSUBJECT",  "TOCCURRE",  "TINCIDAT",  "TLEGALREP"};
    std::array<std::string, kCount> texts;

    bool operator==(const LegacyCaseItems&) const = default;
  };

  // Writes the notes configuration into META (from 21.00); it must add
  // "DOCKNOTA" and may add "FIXNOTA". False stops the writer.
  using NotesWriter = std::function<bool(ItemTree& tree, ItemTree::Element meta)>;

  AudioFormatInfo audio;
  std::vector<VideoStreamDesc> streams;  // from 21.00
  AppProperties properties;
  ProtectionInfo protection;  // from 21.00
  // The bytes after "##DKNOTA##" (18.00 to 20.99), when more than one.
  std::vector<std::uint8_t> notesConfig;
  LegacyCaseItems legacyCase;  // 9.00 to 17.99

  MetaChunk() = default;
  MetaChunk(MetaChunk&&) noexcept = default;
  MetaChunk& operator=(MetaChunk&&) noexcept = default;

  // chunk/size: the whole chunk, envelope included. Fails for a chunk below
  // 21 bytes, a payload that does not parse, and any missing or invalid
  // required item listed above.
  bool ReadChunk(const std::uint8_t* chunk, std::size_t size, int version, COneErrInfo* err);

  // The parsed tree of a chunk read from 21.00 on (empty otherwise), and its
  // notes configuration elements (none when absent).
  const ItemTree& Tree() const { return tree_; }
  ItemTree::Element DockNota() const;
  ItemTree::Element FixNota() const;

  // The whole "meta" chunk for version V from the values above. From 21.00
  // `notes` writes the notes configuration; without it, or when it added
  // none, an empty "DOCKNOTA" element is written (the chunk requires one).
  // From 18.00 to 20.99 non-empty notesConfig follows the marker; the case
  // texts are written from 9.00 to 17.99 (the non-empty ones). None when
  // the tree refused an item.
  std::optional<std::vector<std::uint8_t>> BuildChunk(int version,
                                                      const NotesWriter& notes = {}) const;

 private:
  bool ReadTree(int version, COneErrInfo& rec);
  bool ReadLegacy(const std::uint8_t* payload, std::size_t size, int version, COneErrInfo& rec);
  bool BuildTree(ItemTree& tree, int version, const NotesWriter& notes) const;
  bool BuildLegacy(ItemTree& tree, int version) const;

  ItemTree tree_;
};
