/*
 * Builds rows_ and recordingMask_ from the recording, which SegmentEnabled, RowOfChannel and
 * RowLevels then read. Each selector action stores its mask in the settings before ShowMask
 * redraws selected_ and all_ from it.
 */
#include "document/ui/ChannelsForm.h"

#include <algorithm>
#include <bit>

#include "WinCommon/CSTLHelper.h"
#include "document/Sett.h"

double ChannelsForm::SliderToLevel(double p) {
  // Both pieces meet at 1 for p = 0.5: p 0 gives 0.125, 0.25 gives 0.5625, 0.75 gives 4.5, and 1
  // gives 8.
  if (p < 0.5) return 1.75 * p + 0.125;
  if (p == 0.5) return 1.0;
  return 14.0 * p - 6.0;
}

double ChannelsForm::LevelToSlider(double level) {
  double p = 0.5;
  if (level < 1.0) {
    // The branches invert SliderToLevel's two pieces; level 0 gives -0.5/7, which the clamp lifts
    // to 0.
    p = (4.0 * level - 0.5) / 7.0;
  } else if (level > 1.0) {
    p = (0.5 * level + 3.0) / 7.0;
  }
  return std::clamp(p, 0.0, 1.0);
}

void ChannelsForm::SetRecording(std::uint32_t mask, const std::vector<std::string>& names,
                                Sett& settings) {
  recordingMask_ = mask;
  // Mask 0b1000100000 (bits 5 and 9) has bit width 10 and so gets 10 rows; 0b101 gives 3, which is
  // raised to kMinRows.
  const std::size_t highest = mask == 0 ? 0 : static_cast<std::size_t>(std::bit_width(mask));
  rows_.assign(std::max(highest, kMinRows), Row{});
  std::size_t index = 0;  // the channel's number among the recorded ones
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    Row& row = rows_[i];
    row.enabled = ((mask >> i) & 1u) != 0;
    if (row.enabled) {
      // Names are used in set-bit order, so with bits 1 and 4 set, names[0] labels row 1 and
      // names[1] labels row 4.
      if (index < names.size()) row.label = names[index];
      ++index;
    }
    if (row.label.empty()) row.label = FormatStr("%i", static_cast<int>(i + 1));
  }

  // A mask for channels this recording lacks would select nothing heard.
  std::int32_t stored = settings.Has("UseChannelMask") ? settings.Int("UseChannelMask") : 0;
  if (stored != kAllChannels)
    stored = static_cast<std::int32_t>(static_cast<std::uint32_t>(stored) & mask);
  if (stored == 0) stored = kAllChannels;
  settings.SetInt("UseChannelMask", stored);
  ShowMask(stored);
}

void ChannelsForm::InitDrawer(const Sett& settings) {
  multi_ = settings.IsOn("MixChannels");
}

int ChannelsForm::RowOfChannel(std::size_t k) const {
  std::uint32_t rest = recordingMask_;
  for (std::size_t i = 0; rest != 0; ++i) {
    // Each pass clears the lowest set bit: for 0b10110, k = 0, 1 and 2 give rows 1, 2 and 4, and k
    // = 3 gives -1.
    const int bit = std::countr_zero(rest);
    if (i == k) return bit;
    rest &= rest - 1;
  }
  return -1;
}

double ChannelsForm::SliderOfRow(std::size_t row, const Sett& settings) {
  return LevelToSlider(settings.ChannelLevel(row).value_or(0.0f));
}

bool ChannelsForm::SegmentEnabled(std::size_t s) const {
  return s < kSegments && ((recordingMask_ >> s) & 1u) != 0;
}

std::string ChannelsForm::SegmentLabel(std::size_t s) const {
  if (s < rows_.size()) return rows_[s].label;
  return FormatStr("%i", static_cast<int>(s + 1));
}

std::size_t ChannelsForm::CountSelected() const {
  return static_cast<std::size_t>(std::count(selected_.begin(), selected_.end(), true));
}

void ChannelsForm::ShowMask(std::int32_t mask) {
  all_ = mask == kAllChannels;
  for (std::size_t s = 0; s < kSegments; ++s) {
    selected_[s] = !all_ && ((static_cast<std::uint32_t>(mask) >> s) & 1u) != 0;
  }
}

void ChannelsForm::OnAllChannelCtrl(bool allSelected, bool multiSelected, Sett& settings) {
  multi_ = multiSelected;
  settings.SetInt("MixChannels", multi_ ? 1 : 0);
  std::int32_t mask = settings.Int("UseChannelMask");
  // All channels cannot be turned off by itself, and a single-channel
  // selector cannot keep several channels.
  if (allSelected || (!multi_ && CountSelected() > 1)) mask = kAllChannels;
  settings.SetInt("UseChannelMask", mask);
  ShowMask(mask);
}

void ChannelsForm::OnChannelCtrl(const std::array<bool, kSegments>& selected, Sett& settings) {
  const std::int32_t old = settings.Int("UseChannelMask");
  std::uint32_t mask = 0;
  for (std::size_t s = 0; s < kSegments; ++s) {
    if (!selected[s] || !SegmentEnabled(s)) continue;
    const bool wasIn = old != kAllChannels && ((static_cast<std::uint32_t>(old) >> s) & 1u) != 0;
    // Without multi-selection a click moves the selection: the channel
    // that was selected before lets go.
    if (old == kAllChannels || !wasIn || multi_) mask |= 1u << s;
  }
  // Turning off the only selected channel leaves mask 0, so the old mask is shown again and
  // nothing is stored.
  if (mask == 0) {
    ShowMask(old);
    return;
  }
  settings.SetInt("UseChannelMask", static_cast<std::int32_t>(mask));
  ShowMask(static_cast<std::int32_t>(mask));
}

void ChannelsForm::SelectOnly(int n, Sett& settings) {
  std::int32_t mask = kAllChannels;
  if (n >= 0 && static_cast<std::size_t>(n) < kSegments &&
      SegmentEnabled(static_cast<std::size_t>(n))) {
    mask = static_cast<std::int32_t>(1u << n);
  }
  settings.SetInt("UseChannelMask", mask);
  ShowMask(mask);
}

void ChannelsForm::OnSliderMoved(std::size_t row, double p, Sett& settings) {
  settings.SetChannelLevel(row, static_cast<float>(SliderToLevel(std::clamp(p, 0.0, 1.0))));
}

void ChannelsForm::OnSetLvlNeutral(Sett& settings) {
  for (std::size_t i = 0; i < Sett::kChannelLevels; ++i) settings.SetChannelLevel(i, 1.0f);
}

std::vector<double> ChannelsForm::RowLevels(const float levels[32]) const {
  std::vector<double> shown(rows_.size(), kMeterOff);
  if (levels[0] == static_cast<float>(kMeterOff)) return shown;
  // levels is indexed by recorded channel: mask 0b1010 sends levels[0] to row 1 and levels[1] to
  // row 3, and the loop stops at k = 2.
  for (std::size_t k = 0; k < 32; ++k) {
    const int row = RowOfChannel(k);
    if (row < 0) break;
    if (static_cast<std::size_t>(row) < shown.size())
      shown[static_cast<std::size_t>(row)] = levels[k];
  }
  return shown;
}
