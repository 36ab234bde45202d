/*
 * Adapts the LevelIndicator logic to Qt painting. Level and parameter calls go to the logic, which
 * also keeps the frame size, and the widget repaints only when the logic reports a visible change.
 * paintEvent then reads the rectangles, colours and display values back from the logic.
 */
#include "app/LevelIndicatorWidget.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

namespace {

// Converts a colour given as 0..1 components into a QColor; the opacity defaults to fully opaque.
QColor ToColor(const LevelIndicatorRGB& c, double opacity = 1.0) {
  return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                          static_cast<float>(opacity));
}

QRect ToRect(const LevelIndicator::Rect& r) {
  return {r.x, r.y, r.w, r.h};
}

}  // namespace

LevelIndicatorWidget::LevelIndicatorWidget(QWidget* parent, LevelIndicator::Clock clock)
    : QWidget(parent), logic_(0, 0, std::move(clock)) {
  // Not opaque: the part of the widget outside the logic's frame is not painted here, so the
  // background behind it must show through.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize LevelIndicatorWidget::sizeHint() const {
  return {160, 10};
}

QSize LevelIndicatorWidget::minimumSizeHint() const {
  return {20, 6};
}

void LevelIndicatorWidget::LvlIndInit(const LevelIndicator_PARM& parm, bool forceRecalc) {
  // The frame size is set before the parameters, so the sections are computed for the widget's
  // current size.
  logic_.SetFrameSize(width(), height());
  logic_.LvlIndInit(parm, forceRecalc);
  update();
}

void LevelIndicatorWidget::UpdateLevel(double level) {
  if (logic_.UpdateLevel(level)) update();
}

void LevelIndicatorWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  logic_.SetFrameSize(event->size().width(), event->size().height());
  // Forced, with the parameters unchanged, because the section layout depends on the size alone.
  logic_.LvlIndInit(logic_.Parm(), true);
}

void LevelIndicatorWidget::paintEvent(QPaintEvent*) {
  const LevelIndicator_PARM& parm = logic_.Parm();
  const int square = logic_.SectSquare();
  QPainter p(this);
  // The logic's frame holds whole sections: draw within it.
  const QRect frame(0, 0, logic_.Width(), logic_.Height());
  if (parm.bBorder) p.fillRect(frame, ToColor(parm.BorderColor));
  p.fillRect(ToRect(logic_.InnerRect()), ToColor(parm.BackgrColor));
  for (int i = 0; i < logic_.Sections(); ++i) {
    const int value = logic_.DisplayValue(i);
    if (value <= 0) continue;
    // Worked example: with SectSquare 4 and a display value of 2, the section is drawn at opacity
    // 0.5. Values at or above the square are fully opaque, and a zero square draws at full
    // strength.
    const double strength = square > 0 ? std::min(1.0, static_cast<double>(value) / square) : 1.0;
    p.fillRect(ToRect(logic_.SectionRect(i)), ToColor(logic_.SectionColor(i), strength));
  }
}
