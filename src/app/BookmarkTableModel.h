#pragma once
// The bookmark list's table: one row per visible row of the recording's
// notes model, three columns "time" (the row's icon and its audio time),
// "note" (the first line of the shown note) and "pos" (whole seconds).
// Texts are made when the view asks for them, so a list of 10,000
// bookmarks costs only the rows on screen; Reload after the rows changed
// (added, deleted, moved, sorted), RowChanged after one row's texts did.
//
// Threads: the main thread (the notes model's).

#include <QAbstractTableModel>
#include <cstdint>
#include <optional>

class ImageIcons;
struct NoteRow;
class NotesModel;

class BookmarkTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kTime = 0, kNote = 1, kPos = 2, kColumns = 3 };
  // The row's COLOR (-1 for none), for the delegate.
  static constexpr int kColorRole = Qt::UserRole + 1;
  // The row's id (IDMARK).
  static constexpr int kIdRole = Qt::UserRole + 2;

  BookmarkTableModel(ImageIcons& icons, bool clock24, QObject* parent = nullptr);

  // The model shown (null: an empty list); reloads.
  void SetNotes(const NotesModel* notes);
  const NotesModel* Notes() const { return notes_; }
  void Reload();
  void RowChanged(int row);
  // The visible index of a row id, none when it is not listed.
  std::optional<int> RowOf(std::uint32_t id) const;
  const NoteRow* RowAt(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  ImageIcons& icons_;
  bool clock24_;
  const NotesModel* notes_ = nullptr;
};
