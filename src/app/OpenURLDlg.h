#pragma once
// The address window: opens a recording from an HTTP(S) address (also in
// its ksfhttp: and ksfhttps: forms) through the opening procedure, shows
// the procedure's texts as they come in a coloured log pane (plain black,
// errors bold red, successes bold dark green) and the phase it is in.
// The address field keeps the history of the settings' `URL` list. A
// server that wants a login (401 or 407) shows the user and password
// fields; Open then tries again with them. The password is never logged,
// never put into the history and forgotten when the window closes.
//
// A failed attempt leaves the window open with its log; a successful one
// closes it and hands the opened document to the controller (Opened).
// Cancel stops an attempt in progress.
//
// Threads: the main thread.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "document/Document.h"

class CReleaseModeDebug;
class Dispatcher;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class Sett;
class UserDefaults;

class OpenURLDlg : public QDialog {
  Q_OBJECT

 public:
  // Told the document that opened the address; it may take its player.
  using Opened = std::function<void(Document& opened)>;

  OpenURLDlg(Sett& settings, Dispatcher& dispatcher, Document::OutputFactory outputs,
             CReleaseModeDebug* log, QWidget* parent);
  ~OpenURLDlg() override;

  void SetOpened(Opened opened) { opened_ = std::move(opened); }
  // The window's frame is kept there under kFrameKey (null: nowhere).
  static constexpr const char* kFrameKey = "OpenURLDlg.Frame";
  void SetFrames(UserDefaults* frames);
  // Shows an address that is none, or a request that cannot start (the
  // controller's alert); without one the reason goes into the log pane.
  using Refused = std::function<void(const QString& why, const QString& address)>;
  void SetRefused(Refused refused) { refused_ = std::move(refused); }

  // Set before the window shows; with an initial address Show starts
  // opening at once.
  void setMInitURL(const QString& address) { initURL_ = address; }
  void setMbAddToHist(bool add) { addToHist_ = add; }
  // Shows the window (filled from the history) and, with an initial
  // address, starts opening it.
  void Show();

  // The Open button: a new attempt on the address field's text.
  void onOpen();
  // The Cancel button: stops an attempt and closes the window.
  void onCancel();

  // The phase shown (0 idle, 1...5 the download phases, then
  // AddressForm::kPhaseAnalysing and kPhaseOpened).
  int Phase() const { return phase_; }
  // An attempt was started and has not ended (nor been cancelled).
  bool IsOpening() const { return opening_ != nullptr; }

  QComboBox* cbxURL() const { return cbxURL_; }
  QTextEdit* txtLog() const { return txtLog_; }
  QPushButton* btnOpen() const { return btnOpen_; }
  QLabel* PhaseLabel() const { return phaseLabel_; }
  QGroupBox* Login() const { return login_; }
  QLineEdit* txtUser() const { return txtUser_; }
  QLineEdit* txtPsw() const { return txtPsw_; }

 protected:
  void reject() override;
  void hideEvent(QHideEvent* event) override;

 private:
  void fillURLs();
  void addToURLHistory(const std::string& text);
  void addLog(int level, const QString& text);
  void LogFromProcedure(int level, const std::string& text);
  void AttemptEnded(bool opened, const std::string& why);
  void SetPhase(int phase);
  void DropOpening();

  Sett& settings_;
  Dispatcher& dispatcher_;
  Document::OutputFactory outputs_;
  CReleaseModeDebug* log_;
  Opened opened_;
  Refused refused_;
  UserDefaults* frames_ = nullptr;
  QString initURL_;
  bool addToHist_ = true;
  int phase_ = 0;
  bool authAsked_ = false;  // the current attempt was refused for a login
  std::unique_ptr<Document> opening_;

  QComboBox* cbxURL_;
  QTextEdit* txtLog_;
  QLabel* phaseLabel_;
  QGroupBox* login_;
  QLineEdit* txtUser_;
  QLineEdit* txtPsw_;
  QPushButton* btnOpen_;
  QPushButton* btnCancel_;
};
