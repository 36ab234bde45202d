/*
 * Draws the bookmark and play-button pictures with QPainter on transparent pixmaps and caches each
 * one per instance after the first request. Image checks the number, looks it up in the cache and
 * otherwise calls Draw, which sends 0 to 10 to DrawBookmark at 32 pixels and draws the play
 * buttons at 64 pixels. Name maps the same numbers to their picture names.
 */
#include "app/ImageIcons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>

const char* ImageIcons::Name(int index) {
  static constexpr const char* kBookmarkNames[] = {
      "BMImgEmpty",   "BMImgManual",     "BMImgDocket",  "BMImgDCutBeg",
      "BMImgDCutEnd", "BMImgSealBeg",    "BMImgSealEnd", "BMImgAuto",
      "BMImgAttach",  "BMImgAttachSeal", "BMImgSpeak"};
  // kBookmarkNames has one name for each of the 11 numbers 0 to 10, so the range test keeps the
  // index inside it.
  if (index >= kFirstBookmark && index <= kLastBookmark) return kBookmarkNames[index];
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
  // Numbers outside 0 to 13 give a null icon and are not cached.
  if (index < kFirstBookmark || index > kPlaySign) return {};
  auto it = cache_.find(index);
  if (it == cache_.end()) it = cache_.emplace(index, Draw(index)).first;
  return it->second;
}

QIcon ImageIcons::DrawBookmark(int index) {
  constexpr int kSize = 32;
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  // 0 stays fully transparent, an empty picture of the same size as the others.
  if (index == 0) return QIcon(pixmap);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(0x30, 0x30, 0x30));
  pen.setWidthF(2.0);
  p.setPen(pen);
  auto flag = [&p](const QColor& fill) {
    // A bookmark ribbon.
    QPainterPath path;
    path.moveTo(9, 4);
    path.lineTo(23, 4);
    path.lineTo(23, 28);
    path.lineTo(16, 21);
    path.lineTo(9, 28);
    path.closeSubpath();
    p.setBrush(fill);
    p.drawPath(path);
  };
  // A begin bracket has its box from x 6 to 18 and its bar on the left edge at x 6; an end bracket
  // has its box from 14 to 26 and its bar at x 26.
  auto bracket = [&p](const QColor& fill, bool begin) {
    p.setBrush(fill);
    p.drawRect(QRectF(begin ? 6 : 14, 6, 12, 20));
    p.drawLine(QPointF(begin ? 6 : 26, 4), QPointF(begin ? 6 : 26, 28));
  };
  switch (index) {
    case 1:
      flag(QColor(0x4A, 0x90, 0xD9));
      break;
    case 2:
      flag(QColor(0x9B, 0x59, 0xB6));
      p.drawLine(QPointF(12, 9), QPointF(20, 9));
      p.drawLine(QPointF(12, 13), QPointF(20, 13));
      break;
    case 3:
      bracket(QColor(0x33, 0x33, 0x33), true);
      break;
    case 4:
      bracket(QColor(0x33, 0x33, 0x33), false);
      break;
    case 5:
      bracket(QColor(0xC0, 0x39, 0x2B), true);
      break;
    case 6:
      bracket(QColor(0xC0, 0x39, 0x2B), false);
      break;
    case 7:
      p.setBrush(QColor(0xF1, 0xC4, 0x0F));
      p.drawEllipse(QRectF(5, 5, 22, 22));
      p.drawLine(QPointF(16, 16), QPointF(16, 9));
      p.drawLine(QPointF(16, 16), QPointF(21, 16));
      break;
    case 8:
    case 9:
      p.setBrush(index == 8 ? QColor(0xEC, 0xF0, 0xF1) : QColor(0xC0, 0x39, 0x2B));
      p.drawRect(QRectF(8, 4, 16, 24));
      p.drawLine(QPointF(12, 11), QPointF(20, 11));
      p.drawLine(QPointF(12, 16), QPointF(20, 16));
      break;
    // Reached only for 10, since Draw sends just 0 to 10 here and Image refuses negative numbers.
    default:  // 10: a note with the speakers' channels
      flag(QColor(0x27, 0xAE, 0x60));
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(12, 8, 8, 8));
      break;
  }
  return QIcon(pixmap);
}

QIcon ImageIcons::Draw(int index) {
  if (index <= kLastBookmark) return DrawBookmark(index);
  constexpr int kSize = 64;
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x20, 0x20, 0x20));
  // Each triangle spans y 10 to 54, with its point at the middle height of 32.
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
    // The two triangles meet at x 32: the first ends where the second begins.
    triangle(32, 26);
  } else {
    // Reached for 12 from Image: a smaller triangle at the left, with the text in the 36 pixels
    // from x 28.
    triangle(4, 24);
    QFont font;
    font.setPixelSize(28);
    font.setBold(true);
    p.setFont(font);
    // The pen was turned off for the fills, and text is drawn with the pen.
    p.setPen(QColor(0x20, 0x20, 0x20));
    p.drawText(QRect(28, 0, kSize - 28, kSize), Qt::AlignCenter, QStringLiteral("1x"));
  }
  return QIcon(pixmap);
}
