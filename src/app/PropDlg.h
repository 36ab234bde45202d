#pragma once
// The file properties window: one read-only text (PropertiesText) with
// its headings bold 14 pt, labels bold 13 pt and values regular 13 pt, in
// Helvetica (or the sans-serif face that stands for it).
//
// Threads: the main thread.

#include <QDialog>
#include <vector>

#include "document/ui/PropertiesText.h"

class QTextEdit;

class PropDlg : public QDialog {
  Q_OBJECT

 public:
  PropDlg(const std::vector<PropertiesText::Run>& runs, QWidget* parent = nullptr);

  QString Text() const;
  QTextEdit* View() const { return view_; }

 private:
  QTextEdit* view_ = nullptr;
};
