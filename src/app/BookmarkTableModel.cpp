/*
 * Serves the bookmark table from a notes model it only reads. Rows are the model's visible rows in
 * visible order, and each cell's text, icon, alignment, colour or id is computed on request from
 * the row that RowAt finds. SetNotes and Reload reset the whole view; RowChanged refreshes the
 * cells of one row.
 */
#include "app/BookmarkTableModel.h"

#include <QBrush>
#include <QColor>

#include "KSFCore/annotations/NotesModel.h"
#include "app/ImageIcons.h"
#include "document/ui/BookmarkRules.h"
#include "document/ui/NoteTexts.h"

BookmarkTableModel::BookmarkTableModel(ImageIcons& icons, bool clock24, QObject* parent)
    : QAbstractTableModel(parent), icons_(icons), clock24_(clock24) {}

void BookmarkTableModel::SetNotes(const NotesModel* notes) {
  // The reset brackets the pointer change, so the view never asks the new model for rows under the
  // old count.
  beginResetModel();
  notes_ = notes;
  endResetModel();
}

// Nothing is cached here, so a bare reset is enough to make the view ask again for the count and
// every text.
void BookmarkTableModel::Reload() {
  beginResetModel();
  endResetModel();
}

void BookmarkTableModel::RowChanged(int row) {
  // Out-of-range rows are ignored; with 5 rows listed, row 5 does nothing.
  if (row < 0 || row >= rowCount()) return;
  emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

std::optional<int> BookmarkTableModel::RowOf(std::uint32_t id) const {
  if (notes_ == nullptr) return std::nullopt;
  const NoteRow* row = notes_->Find(id);
  // A row that exists but is hidden gets no index, so selecting it by id finds nothing.
  if (row == nullptr || !notes_->IsVisible(*row)) return std::nullopt;
  return static_cast<int>(notes_->VisibleIndex(id));
}

const NoteRow* BookmarkTableModel::RowAt(int row) const {
  // A negative row or a missing model answers null, which data() turns into an empty value.
  if (notes_ == nullptr || row < 0) return nullptr;
  return notes_->VisibleRow(static_cast<std::size_t>(row));
}

int BookmarkTableModel::rowCount(const QModelIndex& parent) const {
  // Child indexes have no rows, which keeps the table flat.
  if (parent.isValid() || notes_ == nullptr) return 0;
  return static_cast<int>(notes_->VisibleCount());
}

int BookmarkTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant BookmarkTableModel::data(const QModelIndex& index, int role) const {
  const NoteRow* row = RowAt(index.row());
  if (row == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kTime:
          return QString::fromStdString(NoteTexts::TimeColumn(*row, clock24_));
        case kNote:
          return QString::fromStdString(NoteTexts::NoteColumn(*notes_, *row));
        case kPos:
          return QString::fromStdString(NoteTexts::PositionColumn(notes_->SecondsOf(*row)));
        default:
          return {};
      }
    case Qt::DecorationRole:
      if (index.column() == kTime) return icons_.Image(BookmarkRules::IconOf(*row));
      return {};
    case Qt::TextAlignmentRole:
      if (index.column() == kPos) return int(Qt::AlignRight | Qt::AlignVCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    case kColorRole:
      return row->color;
    case kIdRole:
      return row->id;
    default:
      return {};
  }
}

QVariant BookmarkTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kTime:
      return tr("Time");
    case kNote:
      return tr("Note");
    case kPos:
      return tr("Position");
    default:
      return {};
  }
}
