// Arrays of self-described records: the element block's layout, its growth
// and the shifting of elements on insertion and removal.

#include <gtest/gtest.h>

#include <string>

#include "search/CAutoDescrStru.h"

namespace {

// The declaration is built once, on first call, and the returned reference stays valid for every
// later use. Lists() uses it as the element type of its "Pairs" array.
const AdsDecl& Pair() {
  static const AdsDecl decl = AdsDecl("Pair").Text("K").Double("V");
  return decl;
}

// The int field "After" follows both arrays so the tests can check where a field lands once the
// Pair template has been placed inline before it.
const AdsDecl& Lists() {
  static const AdsDecl decl =
      AdsDecl("Lists").Array("Nums", kAdsInt).Array("Pairs", Pair()).Int("After");
  return decl;
}

TEST(AdsArray, DeclaredLayoutPutsTemplateInline) {
  CAutoDescrStru rec(Lists());
  const auto items = rec.Record().Items();
  ASSERT_EQ(items.size(), 9u);  // header, Nums, Pairs, [Pair header, K, V, end], After, end
  // The header's count covers the whole flat list, including the header itself and the final end
  // item: 1 + 2 + 4 + 1 + 1 = 9.
  EXPECT_EQ(items[0].m_dwAdsiItems, 9u);
  EXPECT_EQ(items[2].m_btAdsiType, kAdsArray);
  EXPECT_EQ(items[2].m_btAdsiItemType, kAdsRecord);
  EXPECT_EQ(items[3].m_btAdsiType, kAdsRecord);
  EXPECT_TRUE(items[3].m_btAdsiFlags & kAdsNested);
  // The inline template counts its own header, K, V and end item, so 4.
  EXPECT_EQ(items[3].m_dwAdsiItems, 4u);
  EXPECT_EQ(items[6].m_btAdsiType, kAdsEnd);
  EXPECT_STREQ(items[7].m_tszAdsiName, "After");
  // Fields() gives only top-level field indices. The template items 3 to 6 are skipped, which puts
  // After at 7 rather than 3.
  EXPECT_EQ(rec.Record().Fields(), (std::vector<std::size_t>{1, 2, 7}));
}

TEST(AdsArray, ElementBlockHasHeaderCountAndGrowsInSteps) {
  CAutoDescrStru rec(Lists());
  const AdsArrayRef nums = rec.Record().Array("Nums");
  nums.SetCount(3);
  const CAutoDescrStruItem& array = rec.Field("Nums");
  // The three int elements sit between a leading record header and a trailing end item: 3 + 2 = 5.
  ASSERT_EQ(array.m_pAdsiDynArray.size(), 5u);
  EXPECT_EQ(array.m_pAdsiDynArray.front().m_btAdsiType, kAdsRecord);
  EXPECT_EQ(array.m_pAdsiDynArray.front().m_dwAdsiItems, 5u);
  EXPECT_EQ(array.m_pAdsiDynArray.back().m_btAdsiType, kAdsEnd);
  // Each element item carries the array's name, not an index.
  EXPECT_STREQ(array.m_pAdsiDynArray[1].m_tszAdsiName, "Nums");
  EXPECT_EQ(array.m_dwAdsiArrayAllocSize, 64u);  // (5 + 65) rounded down to 64
  nums.SetCount(62);                             // 64 items still fit
  EXPECT_EQ(array.m_dwAdsiArrayAllocSize, 64u);
  nums.SetCount(63);  // 65 items: (65 + 65) -> 128
  EXPECT_EQ(array.m_dwAdsiArrayAllocSize, 128u);
  // The vector is sized to the allocation step, so capacity is at least the allocated item count.
  EXPECT_GE(array.m_pAdsiDynArray.capacity(), 128u);

  const AdsArrayRef pairs = rec.Record().Array("Pairs");
  pairs.SetCount(2);
  const CAutoDescrStruItem& block = rec.Field("Pairs");
  // Every record element brings its own header, K, V and end item (4 each). The block adds one
  // header and one end: 2 * 4 + 2 = 10.
  EXPECT_EQ(block.m_pAdsiDynArray.front().m_dwAdsiItems, 2u * 4u + 2u);
  EXPECT_EQ(pairs.RecordAt(1).Items().front().m_dwAdsiItems, 4u);
}

// Growing keeps the values already set. Shrinking drops elements from the end. Zero removes the
// block entirely.
TEST(AdsArray, SetCountKeepsElementsAndZeroClears) {
  CAutoDescrStru rec(Lists());
  const AdsArrayRef pairs = rec.Record().Array("Pairs");
  pairs.SetCount(2);
  pairs.RecordAt(0).Field("K").SetText("a");
  pairs.RecordAt(1).Field("V").SetDouble(2);
  pairs.SetCount(4);
  // Elements 2 and 3 were added empty, and trailing empty elements are not written.
  EXPECT_EQ(rec.ToText(false), "(Pairs=((K=a),(V=2)))");
  pairs.SetCount(1);
  EXPECT_EQ(rec.ToText(false), "(Pairs=((K=a)))");
  pairs.SetCount(0);
  // With a count of zero the field has no value at all, so the record prints as "()".
  EXPECT_FALSE(rec.Field("Pairs").HasValue());
  EXPECT_TRUE(rec.Field("Pairs").m_pAdsiDynArray.empty());
  EXPECT_EQ(rec.ToText(false), "()");
}

// Insert(i) opens an empty element at i and moves later ones up. Remove(i) moves them back down.
TEST(AdsArray, InsertAndRemoveShiftElements) {
  CAutoDescrStru rec(Lists());
  const AdsArrayRef nums = rec.Record().Array("Nums");
  for (int v : {1, 2, 3}) {
    nums.Insert(nums.Count());
    nums.At(nums.Count() - 1).SetInt(v);
  }
  nums.Insert(0);
  nums.At(0).SetInt(0);
  nums.Insert(2);
  // The element opened by Insert(2) has no value, so it shows as nothing between two commas.
  EXPECT_EQ(rec.ToText(false), "(Nums=(0,1,,2,3))");
  nums.Remove(2);
  nums.Remove(0);
  EXPECT_EQ(rec.ToText(false), "(Nums=(1,2,3))");
  // After the removals the block is back to three elements plus header and end: 5.
  EXPECT_EQ(rec.Field("Nums").m_pAdsiDynArray.front().m_dwAdsiItems, 5u);
  // Remove accepts 0 to Count()-1. Insert also accepts Count(), which appends, so with three
  // elements 4 is out of range.
  EXPECT_THROW(nums.Remove(3), std::out_of_range);
  EXPECT_THROW(nums.Insert(4), std::out_of_range);

  const AdsArrayRef pairs = rec.Record().Array("Pairs");
  pairs.Insert(0);
  pairs.RecordAt(0).Field("K").SetText("b");
  pairs.Insert(0);
  pairs.RecordAt(0).Field("K").SetText("a");
  EXPECT_EQ(rec.ToText(false), "(Nums=(1,2,3),Pairs=((K=a),(K=b)))");
  pairs.Remove(0);
  pairs.Remove(0);
  // Removing the last element leaves the array field without a value, the same as SetCount(0).
  EXPECT_FALSE(rec.Record().HasValue("Pairs"));
}

TEST(AdsArray, CopiesAreDeep) {
  CAutoDescrStru rec(Lists());
  rec.Record().Array("Pairs").SetCount(1);
  rec.Record().Array("Pairs").RecordAt(0).Field("K").SetText("one");
  // The copy owns its own element blocks, so changing its element leaves the original's text as it
  // was.
  CAutoDescrStru copy = rec;
  copy.Record().Array("Pairs").RecordAt(0).Field("K").SetText("two");
  EXPECT_EQ(rec.ToText(false), "(Pairs=((K=one)))");
  EXPECT_EQ(copy.ToText(false), "(Pairs=((K=two)))");
}

// Using an accessor that does not fit the field's declared kind throws logic_error. So do a
// duplicate field name and a name with a blank. An unknown field name throws out_of_range.
TEST(AdsArray, WrongUseIsAProgrammingError) {
  CAutoDescrStru rec(Lists());
  EXPECT_THROW(rec.Record().Array("Nums").RecordAt(0), std::logic_error);
  EXPECT_THROW(rec.Record().Array("Pairs").At(0), std::logic_error);
  EXPECT_THROW(rec.Record().Array("After"), std::logic_error);
  EXPECT_THROW(rec.Field("Missing"), std::out_of_range);
  EXPECT_THROW(rec.Field("After").SetText("x"), std::logic_error);
  EXPECT_THROW(AdsDecl("Twice").Int("A").Text("A"), std::logic_error);
  EXPECT_THROW(AdsDecl("Bad").Int("a b"), std::logic_error);
}

}  // namespace
