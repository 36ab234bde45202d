#pragma once
// The case notes of a recording without fixed fields: the free note text
// in a scrollable view; grey and not editable when the recording cannot be
// written. OK keeps the text (the caller stores it and saves at once when
// it changed), Cancel discards it.
//
// Threads: the main thread.

#include <QDialog>
#include <string>

class CaseNotes;
class QPlainTextEdit;

class NotesDlg : public QDialog {
  Q_OBJECT

 public:
  NotesDlg(const CaseNotes& notes, bool readOnly, QWidget* parent = nullptr);

  // The edited text (lines ended by CR LF, as stored).
  std::string Text() const;
  QPlainTextEdit* View() const { return view_; }

 private:
  QPlainTextEdit* view_ = nullptr;
};
