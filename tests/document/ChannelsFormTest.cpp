// The channels drawer's rules: rows and labels, the stored mask brought in
// line with a recording, the all/solo/multi selector, the slider scale and
// which row's meter shows which channel.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "document/Sett.h"
#include "document/ui/ChannelsForm.h"

namespace {

using Segments = std::array<bool, ChannelsForm::kSegments>;

Segments Selected(std::initializer_list<int> channels) {
  Segments s{};
  for (const int c : channels) s[static_cast<std::size_t>(c)] = true;
  return s;
}

Segments Shown(const ChannelsForm& form) {
  Segments s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = form.SegmentSelected(i);
  return s;
}

class ChannelsFormTest : public ::testing::Test {
 protected:
  void SetUp() override { settings_.ApplyDefaults(); }
  // A recording of four channels, two of them named.
  void OpenFour() { form_.SetRecording(0xF, {"Judge", "", "Witness"}, settings_); }

  Sett settings_;
  ChannelsForm form_;
};

TEST_F(ChannelsFormTest, AFourChannelRecordingShowsEightRowsTheLastFourDisabledAndNumbered) {
  OpenFour();
  const std::vector<ChannelsForm::Row>& rows = form_.Rows();
  ASSERT_EQ(rows.size(), 8u);
  const std::vector<std::string> labels = {"Judge", "2", "Witness", "4", "5", "6", "7", "8"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].label, labels[i]) << i;
    EXPECT_EQ(rows[i].enabled, i < 4) << i;
    EXPECT_EQ(form_.SegmentEnabled(i), i < 4) << i;
  }
  EXPECT_EQ(form_.SegmentLabel(12), "13");
  EXPECT_TRUE(form_.AllControlEnabled());

  // A sparse mask: the rows reach its highest channel, names go to the
  // recorded ones in bit order.
  form_.SetRecording((1u << 2) | (1u << 9), {"Left", "Right"}, settings_);
  ASSERT_EQ(form_.Rows().size(), 10u);
  EXPECT_EQ(form_.Rows()[2].label, "Left");
  EXPECT_EQ(form_.Rows()[9].label, "Right");
  EXPECT_FALSE(form_.Rows()[3].enabled);
  EXPECT_EQ(form_.RowOfChannel(0), 2);
  EXPECT_EQ(form_.RowOfChannel(1), 9);
  EXPECT_EQ(form_.RowOfChannel(2), -1);

  // No recording: eight numbered rows, nothing to select.
  form_.SetRecording(0, {}, settings_);
  EXPECT_EQ(form_.Rows().size(), 8u);
  EXPECT_FALSE(form_.AllControlEnabled());
}

TEST_F(ChannelsFormTest, TheStoredMaskLosesChannelsTheRecordingLacksAndAnEmptyOneMeansAll) {
  struct Case {
    bool set;
    std::int32_t stored;
    std::int32_t expected;
  };
  for (const Case c :
       {Case{true, 0b0101, 0b0101}, Case{true, 0b110010, 0b0010}, Case{true, 0b110000, -1},
        Case{true, -1, -1}, Case{true, 0, -1}, Case{false, 0, -1}, Case{true, 1 << 20, -1}}) {
    if (c.set) {
      settings_.SetInt("UseChannelMask", c.stored);
    } else {
      settings_.Clear("UseChannelMask");
    }
    OpenFour();
    EXPECT_EQ(settings_.Int("UseChannelMask"), c.expected) << c.stored;
    EXPECT_EQ(form_.AllSelected(), c.expected == -1) << c.stored;
    for (std::size_t s = 0; s < 4; ++s) {
      EXPECT_EQ(form_.SegmentSelected(s), c.expected != -1 && ((c.expected >> s) & 1) != 0);
    }
  }
}

TEST_F(ChannelsFormTest, SingleModeMovesTheSelectionMultiModeAddsAndRemoves) {
  OpenFour();
  form_.InitDrawer(settings_);  // MixChannels 0
  ASSERT_FALSE(form_.MultiSelected());

  // From all channels, the clicked channel is heard alone.
  form_.OnChannelCtrl(Selected({0}), settings_);
  EXPECT_EQ(settings_.Int("UseChannelMask"), 0b0001);
  EXPECT_FALSE(form_.AllSelected());
  // Clicking channel 3 after channel 1 leaves only channel 3.
  form_.OnChannelCtrl(Selected({0, 2}), settings_);
  EXPECT_EQ(settings_.Int("UseChannelMask"), 0b0100);
  EXPECT_EQ(Shown(form_), Selected({2}));
  // Deselecting the only selected channel restores it.
  form_.OnChannelCtrl(Selected({}), settings_);
  EXPECT_EQ(settings_.Int("UseChannelMask"), 0b0100);
  EXPECT_EQ(Shown(form_), Selected({2}));
  // A disabled channel's segment counts for nothing.
  form_.OnChannelCtrl(Selected({2, 6}), settings_);
  EXPECT_EQ(Shown(form_), Selected({2}));

  // Multi-selection on: channels add up and can be taken away again.
  form_.OnAllChannelCtrl(false, true, settings_);
  EXPECT_TRUE(settings_.IsOn("MixChannels"));
  form_.OnChannelCtrl(Selected({2, 0}), settings_);
  EXPECT_EQ(settings_.Int("UseChannelMask"), 0b0101);
  form_.OnChannelCtrl(Selected({0}), settings_);
  EXPECT_EQ(settings_.Int("UseChannelMask"), 0b0001);
  form_.OnChannelCtrl(Selected({0, 1, 3}), settings_);
  EXPECT_EQ(settings_.Int("UseChannelMask"), 0b1011);

  // Turning multi-selection off with several selected returns to all.
  form_.OnAllChannelCtrl(false, false, settings_);
  EXPECT_EQ(settings_.Int("UseChannelMask"), -1);
  EXPECT_TRUE(form_.AllSelected());
  EXPECT_EQ(form_.CountSelected(), 0u);
  EXPECT_FALSE(settings_.IsOn("MixChannels"));

  // All cannot be turned off by itself.
  form_.OnAllChannelCtrl(false, false, settings_);
  EXPECT_TRUE(form_.AllSelected());
  EXPECT_EQ(settings_.Int("UseChannelMask"), -1);

  // Choosing all from a solo selection.
  form_.OnChannelCtrl(Selected({1}), settings_);
  form_.OnAllChannelCtrl(true, false, settings_);
  EXPECT_EQ(settings_.Int("UseChannelMask"), -1);
  EXPECT_EQ(form_.CountSelected(), 0u);

  // A stored multi-channel mask in single mode: clicking one of its
  // channels never leaves nothing selected.
  settings_.SetInt("UseChannelMask", 0b0011);
  OpenFour();
  form_.OnChannelCtrl(Selected({0}), settings_);
  EXPECT_EQ(settings_.Int("UseChannelMask"), 0b0011);

  // The hot keys' choice of one channel, and of all.
  form_.SelectOnly(3, settings_);
  EXPECT_EQ(settings_.Int("UseChannelMask"), 0b1000);
  form_.SelectOnly(6, settings_);  // not recorded
  EXPECT_EQ(settings_.Int("UseChannelMask"), -1);
}

TEST(ChannelsFormScale, SliderAndLevelMapBothWays) {
  struct Case {
    double slider;
    double level;
  };
  for (const Case c :
       {Case{0.0, 0.125}, Case{0.25, 0.5625}, Case{0.5, 1.0}, Case{0.75, 4.5}, Case{1.0, 8.0}}) {
    EXPECT_DOUBLE_EQ(ChannelsForm::SliderToLevel(c.slider), c.level) << c.slider;
    EXPECT_NEAR(ChannelsForm::LevelToSlider(c.level), c.slider, 1e-12) << c.level;
  }
  // Just either side of the middle the scale is continuous.
  EXPECT_NEAR(ChannelsForm::SliderToLevel(0.4999999), 1.0, 1e-6);
  EXPECT_NEAR(ChannelsForm::SliderToLevel(0.5000001), 1.0, 1e-5);
  // No stored level counts as 0: the slider's bottom.
  EXPECT_EQ(ChannelsForm::LevelToSlider(0.0), 0.0);
  EXPECT_EQ(ChannelsForm::LevelToSlider(100.0), 1.0);
}

TEST_F(ChannelsFormTest, SlidersEditTheirRowsLevelAndResetBringsAllToOne) {
  OpenFour();
  ChannelsForm::OnSliderMoved(2, 0.75, settings_);
  EXPECT_FLOAT_EQ(*settings_.ChannelLevel(2), 4.5f);
  EXPECT_FLOAT_EQ(*settings_.ChannelLevel(1), 1.0f);
  EXPECT_NEAR(ChannelsForm::SliderOfRow(2, settings_), 0.75, 1e-6);
  ChannelsForm::OnSetLvlNeutral(settings_);
  for (std::size_t i = 0; i < Sett::kChannelLevels; ++i) {
    EXPECT_FLOAT_EQ(*settings_.ChannelLevel(i), 1.0f) << i;
  }
}

TEST_F(ChannelsFormTest, MetersShowTheirChannelsAndTheOffBroadcastClearsEveryRow) {
  form_.SetRecording((1u << 1) | (1u << 3), {}, settings_);
  float levels[32] = {};
  levels[0] = 0.25f;  // the recording's first channel: bit 1
  levels[1] = 0.75f;  // its second: bit 3
  const std::vector<double> shown = form_.RowLevels(levels);
  ASSERT_EQ(shown.size(), 8u);
  EXPECT_DOUBLE_EQ(shown[1], 0.25);
  EXPECT_DOUBLE_EQ(shown[3], 0.75);
  EXPECT_DOUBLE_EQ(shown[0], ChannelsForm::kMeterOff);

  float off[32];
  std::fill(std::begin(off), std::end(off), -2.0f);
  for (const double v : form_.RowLevels(off)) EXPECT_DOUBLE_EQ(v, ChannelsForm::kMeterOff);
}

}  // namespace
