/*
 * Runs the open-from-address window. onOpen creates a fresh Document in opening_ and starts
 * OpenAddress with two callbacks; each callback acts only while opening_ still holds the document
 * it was made for. Log texts go through LogFromProcedure, which moves the phase and notes login
 * refusals. The end of an attempt comes through AttemptEnded, which either shows the login fields
 * or hides the window and passes the document to opened_. Dropped or finished documents are handed
 * to a posted dispatcher task instead of being destroyed at once.
 */
#include "app/OpenURLDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <optional>
#include <utility>
#include <vector>

#include "WinCommon/CReleaseModeDebug.h"
#include "app/ActionLog.h"
#include "document/Sett.h"
#include "document/ui/AddressForm.h"
#include "platform/Dispatcher.h"
#include "platform/UserDefaults.h"

OpenURLDlg::OpenURLDlg(Sett& settings, Dispatcher& dispatcher, Document::OutputFactory outputs,
                       CReleaseModeDebug* log, QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      dispatcher_(dispatcher),
      outputs_(std::move(outputs)),
      log_(log != nullptr ? log : &CReleaseModeDebug::Silent()) {
  setObjectName(QStringLiteral("OpenURLDlg"));
  setWindowTitle(tr("Open URL"));
  setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(tr("Address:")));
  cbxURL_ = new QComboBox;
  cbxURL_->setEditable(true);
  cbxURL_->setInsertPolicy(QComboBox::NoInsert);
  cbxURL_->setMinimumWidth(420);
  cbxURL_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row->addWidget(cbxURL_, 1);
  column->addLayout(row);

  login_ = new QGroupBox(tr("The server asks for a login"));
  auto* form = new QFormLayout(login_);
  txtUser_ = new QLineEdit;
  txtPsw_ = new QLineEdit;
  txtPsw_->setEchoMode(QLineEdit::Password);
  form->addRow(tr("User name:"), txtUser_);
  form->addRow(tr("Password:"), txtPsw_);
  login_->hide();
  column->addWidget(login_);

  phaseLabel_ = new QLabel;
  column->addWidget(phaseLabel_);
  txtLog_ = new QTextEdit;
  txtLog_->setReadOnly(true);
  // Header lines are long: they scroll sideways rather than wrap.
  txtLog_->setLineWrapMode(QTextEdit::NoWrap);
  txtLog_->setMinimumHeight(220);
  column->addWidget(txtLog_, 1);

  auto* buttons = new QDialogButtonBox;
  btnOpen_ = buttons->addButton(tr("&Open"), QDialogButtonBox::AcceptRole);
  btnCancel_ = buttons->addButton(QDialogButtonBox::Cancel);
  // Return opens; the combo box's own list takes Return while it is up.
  btnOpen_->setDefault(true);
  btnOpen_->setAutoDefault(true);
  column->addWidget(buttons);
  connect(btnOpen_, &QPushButton::clicked, this, [this] {
    ActionLog::Perform("onOpen:", this, btnOpen_, [this] {
      onOpen();
      return true;
    });
  });
  connect(btnCancel_, &QPushButton::clicked, this, [this] {
    ActionLog::Perform("onCancel:", this, btnCancel_, [this] {
      onCancel();
      return true;
    });
  });
  resize(640, 420);
}

OpenURLDlg::~OpenURLDlg() {
  // Cancels a running attempt before opening_ is destroyed along with the other members.
  if (opening_) opening_->CancelOpening();
}

void OpenURLDlg::SetFrames(UserDefaults* frames) {
  frames_ = frames;
  if (frames_ == nullptr) return;
  // The frame is stored as base64 text of saveGeometry's bytes (see hideEvent); nothing is
  // restored when the key is absent.
  if (const std::optional<std::string> frame = frames_->Get(kFrameKey)) {
    restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*frame)));
  }
}

void OpenURLDlg::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (frames_ != nullptr) frames_->Set(kFrameKey, saveGeometry().toBase64().toStdString());
}

void OpenURLDlg::fillURLs() {
  // Rebuilds the list from the settings' URL array in stored order, so item 0 is the array's first
  // entry.
  cbxURL_->clear();
  const AdsConstRecordRef rec = std::as_const(settings_).Record();
  const auto history = rec.Array("URL");
  for (std::size_t i = 0; i < history.Count(); ++i) {
    cbxURL_->addItem(QString::fromStdString(history.At(i).Text()));
  }
}

void OpenURLDlg::addToURLHistory(const std::string& text) {
  std::vector<std::string> history;
  {
    const AdsConstRecordRef rec = std::as_const(settings_).Record();
    const auto array = rec.Array("URL");
    for (std::size_t i = 0; i < array.Count(); ++i) history.push_back(array.At(i).Text());
  }
  AddressForm::AddToURLHistory(&history, text);
  const AdsArrayRef array = settings_.Record().Array("URL");
  // Sizing the array to the new list first means a shorter list leaves no old entries behind.
  array.SetCount(history.size());
  for (std::size_t i = 0; i < history.size(); ++i) array.At(i).SetTextValue(history[i]);
}

void OpenURLDlg::Show() {
  // A link from a browser (ksfhttp:...) is kept and shown as its address.
  const QString address =
      QString::fromStdString(URLOpener::AddressFromEvent(initURL_.trimmed().toStdString()));
  // Cleared so that a later Show without a new address does not open the same one again.
  initURL_.clear();
  fillURLs();
  if (!address.isEmpty()) {
    cbxURL_->setEditText(address);
  } else if (cbxURL_->count() > 0) {
    cbxURL_->setCurrentIndex(0);
  }
  show();
  raise();
  activateWindow();
  // Opening starts only after the window is up, so its log and phase appear in a visible window.
  if (!address.isEmpty()) onOpen();
}

void OpenURLDlg::onOpen() {
  const QString text = cbxURL_->currentText().trimmed();
  // Any earlier attempt is dropped first, even when the field is empty and nothing new starts.
  DropOpening();
  if (text.isEmpty()) return;
  const std::string address = text.toStdString();
  txtLog_->clear();
  SetPhase(0);
  URLOpener::Options options;
  // A login the server asked for goes with the next attempt only.
  if (login_->isVisible() && !txtUser_->text().isEmpty()) {
    options.credentials = true;
    options.user = txtUser_->text().toStdString();
    options.password = txtPsw_->text().toStdString();
  }
  authAsked_ = false;
  opening_ = std::make_unique<Document>(settings_, dispatcher_, outputs_, log_);
  // This pointer identifies the attempt: callbacks from a document that has since been replaced or
  // dropped compare unequal and are ignored.
  const Document* opening = opening_.get();
  std::string why;
  const bool started = opening_->OpenAddress(
      address, std::move(options),
      [this, opening](bool opened, const std::string& reason) {
        if (opening_.get() == opening) AttemptEnded(opened, reason);
      },
      [this, opening](int level, const std::string& line) {
        if (opening_.get() == opening) LogFromProcedure(level, line);
      },
      &why);
  // When the request cannot start, the reason goes to refused_ if one is set, otherwise into the
  // log pane in red (level 1).
  if (!started) {
    DropOpening();
    if (refused_) {
      refused_(QString::fromStdString(why), text);
    } else {
      addLog(1, QString::fromStdString(why) + QStringLiteral("\n"));
    }
    return;
  }
  // fillURLs clears the combo box, so the typed address is set back as its edit text afterwards.
  if (addToHist_) {
    addToURLHistory(address);
    fillURLs();
    cbxURL_->setEditText(text);
  }
  btnOpen_->setEnabled(false);
}

void OpenURLDlg::onCancel() {
  if (opening_) {
    log_->Printf(0, "Opening cancelled");
    DropOpening();
  }
  txtPsw_->clear();
  hide();
}

void OpenURLDlg::reject() {
  onCancel();
}

void OpenURLDlg::DropOpening() {
  if (!opening_) return;
  // After the move, the only owner is the posted task, so the document outlives the current call
  // even when that call is one of its own callbacks.
  opening_->CancelOpening();
  // Not destroyed here: this may run inside the opening's own callbacks.
  dispatcher_.Post([old = std::shared_ptr<Document>(std::move(opening_))] {});
  btnOpen_->setEnabled(true);
}

void OpenURLDlg::LogFromProcedure(int level, const std::string& text) {
  log_->Printf(0, "Open URL: %s", text.c_str());
  SetPhase(AddressForm::PhaseOfLog(text, phase_));
  if (AddressForm::IsAuthFailure(level, text)) authAsked_ = true;
  addLog(level, QString::fromStdString(text));
}

void OpenURLDlg::SetPhase(int phase) {
  phase_ = phase;
  phaseLabel_->setText(QString::fromStdString(AddressForm::PhaseText(phase)));
}

void OpenURLDlg::addLog(int level, const QString& text) {
  QScrollBar* bar = txtLog_->verticalScrollBar();
  // The view is pinned to the bottom only if it was already there; a view the user scrolled back
  // stays put.
  const bool atEnd = bar->value() == bar->maximum();
  QString shown = text;
  // Each entry gets its own block, so CR is removed and one trailing LF dropped; e.g. "HTTP/1.1
  // 200 OK\r\n" shows as "HTTP/1.1 200 OK".
  shown.remove(QLatin1Char('\r'));
  if (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
  QTextCursor cursor(txtLog_->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format;
  format.setFontFamilies({QStringLiteral("Helvetica"), QStringLiteral("sans-serif")});
  format.setFontPointSize(13);
  // Level 0 is normal weight; every other level is bold, red for 1, dark green for 2 and black
  // otherwise.
  format.setFontWeight(level == 0 ? QFont::Normal : QFont::Bold);
  format.setForeground(level == 1   ? QColor(Qt::red)
                       : level == 2 ? QColor::fromRgbF(0, 0.5, 0)
                                    : QColor(Qt::black));
  // A block break comes before every entry but the first, so the pane never starts with an empty
  // line.
  if (!txtLog_->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(shown, format);
  if (atEnd) bar->setValue(bar->maximum());
}

void OpenURLDlg::AttemptEnded(bool opened, const std::string& why) {
  // The opening document goes once this call is over (its callback is on
  // the stack).
  std::shared_ptr<Document> opening(std::move(opening_));
  dispatcher_.Post([opening] {});
  btnOpen_->setEnabled(true);
  if (!opened) {
    log_->Printf(0, "!!!Remote recording not opened: %s", why.c_str());
    if (authAsked_) {
      // Only a login refusal shows the fields; other failures just re-enable Open and leave the
      // log. Focus goes to the user name when it is empty, otherwise to the password.
      login_->show();
      addLog(1, tr("Enter the user name and password, then press Open.\n"));
      (txtUser_->text().isEmpty() ? txtUser_ : txtPsw_)->setFocus();
    }
    return;
  }
  // On success the password is wiped and the login group hidden before the window closes; the
  // local shared_ptr keeps the document alive while opened_ takes it.
  txtPsw_->clear();
  login_->hide();
  hide();
  if (opened_) opened_(*opening);
}
