/*
 * Holds the chunk-kind table as constant data and answers lookups on it. Of indexes the table by
 * the enum's number, which a compile-time check ties to the row order. Find scans the rows for one
 * whose four letters match a directory entry. SaveOrder gathers the rows with a nonzero slot and
 * sorts them by slot, once, on first use. Rebuilt combines Find with the row's count of indexes
 * and its rebuilt versions.
 */
#include "KSFCore/container/ChunkRules.h"

#include <algorithm>
#include <array>
#include <utility>

#include "KSFCore/container/KSFVersion.h"

namespace {

using Kind = ChunkRules::Kind;
using Versions = ChunkRules::Versions;

// The defaults cover every version from 0 up to INT_MAX, so Holds is true for any v that is not
// negative and lies below INT_MAX.
constexpr Versions kAll{};
// An empty range: no v has both v >= 0 and v < 0, so Holds is false for every version.
constexpr Versions kNone{0, 0};
// From(v) holds v and every later version; Below(v) holds the versions from 0 up to v - 1.
constexpr Versions From(int v) { return {v, INT_MAX}; }
constexpr Versions Below(int v) { return {0, v}; }

// In read order. The tags go into the point of a failing reader.
// clang-format off
constexpr std::array<ChunkRules::Rule, 14> kTable = {{
  // kind       name    tag                idx  required                                      read                            rebuilt                            slot
  {Kind::kWfmt, "wfmt", "KCNTKINDWFMT001",  1, Below(KSFVersion::kTrees),                     kAll,                           kNone,                             0},
  {Kind::kChnl, "chnl", "KCNTKINDCHNL002",  1, Below(KSFVersion::kTrees),                     kAll,                           kNone,                             0},
  {Kind::kCrpt, "crpt", "KCNTKINDCRPT003",  1, {KSFVersion::kProtection, KSFVersion::kTrees}, kAll,                           kNone,                             0},
  {Kind::kMeta, "meta", "KCNTKINDMETA004",  1, From(KSFVersion::kTrees),                      kAll,                           kNone,                             0},
  {Kind::kInfo, "info", "KCNTKINDINFO005",  1, kNone,                                         kAll,                           kAll,                              1},
  {Kind::kMark, "mark", "KCNTKINDMARK006",  1, kNone,                                         kAll,                           kAll,                              2},
  {Kind::kBist, "bist", "KCNTKINDBIST007",  1, kNone,                                         From(KSFVersion::kEditHistory), From(KSFVersion::kEditHistory),    3},
  {Kind::kTabl, "tabl", "KCNTKINDTABL008",  1, kNone,                                         kAll,                           From(KSFVersion::kFrameIndex),     5},
  {Kind::kSign, "sign", "KCNTKINDSIGN009",  1, kNone,                                         kAll,                           From(KSFVersion::kSessions),       10},
  {Kind::kRinf, "rinf", "KCNTKINDRINF010",  1, kNone,                                         kAll,                           From(KSFVersion::kSessions),       6},
  {Kind::kVdeo, "vdeo", "KCNTKINDVDEO011", 32, kNone,                                         kAll,                           Below(KSFVersion::kVideoLayout),   4},
  {Kind::kPtci, "ptci", "KCNTKINDPTCI012",  1, kNone,                                         From(KSFVersion::kConference),  From(KSFVersion::kConference),     7},
  {Kind::kProt, "prot", "KCNTKINDPROT013",  1, kNone,                                         kAll,                           From(KSFVersion::kConferenceLogs), 8},
  {Kind::kStor, "stor", "KCNTKINDSTOR014",  1, kNone,                                         kAll,                           From(KSFVersion::kConferenceLogs), 9},
}};
// clang-format on

constexpr bool InEnumOrder() {
  // Checks at compile time that row i has kind i, so reordering the rows or the enum without the
  // other fails the build instead of making Of return the wrong row.
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].kind != static_cast<Kind>(i)) return false;
  }
  return true;
}
static_assert(InEnumOrder(), "Of() finds a kind's row by its number");

}  // namespace

std::span<const ChunkRules::Rule> ChunkRules::All() {
  return kTable;
}

// There is no range check: kind must be one of the enumerators, and the static_assert above makes
// row and kind agree.
const ChunkRules::Rule& ChunkRules::Of(Kind kind) {
  return kTable[static_cast<std::size_t>(kind)];
}

const ChunkRules::Rule* ChunkRules::Find(const DirEntry& entry) {
  // The scan follows table order and the first match wins; all fourteen names are distinct, so at
  // most one row can match.
  for (const Rule& r : kTable) {
    if (entry.IsKind(r.name)) return &r;
  }
  return nullptr;
}

std::span<const ChunkRules::Rule* const> ChunkRules::SaveOrder() {
  // A function-local static is built once, on the first call; the returned span points into it and
  // stays valid for the rest of the program.
  static const auto order = [] {
    std::array<const Rule*, kTable.size()> all{};
    std::size_t n = 0;
    for (const Rule& r : kTable) {
      // Only the four rows with slot 0 (wfmt, chnl, crpt, meta) are skipped, so n ends at 10 and
      // the entries past it stay null.
      if (r.saveSlot != 0) all[n++] = &r;
    }
    // Sorting by slot makes the save order differ from the read order: vdeo (slot 4) comes before
    // tabl (5), and sign (10) comes last, after stor (9).
    std::sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n),
              [](const Rule* a, const Rule* b) { return a->saveSlot < b->saveSlot; });
    return std::pair{all, n};
  }();
  return {order.first.data(), order.second};
}

bool ChunkRules::Rebuilt(const DirEntry& entry, int v) {
  const Rule* r = Find(entry);
  // Only the indexes the analysis reads can have been rebuilt from what it read.
  return r != nullptr && entry.index < r->indexes && r->rebuilt.Holds(v);
}
