/*
 * Paints the current picture as an RGB888 image over a black background, placed and sized by
 * VideoScale::Fit. SetCurrImage replaces the picture and schedules a repaint.
 */
#include "app/VideoView.h"

#include <QImage>
#include <QPainter>

#include "document/ui/VideoScale.h"

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
  // Opaque painting is declared because paintEvent fills its whole rectangle black before drawing.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(80, 60);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void VideoView::SetCurrImage(PictureRef picture) {
  current_ = std::move(picture);
  update();
}

void VideoView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (!current_ || current_->Empty()) return;
  // The picture's bytes, not copied: current_ keeps them while we draw.
  const QImage image(current_->Bytes(), current_->Width(), current_->Height(), current_->Stride(),
                     QImage::Format_RGB888);
  const VideoScale::Rect r =
      VideoScale::Fit({width(), height()}, {current_->Width(), current_->Height()});
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRect(r.x, r.y, r.w, r.h), image);
}
