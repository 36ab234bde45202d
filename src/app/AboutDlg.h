#pragma once
// The About box: "About QEB Player", the product name, "Version 3.4
// (6360)", the copyright line and the credits (what the player is built
// with). OK and Cancel close it (with 1 and 0).
//
// Threads: the main thread.

#include <QDialog>

class QLabel;
class QTextBrowser;

class AboutDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kProduct = "QEB Player";
  static constexpr const char* kCopyright = "Copyright \u00A9 Falderon. All rights reserved.";

  explicit AboutDlg(QWidget* parent = nullptr);

  // "Version %1 (%2)" with the version and the build.
  static QString VersionText();
  // The credits as rich text.
  static QString Credits();
};
