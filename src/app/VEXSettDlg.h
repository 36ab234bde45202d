#pragma once
// The search server's settings sheet: its search page address (`VEXURL`),
// the user name (`VEXUsr`) and the password, which goes to the keyring
// (SecretStore::Shared()), never into the settings text. When no keyring
// answers, the password is kept for this session only and the sheet says
// so.
//
// Threads: the main thread.

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class Sett;

class VEXSettDlg : public QDialog {
  Q_OBJECT

 public:
  // save writes the settings to the user defaults (may be empty).
  VEXSettDlg(Sett& settings, std::function<void()> save, QWidget* parent);

  // The fields from the settings and the store (called when shown).
  void Load();
  // Stores the stripped entries; the sheet ends with code 1.
  void onOK();

  QLineEdit* txtURL() const { return txtURL_; }
  QLineEdit* txtUser() const { return txtUser_; }
  QLineEdit* txtPsw() const { return txtPsw_; }
  QLabel* Notice() const { return notice_; }

 private:
  Sett& settings_;
  std::function<void()> save_;
  QLineEdit* txtURL_;
  QLineEdit* txtUser_;
  QLineEdit* txtPsw_;
  QLabel* notice_;
};
