/*
 * Edits the search server's address, user name and password in Sett, and writes the password to
 * the shared SecretStore. Load fills the fields each time the sheet is opened and shows a notice
 * about the keyring. onOK strips the entries, writes them, runs the save callback and ends the
 * sheet with code 1. Cancel only rejects, leaving the settings unchanged.
 */
#include "app/VEXSettDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "WinCommon/RMDMac.h"
#include "app/ActionLog.h"
#include "document/Sett.h"
#include "document/ui/SearchForm.h"
#include "platform/SecretStore.h"

VEXSettDlg::VEXSettDlg(Sett& settings, std::function<void()> save, QWidget* parent)
    : QDialog(parent), settings_(settings), save_(std::move(save)) {
  setObjectName(QStringLiteral("VEXSettDlg"));
  setWindowTitle(tr("VEX Server"));
  // Window-modal: only the parent window is blocked while the sheet is open.
  setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  txtURL_ = new QLineEdit;
  txtURL_->setMinimumWidth(360);
  txtURL_->setPlaceholderText(QStringLiteral("https://server/VEX/Search.htm"));
  txtUser_ = new QLineEdit;
  txtPsw_ = new QLineEdit;
  txtPsw_->setEchoMode(QLineEdit::Password);
  form->addRow(tr("Search page:"), txtURL_);
  form->addRow(tr("User name:"), txtUser_);
  form->addRow(tr("Password:"), txtPsw_);
  column->addLayout(form);
  notice_ = new QLabel;
  notice_->setWordWrap(true);
  notice_->hide();
  column->addWidget(notice_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this, buttons] {
    ActionLog::Perform("onOK:", this, buttons, [this] {
      onOK();
      return true;
    });
  });
  connect(buttons, &QDialogButtonBox::rejected, this, [this, buttons] {
    ActionLog::Perform("onCancel:", this, buttons, [this] {
      reject();
      return true;
    });
  });
}

void VEXSettDlg::Load() {
  txtURL_->setText(QString::fromStdString(settings_.Text("VEXURL")));
  txtUser_->setText(QString::fromStdString(settings_.Text("VEXUsr")));
  std::string why;
  SecretStore& store = SecretStore::Shared();
  txtPsw_->setText(QString::fromStdString(settings_.ServerPassword(store, &why)));
  // Notice precedence: first the keyring's error from reading the password, then the store's own
  // notice, then the session-only text when the store is not persistent.
  std::string notice = !why.empty() ? why : store.Notice();
  if (notice.empty() && !store.Persistent()) {
    notice = "No keyring is reachable: the password is kept for this session only.";
  }
  notice_->setText(QString::fromStdString(notice));
  notice_->setVisible(!notice.empty());
}

void VEXSettDlg::onOK() {
  const std::string url = SearchForm::Strip(txtURL_->text().toStdString());
  const std::string user = SearchForm::Strip(txtUser_->text().toStdString());
  const std::string password = SearchForm::Strip(txtPsw_->text().toStdString());
  SecretStore& store = SecretStore::Shared();
  settings_.SetText("VEXURL", url);
  settings_.SetText("VEXUsr", user);
  if (password.empty()) {
    // A password taken out must not stay in the keyring.
    std::string why;
    // The key is the newly entered address and user; a failed removal is only logged, and VEXPsw
    // is emptied regardless.
    if (store.Remove(SecretStore::Key{url, user}, &why) != SecretStore::Result::kOk) {
      RMDMac::Instance().Printf(0, "!!!VEXSettDlg: the password cannot be removed (%s)",
                                why.c_str());
    }
    settings_.SetText("VEXPsw", "");
  } else {
    // Into the store at once; the settings text keeps only the marker.
    settings_.SetText("VEXPsw", password);
    settings_.MovePasswordToStore(store);
  }
  // The field is emptied so the password text does not stay in the widget; Load refills it from
  // the store next time.
  txtPsw_->clear();
  if (save_) save_();
  // Code 1 is the value the search window's finished handler takes as acceptance.
  done(1);
}
