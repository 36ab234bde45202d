#pragma once
// The channels drawer: a side panel of the main window with, per recorded
// channel, its name, a level slider and a meter, and above them the
// channel selector (all channels / multi-selection, and channels 1-16)
// and a reset button. The rules are ChannelsForm's; this class holds the
// widgets. Every change ends in the main window's updateChannelLevels
// (the callback given to SetMainCtrl), which hands the 32 gains to the
// decoder.
//
// Threads: the main thread.

#include <QWidget>
#include <array>
#include <functional>
#include <vector>

#include "document/ui/ChannelsForm.h"

class KSFFile;
class LevelIndicatorWidget;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;
class Sett;

class LevelsDrawer : public QWidget {
  Q_OBJECT

 public:
  LevelsDrawer(Sett& settings, QWidget* parent = nullptr);

  // The main window's updateChannelLevels.
  void SetMainCtrl(std::function<void()> updateChannelLevels);
  // The recording whose channels are shown (null: none); rebuilds the
  // rows, brings the stored mask in line and applies the gains.
  void SetKSFFile(const KSFFile* file);
  // Opens (reading `MixChannels`) or closes the drawer; `ShowChannels`
  // follows.
  void ToggleLevelsDrawer();
  // Shown at the window's side (whether or not the window is on screen).
  bool IsOpen() const { return !isHidden(); }
  // The meters: 32 channel peaks (or the off / repeat broadcast).
  void UpdateChLevels(const float levels[32]);
  // Only channel n heard (-1: all), as the hot keys choose.
  void SelectOnly(int n);

  const ChannelsForm& Form() const { return form_; }
  // For tests and the hot keys: the selector's buttons and the rows.
  QToolButton* AllButton() const { return all_; }
  QToolButton* MultiButton() const { return multi_; }
  QToolButton* Segment(std::size_t s) const { return segments_[s]; }
  QSlider* RowSlider(std::size_t row) const;
  QLabel* RowLabel(std::size_t row) const;
  LevelIndicatorWidget* RowMeter(std::size_t row) const;
  QPushButton* ResetButton() const { return reset_; }

 private:
  struct RowWidgets {
    QWidget* box = nullptr;
    QLabel* label = nullptr;
    QSlider* slider = nullptr;
    LevelIndicatorWidget* meter = nullptr;
  };

  void InitDrawer();
  void InitChannels();
  void ShowSelector();
  void OnAllChannelCtrl();
  void OnChannelCtrl();
  void OnSliderMoved(std::size_t row, int value);
  void OnSetLvlNeutral();
  void Changed();

  Sett& settings_;
  ChannelsForm form_;
  std::function<void()> updateChannelLevels_;
  bool initialised_ = false;

  QToolButton* all_ = nullptr;
  QToolButton* multi_ = nullptr;
  std::array<QToolButton*, ChannelsForm::kSegments> segments_{};
  QWidget* rowsBox_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  std::vector<RowWidgets> rows_;
  QPushButton* reset_ = nullptr;
};
