#pragma once
// The find window of the main window (one per window): a combo box of the
// previous search texts ("FindStr", most recent first), a check box for the
// exact phrase ("FindExactStr"), and the buttons Previous and Next (the
// default). Each search walks the bookmark list with FindWalk from the
// current match; a match is selected in its field, no match beeps (also an
// empty text, an empty list or no selection). Showing the window loads the
// history and starts the walk again from the selected row.
//
// Threads: the main thread.

#include <QDialog>

#include "document/ui/FindWalk.h"

class BookmarkListView;
class QCheckBox;
class QComboBox;
class QPushButton;
class Sett;

class FindDlg : public QDialog {
  Q_OBJECT

 public:
  FindDlg(BookmarkListView& list, Sett& settings, QWidget* parent = nullptr);

  // One search; true when something was found.
  bool Search(bool next);
  // The next search starts from the selected row.
  void Restart() { walk_.Restart(); }

  QComboBox* Texts() const { return texts_; }
  QCheckBox* Exact() const { return exact_; }
  QPushButton* NextButton() const { return next_; }
  QPushButton* PreviousButton() const { return previous_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void LoadHistory();
  void SaveHistory(const std::vector<std::string>& history);

  BookmarkListView& list_;
  Sett& settings_;
  FindWalk walk_;
  QComboBox* texts_ = nullptr;
  QCheckBox* exact_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
};
