#pragma once
// The panel of the import from a bookmark file: a file chooser for one
// "*.qbk" file, starting in the last used folder, with its accessory below:
// how the case notes are merged (added to the recording's note text, or
// replacing it) and whether the recording's own notes are removed before
// the bookmarks are added.
//
// Threads: the main thread.

#include <QDialog>

class QFileDialog;
class QRadioButton;

class ImportDlg : public QDialog {
  Q_OBJECT

 public:
  ImportDlg(const QString& folder, QWidget* parent = nullptr);

  QString SelectedFile() const { return chosen_; }
  // The notes radio group's row 1 / the bookmarks radio group's row 1.
  bool ReplaceNotes() const;
  bool ReplaceBookmarks() const;
  // Chooses path as the user would and confirms.
  void Choose(const QString& path);

  QRadioButton* NotesChoice(int row) const { return row == 0 ? notesAdd_ : notesReplace_; }
  QRadioButton* BookmarksChoice(int row) const { return row == 0 ? bmAdd_ : bmReplace_; }

 private:
  QFileDialog* files_ = nullptr;
  QRadioButton* notesAdd_ = nullptr;
  QRadioButton* notesReplace_ = nullptr;
  QRadioButton* bmAdd_ = nullptr;
  QRadioButton* bmReplace_ = nullptr;
  QString chosen_;
};
