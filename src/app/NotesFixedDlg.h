#pragma once
// The case notes of a recording with fixed fields: up to kMaxFields rows,
// each the field's name with ":" and its value in an edit field, and the
// comment (the note text) in a scrollable view; the window holds only the
// rows it needs. Grey and not editable when the recording cannot be
// written. OK keeps the edits (Edited), Cancel discards them.
//
// Threads: the main thread.

#include <QDialog>
#include <vector>

#include "KSFCore/annotations/CaseNotes.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

class NotesFixedDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr std::size_t kMaxFields = 9;

  NotesFixedDlg(const CaseNotes& notes, bool readOnly, QWidget* parent = nullptr);

  // The notes as edited: the shown fields' values and the comment; fields
  // beyond kMaxFields as they were.
  CaseNotes Edited() const;
  std::size_t FieldCount() const { return values_.size(); }
  QLabel* Label(std::size_t i) const { return labels_[i]; }
  QLineEdit* Value(std::size_t i) const { return values_[i]; }
  QPlainTextEdit* Comment() const { return comment_; }

 private:
  CaseNotes original_;
  std::vector<QLabel*> labels_;
  std::vector<QLineEdit*> values_;
  QPlainTextEdit* comment_ = nullptr;
};
