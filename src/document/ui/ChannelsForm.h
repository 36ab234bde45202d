#pragma once
// The logic of the channels drawer, without any widget: one row per
// recorded channel (name, level slider, meter) and the channel selector
// above them, which chooses what is heard: all channels, one (solo), or
// several when multi-selection is on. The choices live in the settings
// (`UseChannelMask`, `ChannelLevels`, `MixChannels`); after every action
// that changes them the drawer asks the document to apply the gains
// (Document::ApplyChannelLevels).
//
// Rows: row i stands for bit i of the recording's channel mask; there are
// at least 8 rows and one for the highest recorded channel. A row is
// enabled when its channel is recorded and labelled with the channel's
// name, or "%i" (i + 1) when it has none. Row i's slider edits
// `ChannelLevels`[i]. The selector has 16 segments, for channels 1-16.
//
// Mask: -1 is "all channels"; otherwise bit i selects channel i. When a
// recording comes, bits of channels it lacks are dropped, and a mask left
// empty (or never set) becomes -1.
//
// Slider scale (slider 0...1, level a gain factor 0.125...8): the lower
// half maps linearly onto 0.125...1, the middle is 1, the upper half onto
// 1...8.
//
// Threads: the main thread. Keeps no reference to the settings.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Sett;

class ChannelsForm {
 public:
  static constexpr std::size_t kSegments = 16;
  static constexpr std::size_t kMinRows = 8;
  static constexpr std::size_t kMaxRows = 32;
  static constexpr std::int32_t kAllChannels = -1;
  // The meters' "off" level (as LevelIndicator::kOff).
  static constexpr double kMeterOff = -2.0;

  struct Row {
    std::string label;
    bool enabled = false;
  };

  // The level (gain factor) of slider position p (0...1).
  static double SliderToLevel(double p);
  // The slider position of a level; a channel without a stored level
  // counts as level 0. Held within 0...1.
  static double LevelToSlider(double level);

  // A recording with this channel mask and these names (in bit order, one
  // per set bit; missing or empty names get numbers) comes into the
  // drawer; mask 0 means none. Rebuilds the rows and brings
  // `UseChannelMask` in line with the recording (stored back), then the
  // selector shows the mask.
  void SetRecording(std::uint32_t mask, const std::vector<std::string>& names, Sett& settings);
  // The drawer is opened: multi-selection as `MixChannels` says.
  void InitDrawer(const Sett& settings);

  const std::vector<Row>& Rows() const { return rows_; }
  std::uint32_t RecordingMask() const { return recordingMask_; }
  // The row of the recording's channel number k (0 = its first channel):
  // the bit of its k-th set bit; -1 past its channels.
  int RowOfChannel(std::size_t k) const;
  // Slider position of row i from `ChannelLevels`.
  static double SliderOfRow(std::size_t row, const Sett& settings);

  // The selector.
  bool AllSelected() const { return all_; }
  bool MultiSelected() const { return multi_; }
  // Both segments of the all/multi control: only with recorded channels.
  bool AllControlEnabled() const { return recordingMask_ != 0; }
  bool SegmentSelected(std::size_t s) const { return s < kSegments && selected_[s]; }
  bool SegmentEnabled(std::size_t s) const;
  std::string SegmentLabel(std::size_t s) const;
  std::size_t CountSelected() const;

  // --- Actions (each stores what it changed in the settings) ------------
  // The all/multi control with the state the user left it in: all turns
  // every channel on (and cannot be turned off by itself); multi-selection
  // is stored in `MixChannels`, and turning it off while several channels
  // are selected returns to all channels.
  void OnAllChannelCtrl(bool allSelected, bool multiSelected, Sett& settings);
  // The channel segments as the user left them (one segment toggled).
  // From all channels, the selected segments become the mask. Otherwise,
  // without multi-selection a click moves the selection to the clicked
  // channel; with it, segments are added and removed. A selection that
  // would leave no channel is refused: the segments show the mask again.
  void OnChannelCtrl(const std::array<bool, kSegments>& selected, Sett& settings);
  // Only channel segment n selected (-1: all channels), as the hot keys
  // choose one channel.
  void SelectOnly(int n, Sett& settings);
  // Row i's slider moved to p.
  static void OnSliderMoved(std::size_t row, double p, Sett& settings);
  // Every level back to 1.0 (sliders to the middle).
  static void OnSetLvlNeutral(Sett& settings);

  // The meters: the level each row shows for the decoder's 32 channel
  // peaks (indexed by channel number). When levels[0] is the off value
  // every row is turned off; rows without a channel get the off value.
  std::vector<double> RowLevels(const float levels[32]) const;

 private:
  void ShowMask(std::int32_t mask);

  std::uint32_t recordingMask_ = 0;
  std::vector<Row> rows_;
  std::array<bool, kSegments> selected_{};
  bool all_ = true;
  bool multi_ = false;
};
