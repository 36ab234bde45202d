#pragma once
// The picture of a video window: the last picture handed to it (kept as
// long as it is shown), drawn centred at the largest size that fits with
// its aspect ratio kept, the rest of the view black.
//
// Threads: the main thread.

#include <QWidget>

#include "video/RgbPicture.h"

class VideoView : public QWidget {
  Q_OBJECT

 public:
  explicit VideoView(QWidget* parent = nullptr);

  // Shows this picture from now on (null: none, a black view).
  void SetCurrImage(PictureRef picture);
  const PictureRef& CurrImage() const { return current_; }

  QSize sizeHint() const override { return {320, 240}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PictureRef current_;
};
