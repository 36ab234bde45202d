/*
 * Paints each bookmark cell by the model's colour role, choosing one of three cases per cell: no
 * colour, selected, or coloured and not selected. In the last case each cell draws only its own
 * slice of the row's rounded band, so the slices of one row join into a single shape.
 */
#include "app/BookmarkRowDelegate.h"

#include <QPainter>
#include <QPainterPath>

#include "app/BookmarkTableModel.h"
#include "document/ui/BookmarkRules.h"

void BookmarkRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyleOptionViewItem opt(option);
  initStyleOption(&opt, index);
  const int color = index.data(BookmarkTableModel::kColorRole).toInt();
  // -1 is the model's value for a row without a colour.
  if (color == -1) {
    opt.palette.setColor(QPalette::Text, Qt::black);
    QStyledItemDelegate::paint(painter, opt, index);
    return;
  }
  int r = 0, g = 0, b = 0;
  BookmarkRules::Components(color, r, g, b);
  const QColor rowColor(r, g, b);
  if (opt.state & QStyle::State_Selected) {
    opt.palette.setColor(QPalette::HighlightedText, rowColor);
    QStyledItemDelegate::paint(painter, opt, index);
    return;
  }
  // One band across the row: rounded at the first and last column only.
  painter->save();
  painter->fillRect(opt.rect, Qt::white);
  painter->setRenderHint(QPainter::Antialiasing);
  const int columns = index.model()->columnCount(index.parent());
  const qreal radius = opt.rect.height() / 2.0;
  QRectF band(opt.rect);
  const bool first = index.column() == 0;
  const bool last = index.column() == columns - 1;
  // With a row 20 high the radius is 10, so a middle cell's band reaches 11 past both edges. The
  // clip then cuts off its rounded ends and only a straight piece shows, while the first and last
  // cells keep one rounded end each.
  band.adjust(first ? 1 : -radius - 1, 0, last ? -1 : radius + 1, 0);
  painter->setClipRect(opt.rect);
  QPainterPath path;
  path.addRoundedRect(band, radius, radius);
  painter->fillPath(path, rowColor);
  painter->restore();
  // The default painter must not cover the band, so every background it would fill is cleared
  // before it draws the text and icon.
  opt.backgroundBrush = Qt::NoBrush;
  opt.palette.setColor(QPalette::Text, Qt::black);
  opt.palette.setColor(QPalette::Base, Qt::transparent);
  opt.palette.setColor(QPalette::AlternateBase, Qt::transparent);
  opt.features &= ~QStyleOptionViewItem::Alternate;
  QStyledItemDelegate::paint(painter, opt, index);
}
