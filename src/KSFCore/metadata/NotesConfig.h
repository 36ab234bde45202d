#pragma once
// The notes configuration of a recording as its "meta" chunk carries it: the
// docket template configuration (DOCKNOTA) and the fixed notes definition
// (FIXNOTA). Where it comes from depends on the version V:
//   V >= 2100         META/DOCKNOTA (required, VJ required) and
//                     META/FIXNOTA (optional, VJ required);
//   1800 <= V < 2100  the configuration after "##DKNOTA##", when present;
//   900 <= V < 1800   the twelve case texts of "mt" (FromLegacyCase);
//   below             none.
// Read once when a recording is analysed; the player never changes it.
//
// Plain value type; one thread at a time.

#include <optional>
#include <vector>

#include "KSFCore/annotations/DockNota.h"
#include "KSFCore/annotations/FixNota.h"
#include "KSFCore/container/ItemTree.h"
#include "KSFCore/metadata/MetaChunk.h"

class COneErrInfo;

class NotesConfig {
 public:
  std::optional<DockNota::Config> dock;  // none: no template
  std::optional<FixNota> fix;            // none: no FIXNOTA element

  bool operator==(const NotesConfig&) const = default;

  // Takes the configuration of a "meta" chunk read for version V (see
  // above). A damaged DOCKNOTA or FIXNOTA (or an unparsable configuration
  // after the marker) fails with the inner tag after this class's one
  // (kind 255, code 2; thrown when err is null): the "meta" chunk counts as
  // damaged then. Unchanged on failure.
  bool Load(const MetaChunk& meta, int version, COneErrInfo* err);

  // Case texts of 9.00 to 17.99: when any of the court set (TDOCKNO ..
  // TDEFENMAN) is not empty, each non-empty one becomes a used field with
  // its index (0 to 5) and its text as default value, type 0; otherwise the
  // interview set (TCASENO .. TLEGALREP) the same way with type 1. The notes
  // entry "Notes" is defined in both cases. None when all twelve are empty.
  static std::optional<DockNota::Config> FromLegacyCase(const MetaChunk::LegacyCaseItems& items);

  // The docket template built from `dock` (not loaded without one).
  DockNota Template() const;

  // Writes DOCKNOTA (when there is a configuration) and FIXNOTA (when there
  // is one) under META; for MetaChunk::BuildChunk from 21.00.
  bool WriteMeta(ItemTree& tree, ItemTree::Element meta) const;
  // WriteMeta bound to a copy of this configuration.
  MetaChunk::NotesWriter Writer() const;
};
