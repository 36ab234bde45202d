#pragma once
// The fixed notes definition of a recording (the FIXNOTA element in META,
// from 21.00): a flag CIN and a list of fields, each a title and a default
// value. The player reads and keeps it; it shows none of it.
//
// Items: VJ (version, attribute, required when the reader is asked for it),
// LW (optional container holding the attribute CIN, then required), FNF
// (optional list; per element the texts TL and DF).
//
// Plain value type; one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KSFCore/container/ItemTree.h"

class COneErrInfo;

class FixNota {
 public:
  static constexpr const char* kElement = "FIXNOTA";

  struct Field {
    std::string title;         // TL
    std::string defaultValue;  // DF

    bool operator==(const Field&) const = default;
  };

  std::optional<std::int32_t> version;  // VJ
  std::optional<std::int32_t> cin;      // LW/CIN; LW is written only with a value
  std::vector<Field> fields;            // FNF

  bool operator==(const FixNota&) const = default;

  // Reads a FIXNOTA element into out. A missing element, a missing VJ when
  // requireVersion is set, or an LW without CIN fails (kind 255, code 2, the
  // item in the ext; thrown when err is null); out is then unchanged.
  static bool Read(const ItemTree& tree, ItemTree::Element fixNota, bool requireVersion,
                   FixNota& out, COneErrInfo* err);
  // Adds a FIXNOTA element under parent. False when the tree refused.
  bool Write(ItemTree& tree, ItemTree::Element parent) const;
};
