#pragma once
// Draws the bookmark list's coloured rows: not selected, on white with a
// rounded band in the row's colour (inset by one point at the row's ends,
// corner radius half the row height) and black text; selected, with the
// selection highlight and the text in the row's colour. Rows without a
// colour are drawn as usual, their text black.
//
// Threads: the main thread.

#include <QStyledItemDelegate>

class BookmarkRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};
