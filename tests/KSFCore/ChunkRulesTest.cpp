// The table of chunk rules: properties a change to one row must keep, for
// every version the system opens.

#include <gtest/gtest.h>

#include <set>

#include "KSFCore/container/ChunkRules.h"
#include "KSFCore/container/KSFVersion.h"

namespace {

using Kind = ChunkRules::Kind;

TEST(ChunkRules, EveryVersionReadsBackWhatItsSaveWritesAndKeepsItsRequiredChunks) {
  for (int v = KSFVersion::kOldest; v <= KSFVersion::kNewest; ++v) {
    for (const ChunkRules::Rule& r : ChunkRules::All()) {
      // A chunk written anew but passed over at the next opening would lose
      // the edits it holds.
      EXPECT_TRUE(!r.rebuilt.Holds(v) || r.read.Holds(v)) << r.name << " at " << v;
      // Required chunks lie before the audio, which a save never rewrites.
      EXPECT_TRUE(!r.required.Holds(v) || (!r.rebuilt.Holds(v) && r.saveSlot == 0))
          << r.name << " at " << v;
    }
  }
}

TEST(ChunkRules, SaveOrderListsEachRebuiltKindOnceInSlotOrder) {
  std::set<int> slots;
  std::size_t written = 0;
  for (const ChunkRules::Rule& r : ChunkRules::All()) {
    EXPECT_EQ(&ChunkRules::Of(r.kind), &r);
    if (r.saveSlot == 0) {
      EXPECT_GE(r.rebuilt.from, r.rebuilt.until) << r.name << " is rebuilt but has no place";
      continue;
    }
    EXPECT_TRUE(slots.insert(r.saveSlot).second) << r.name << " shares its slot";
    ++written;
  }
  const auto order = ChunkRules::SaveOrder();
  ASSERT_EQ(order.size(), written);
  for (std::size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(order[i - 1]->saveSlot, order[i]->saveSlot);
  }
  // The edit history records what the case notes and bookmarks saved.
  const auto slotOf = [](Kind k) { return ChunkRules::Of(k).saveSlot; };
  EXPECT_LT(slotOf(Kind::kInfo), slotOf(Kind::kBist));
  EXPECT_LT(slotOf(Kind::kMark), slotOf(Kind::kBist));
}

TEST(ChunkRules, DirectoryEntriesFindTheirRowAndOnlyReadIndexesAreRebuilt) {
  EXPECT_EQ(ChunkRules::Find(DirEntry::Make("MARK", 0, 0, 0)), &ChunkRules::Of(Kind::kMark));
  EXPECT_EQ(ChunkRules::Find(DirEntry::Make("zzzz", 0, 0, 0)), nullptr);
  EXPECT_TRUE(ChunkRules::Rebuilt(DirEntry::Make("mark", 0, 0, 0), KSFVersion::kNewest));
  // An index the analysis never reads was not rebuilt from anything: its
  // chunk is carried over.
  EXPECT_FALSE(ChunkRules::Rebuilt(DirEntry::Make("mark", 1, 0, 0), KSFVersion::kNewest));
  EXPECT_TRUE(ChunkRules::Rebuilt(DirEntry::Make("vdeo", 31, 0, 0), KSFVersion::kVideoLayout - 1));
  EXPECT_FALSE(ChunkRules::Rebuilt(DirEntry::Make("vdeo", 32, 0, 0), KSFVersion::kVideoLayout - 1));
  EXPECT_FALSE(ChunkRules::Rebuilt(DirEntry::Make("zzzz", 0, 0, 0), KSFVersion::kNewest));
}

}  // namespace
