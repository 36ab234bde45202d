#pragma once
// A note view of the bookmark list (public or private note): plain text,
// Tab moves the focus to the next view and Shift-Tab to the previous one;
// Tab with any other modifier does nothing (it never types a tab).
//
// Threads: the main thread.

#include <QPlainTextEdit>

class BMNoteText : public QPlainTextEdit {
  Q_OBJECT

 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
