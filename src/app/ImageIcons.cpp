#include "app/ImageIcons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

const char* ImageIcons::Name(int index) {
  switch (index) {
    case kPlay:
      return "ButtonPlay";
    case kPlayX1:
      return "ButtonPlayX1";
    case kPlaySign:
      return "ButtonPlaySign";
    default:
      return "";
  }
}

QIcon ImageIcons::Image(int index) {
  if (index < kPlay || index > kPlaySign) return {};
  auto it = cache_.find(index);
  if (it == cache_.end()) it = cache_.emplace(index, Draw(index)).first;
  return it->second;
}

QIcon ImageIcons::Draw(int index) {
  constexpr int kSize = 64;
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x20, 0x20, 0x20));
  auto triangle = [&p](double left, double width) {
    QPainterPath path;
    path.moveTo(left, 10);
    path.lineTo(left + width, kSize / 2.0);
    path.lineTo(left, kSize - 10);
    path.closeSubpath();
    p.drawPath(path);
  };
  if (index == kPlay) {
    triangle(16, 36);
  } else if (index == kPlaySign) {
    // Playing at normal speed: the next press plays faster or slower.
    triangle(6, 26);
    triangle(32, 26);
  } else {
    triangle(4, 24);
    QFont font;
    font.setPixelSize(28);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0x20, 0x20, 0x20));
    p.drawText(QRect(28, 0, kSize - 28, kSize), Qt::AlignCenter, QStringLiteral("1x"));
  }
  return QIcon(pixmap);
}
