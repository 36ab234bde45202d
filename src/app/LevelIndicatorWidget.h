#pragma once
// The segmented level meter as a widget: it draws what the meter's logic
// (LevelIndicator) decides: the border, the background, and each lit
// section in its colour; a peak that fades is drawn with its remaining
// strength as opacity. The logic follows the widget's size: sections are
// recomputed on every resize, and the bar uses the length that holds
// whole sections (the rest of the widget stays empty).
//
// Levels: 0 ... 1, LevelIndicator::kRepeat (-1) and kOff (-2).
//
// Threads: the main thread.

#include <QWidget>
#include <cstdint>

#include "document/ui/LevelIndicator.h"

class LevelIndicatorWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LevelIndicatorWidget(QWidget* parent = nullptr,
                                LevelIndicator::Clock clock = LevelIndicator::Clock());

  // Takes the parameters (recomputing the sections when they differ or
  // force is set).
  void LvlIndInit(const LevelIndicator_PARM& parm, bool forceRecalc);
  // Shows a level; repaints when something visible changed.
  void UpdateLevel(double level);
  const LevelIndicator& Logic() const { return logic_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  LevelIndicator logic_;
};
