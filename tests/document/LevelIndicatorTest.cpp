/*
 * Checks a level bar that splits its frame into sections and reads time from a clock the fixture
 * controls: how many sections a level lights, how the peak section is held and then faded, how a
 * resize fits whole sections, and how colours run from green to red along the bar.
 */
#include <gtest/gtest.h>

#include "document/ui/LevelIndicator.h"

namespace {

// A horizontal bordered bar of 50 sections (2 px each, 1 px between) with a
// clock the test moves.
class LevelBar : public ::testing::Test {
 protected:
  // The clock lambda reads now, so each test moves time by assigning it before UpdateLevel; the
  // 151 px width is 50 × 3 − 1 = 149 plus 2 px of border.
  LevelBar() : bar(151, 10, [this] { return now; }) { bar.LvlIndInit(LevelIndicator_PARM(), true); }

  int Lit() const {
    int n = 0;
    for (int i = 0; i < bar.Sections(); ++i) n += bar.IsLit(i);
    return n;
  }

  std::uint64_t now = 1000;
  LevelIndicator bar;
};

TEST_F(LevelBar, LightsSectionsByLevel) {
  ASSERT_EQ(bar.Sections(), 50);
  EXPECT_EQ(bar.SectSquare(), 2 * 8);
  EXPECT_TRUE(bar.UpdateLevel(1.0));
  EXPECT_EQ(Lit(), 50);
  EXPECT_EQ(bar.PrevLevel(), 49);
  EXPECT_TRUE(bar.UpdateLevel(-2.0));  // off: bar and peak gone at once
  EXPECT_EQ(Lit(), 0);
  EXPECT_EQ(bar.PeakTime(), 0u);
  now += 100;
  bar.UpdateLevel(0.01);
  EXPECT_EQ(Lit(), 1);
  EXPECT_TRUE(bar.IsLit(0));
  now += 100;
  bar.UpdateLevel(-1.0);  // repeat
  EXPECT_EQ(Lit(), 1);
  // UpdateLevel reports whether anything shown changed.
  EXPECT_FALSE(bar.UpdateLevel(-1.0));  // nothing changed
}

TEST_F(LevelBar, HoldsThenFadesThePeak) {
  bar.UpdateLevel(1.0);
  const int full = bar.SectSquare();
  struct Step {
    std::uint64_t at;
    int peakValue;
  };
  // The peak lit at 1000 stays full through 2000, is half at 2250 and gone at 2500: a 1000 ms
  // hold, then a linear fade over 500 ms.
  const Step steps[] = {{1100, full}, {2000, full}, {2250, full / 2}, {2500, 0}, {2600, 0}};
  for (const Step& s : steps) {
    now = s.at;
    bar.UpdateLevel(0.1);  // sections 0…5 follow the current level
    EXPECT_EQ(bar.DisplayValue(49), s.peakValue) << s.at;
    EXPECT_EQ(bar.DisplayValue(5), full);
    EXPECT_EQ(bar.DisplayValue(6), 0);
    EXPECT_EQ(bar.DisplayValue(48), 0);
  }
  EXPECT_EQ(bar.PeakTime(), 0u);  // forgotten after hold + fade
}

TEST_F(LevelBar, ResizeWithForceFitsWholeSections) {
  bar.SetFrameSize(101, 10);
  bar.LvlIndInit(bar.Parm(), true);
  // 34 sections would need 34 × 3 − 1 + 2 = 103 px, more than 101, so only 33 fit.
  EXPECT_EQ(bar.Sections(), 33);
  EXPECT_EQ(bar.Width(), 100);  // 33 × 3 − 1 + border
  const auto r = bar.SectionRect(32);
  EXPECT_EQ(r.x + r.w, 99);
}

TEST_F(LevelBar, ColoursFollowTheScale) {
  const auto green = bar.SectionColor(0), red = bar.SectionColor(49);
  EXPECT_EQ(green, (LevelIndicatorRGB{0, 1, 0}));
  EXPECT_EQ(red, (LevelIndicatorRGB{1, 0, 0}));
  const auto mid = bar.SectionColor(41);  // t = 41/49 ≈ 0.837: yellow toward red
  EXPECT_EQ(mid.r, 1.0);
  EXPECT_GT(mid.g, 0.5);
  EXPECT_LT(mid.g, 1.0);
}

}  // namespace
