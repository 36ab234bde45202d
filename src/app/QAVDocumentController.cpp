/*
 * Every open path ends in one of two places: OpenDocumentWithContentsOfURL, or the address
 * window's opened callback. Both open the recording in a separate Document first. Only after it
 * opens does the shell take it over through ReplaceFrom and the open counter rise. The shell
 * reports back through the Document::Listener overrides, which refresh the attached window and
 * re-emit as FileChanged or StateChanged. Errors pass through PresentError, which logs one line
 * and then hands the texts to a test presenter or shows a window-modal warning.
 */
#include "app/QAVDocumentController.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <filesystem>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "app/OpenURLDlg.h"
#include "app/QMTWindowController.h"
#include "app/VEXSearchDlg.h"
#include "document/Sett.h"
#include "document/Transport.h"
#include "document/ui/OpenRequest.h"
#include "platform/Dispatcher.h"
#include "platform/UserFolders.h"

// A null log falls back to the silent logger, so log_ is never null below. shell_ is declared, and
// so built, before transport_, which is given the shell.
QAVDocumentController::QAVDocumentController(Sett& settings, Dispatcher& dispatcher,
                                             Document::OutputFactory outputs,
                                             CReleaseModeDebug* log)
    : settings_(settings),
      dispatcher_(dispatcher),
      outputs_(std::move(outputs)),
      log_(log != nullptr ? log : &CReleaseModeDebug::Silent()),
      shell_(std::make_unique<Document>(settings_, dispatcher_, outputs_, log_)),
      transport_(std::make_unique<Transport>(*shell_, settings_)) {
  shell_->SetListener(this);
  // Each transport change refreshes the window's enabling and texts, but only once SetWindow has
  // attached a window. It is always re-signalled as StateChanged.
  transport_->SetChangedCallback([this] {
    if (window_ != nullptr) window_->UpdateUIState();
    emit StateChanged();
  });
}

// The order matters. Both dialogs go first, then the listener is cleared so the shell's teardown
// cannot call back into this half-destroyed controller. The transport, which refers to the shell,
// is dropped before the shell itself.
QAVDocumentController::~QAVDocumentController() {
  delete searchDlg_.data();
  delete urlDlg_.data();  // before the shell it opens into
  shell_->SetListener(nullptr);
  transport_.reset();
  shell_.reset();  // saves what is pending
}

// Null until SetWindow is called, so dialogs made before then have no parent window.
QWidget* QAVDocumentController::DialogParent() const {
  return window_;
}

bool QAVDocumentController::OpenDocumentWithContentsOfURL(const std::string& path,
                                                          COneErrInfo* err) {
  log_->Printf(0, "openDocumentWithContentsOfURL(Docs=%i): URL=[%s]", 1, path.c_str());
  // The recording is opened aside; the window changes only when it opened.
  Document opening(settings_, dispatcher_, outputs_, log_);
  COneErrInfo rec(log_);
  // On failure the shell is left untouched, and COneErrInfo::Finish passes rec's details to *err
  // and gives the false result.
  if (!opening.Open(path, &rec)) return COneErrInfo::Finish(err, rec);
  // Counted before ReplaceFrom, so anything ReplaceFrom calls back already reads the new count.
  ++openCount_;
  shell_->ReplaceFrom(&opening, path);
  return true;
}

QString QAVDocumentController::SelectOpenFile() {
  // Starts in the fixed folder when UseThisFold is on, otherwise in the last folder used.
  const QString start =
      QString::fromStdString(settings_.IsOn("UseThisFold") ? settings_.Text("ThisFoldName")
                                                           : settings_.Text("LastFoldName"));
  const QString chosen = QFileDialog::getOpenFileName(DialogParent(), tr("Open Recording"), start,
                                                      tr("KSF recordings (*.ksf)"));
  if (chosen.isEmpty()) return {};
  // Choosing /data/rec/a.ksf stores /data/rec as LastFoldName. A cancel returns early and leaves
  // the setting as it was.
  settings_.SetText("LastFoldName", QFileInfo(chosen).absolutePath().toStdString());
  return chosen;
}

void QAVDocumentController::OpenDocument() {
  const QString chosen = SelectOpenFile();
  if (chosen.isEmpty()) return;
  COneErrInfo err(log_);
  if (!OpenDocumentWithContentsOfURL(chosen.toStdString(), &err)) {
    // An error without text falls back to the generic cannot-open sentence.
    PresentError(err.GetText().empty() ? QString::fromLatin1(kTextCannotOpen)
                                       : QString::fromStdString(err.GetText()),
                 QString::fromLatin1(kTextCannotOpenHint));
  }
}

void QAVDocumentController::NewDocument() {
  // With nothing open this does nothing, so no replacement and no FileChanged follow. Otherwise
  // ReplaceFrom with no source leaves the shell empty.
  if (!shell_->IsFileOpened()) return;
  shell_->ReplaceFrom(nullptr, {});
}

bool QAVDocumentController::OpenRequested(const QString& argument, const QString& workingFolder) {
  const OpenRequest::Target target =
      OpenRequest::Classify(argument.toStdString(), workingFolder.toStdString());
  // Only the file branch can return true. Addresses return false at once because the address
  // window opens them later. Refused arguments are reported with the classifier's text as the
  // hint.
  switch (target.kind) {
    case OpenRequest::Kind::kAddress:
      log_->Printf(0, "URL event [%s]", argument.toUtf8().constData());
      OpenAddress(target.text);
      return false;
    case OpenRequest::Kind::kInvalid:
      log_->Printf(0, "!!!Open request refused: %s", target.text.c_str());
      PresentError(QString::fromLatin1(kTextCannotOpen), QString::fromStdString(target.text));
      return false;
    case OpenRequest::Kind::kFile:
      break;
  }
  COneErrInfo err(log_);
  if (OpenDocumentWithContentsOfURL(target.text, &err)) return true;
  // The hint puts the generic hint and the requested path on two lines. PresentError flattens them
  // to one line for the log only.
  PresentError(err.GetText().empty() ? QString::fromLatin1(kTextCannotOpen)
                                     : QString::fromStdString(err.GetText()),
               QStringLiteral("%1\n%2").arg(QString::fromLatin1(kTextCannotOpenHint),
                                            QString::fromStdString(target.text)));
  return false;
}

void QAVDocumentController::OpenAddress(const std::string& address) {
  OpenURLWithURL(QString::fromStdString(address), true);
}

OpenURLDlg& QAVDocumentController::AddressDialog() {
  // urlDlg_ is a QPointer, so if the dialog has been deleted it reads as null and a fresh one is
  // built. Frames are handed over only if a window exists at creation time.
  if (!urlDlg_) {
    urlDlg_ = new OpenURLDlg(settings_, dispatcher_, outputs_, log_, DialogParent());
    // Mirrors OpenDocumentWithContentsOfURL: the dialog opened the recording in its own Document,
    // and the shell takes it over under the dialog's URL.
    urlDlg_->SetOpened([this](Document& opened) {
      ++openCount_;
      shell_->ReplaceFrom(&opened, opened.Url());
    });
    if (window_ != nullptr) urlDlg_->SetFrames(window_->Frames());
    urlDlg_->SetRefused([this](const QString& why, const QString& address) {
      // An empty reason becomes the generic cannot-open text, with the address as the hint.
      PresentError(why.isEmpty() ? QString::fromLatin1(kTextCannotOpen) : why, address);
    });
  }
  return *urlDlg_;
}

void QAVDocumentController::OpenURLWithURL(const QString& address, bool addToHistory) {
  OpenURLDlg& dlg = AddressDialog();
  // The address and the history flag are set before Show, so Show works with this request's
  // values.
  dlg.setMInitURL(address);
  dlg.setMbAddToHist(addToHistory);
  dlg.Show();
}

void QAVDocumentController::ShowSearch() {
  // Created once, with the window as parent if there is one. Show, raise and activate also bring
  // an already open search window to the front.
  if (!searchDlg_) searchDlg_ = new VEXSearchDlg(*this, dispatcher_, log_, DialogParent());
  searchDlg_->show();
  searchDlg_->raise();
  searchDlg_->activateWindow();
}

VEXSearchDlg* QAVDocumentController::SearchWindow() const {
  return searchDlg_.data();
}

void QAVDocumentController::ShowOpenURL() {
  OpenURLDlg& dlg = AddressDialog();
  dlg.setMbAddToHist(true);
  dlg.Show();
}

void QAVDocumentController::OpenLastFile() {
  // Runs only with LoadLastFile on and nothing opened yet, so a recording already in the shell is
  // never replaced here.
  if (!settings_.IsOn("LoadLastFile") || shell_->IsFileOpened()) return;
  const std::string last = settings_.Text("LastFile");
  log_->Printf(0, "Open last used file [%s]", last.c_str());
  // The error_code overload does not throw: an empty path, a missing file, a directory or an
  // unreadable path all count as "does not exist" and are only logged.
  std::error_code ec;
  if (last.empty() || !std::filesystem::is_regular_file(last, ec)) {
    log_->Printf(0, "Last used file [%s] does not exist", last.c_str());
    return;
  }
  COneErrInfo err(log_);
  if (!OpenDocumentWithContentsOfURL(last, &err)) {
    PresentError(QString::fromStdString(err.GetText()), QString::fromLatin1(kTextCannotOpenHint));
  }
}

bool QAVDocumentController::PerformDocSave(bool force) {
  return shell_->PerformFileSave(force);
}

void QAVDocumentController::PresentError(const QString& description, const QString& hint) {
  // One line in the log, whatever the texts hold.
  QString info = hint;
  // With a hint of "a\nb" the log gets "a b"; the presenter and the box still receive the hint
  // with its line break.
  info.replace(QLatin1Char('\n'), QLatin1Char(' '));
  log_->Printf(0, "presentError: err=[%s]; userinfo=%s", description.toUtf8().constData(),
               info.toUtf8().constData());
  // A test presenter replaces the message box entirely; the log line above is written either way.
  if (presenter_) {
    presenter_(description, hint);
    return;
  }
  // Not modal for the application: playback, timers and the bus go on.
  auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(),
                              description, QMessageBox::Ok, DialogParent());
  box->setInformativeText(hint);
  // open() returns at once and WA_DeleteOnClose frees the box when it is dismissed, so the caller
  // keeps running and nothing has to hold on to the box.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

void QAVDocumentController::DocumentReplaced() {
  // The window's file view is rebuilt before the transport resets, and the reset's change callback
  // then refreshes the state again.
  if (window_ != nullptr) window_->UpdateUIFile();
  // Normal speed, the volume, the retained position; the window's state
  // follows through the transport's change callback.
  transport_->FileChanged();
  emit FileChanged();
}

// Which notification it was does not matter: the window is fully refreshed and StateChanged is
// emitted either way.
void QAVDocumentController::PlayerNotification(int) {
  if (window_ != nullptr) window_->UpdateUIState();
  emit StateChanged();
}

// Errors from the shell carry no hint, so the box shows only the description.
void QAVDocumentController::PresentError(const std::string& text) {
  PresentError(QString::fromStdString(text), {});
}
