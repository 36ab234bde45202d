#pragma once
// The preferences window, run modally: folders and start-up options, the
// output device and the speed steps, the system-wide hot keys (a table of
// the 19 actions with their keys and, where a hot-key manager can tell,
// whether the system accepts each one, and a recorder for the selected
// row), and the foot pedal with its buttons. The controls edit a private
// copy of the settings; Apply (also the first step of OK) checks it,
// copies it into the global settings and stores them. Its logic is
// PrefsForm's.
//
// Threads: the main thread. Settings and store outlive the window.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "document/ui/PrefsForm.h"

class HotKeyRecorder;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class UserDefaults;

class Preferences : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kColName = 0;  // "HKName"
  static constexpr int kColKey = 1;   // "HKKey"
  static constexpr int kColStat = 2;  // "HKStat"
  static constexpr const char* kNoHotKeyManager =
      "System-wide keys are not active yet: the keys are kept for when they are.";

  // Shows an alert (title, text); tests collect them instead.
  using AlertPresenter = std::function<void(const QString& title, const QString& text)>;
  // Runs the pedal-button window on a settings copy; true when it ended
  // with OK. Tests answer for it.
  using PedalButtons = std::function<bool(Sett& copy)>;

  Preferences(Sett& global, UserDefaults& store, std::vector<std::string> devices,
              std::vector<std::string> pedals, PrefsForm::Hooks hooks, QWidget* parent = nullptr);

  void SetAlertPresenter(AlertPresenter presenter) { alert_ = std::move(presenter); }
  void SetPedalButtons(PedalButtons run) { pedalButtons_ = std::move(run); }

  // Apply: true when the settings were applied and stored.
  bool DoApply();
  // OK: apply, and close with code 1 when that succeeded. Cancel: close
  // with code 0, the private copy dropped. Both keep the shown tab.
  void accept() override;
  void reject() override;

  // --- For tests ------------------------------------------------------------
  PrefsForm& Form() { return form_; }
  QTabWidget* Tabs() const { return tabs_; }
  QLineEdit* FolderField() const { return txtFolder_; }
  QButtonGroup* FolderChoice() const { return folderChoice_; }
  QCheckBox* Check(const char* key) const;
  QDoubleSpinBox* SpeedField(const char* key) const;
  QComboBox* DevicePopUp() const { return cbxDevice_; }
  QComboBox* PedalPopUp() const { return cbxPedal_; }
  QTableWidget* HotKeyTable() const { return table_; }
  HotKeyRecorder* Recorder() const { return recorder_; }
  QLabel* HotKeyNote() const { return hotKeyNote_; }
  QPushButton* ApplyButton() const { return btnApply_; }
  QPushButton* PedalButtonsButton() const { return btnPedal_; }

 private:
  QWidget* BuildGeneral();
  QWidget* BuildAudio();
  QWidget* BuildHotKeys();
  QWidget* BuildPedal();
  QCheckBox* AddCheck(QWidget* parent, const char* key, const QString& text);
  // The controls from the private copy.
  void ShowValues();
  void ShowHotKeys();
  void UpdateEnabling();
  void OnRowSelected();
  void OnComboRecorded(const HKCombo& combo);
  void OnBrowse();
  void OnPedalButtons();
  void Alert(const QString& title, const QString& text);

  Sett& global_;
  UserDefaults& store_;
  PrefsForm form_;
  AlertPresenter alert_;
  PedalButtons pedalButtons_;
  bool showing_ = false;  // controls being set: their signals are no edits

  QTabWidget* tabs_ = nullptr;
  QButtonGroup* folderChoice_ = nullptr;
  QLineEdit* txtFolder_ = nullptr;
  QPushButton* btnBrowse_ = nullptr;
  std::vector<std::pair<std::string, QCheckBox*>> checks_;
  QDoubleSpinBox* speedLess_ = nullptr;
  QDoubleSpinBox* speedMore_ = nullptr;
  QComboBox* cbxDevice_ = nullptr;
  QTableWidget* table_ = nullptr;
  HotKeyRecorder* recorder_ = nullptr;
  QLabel* hotKeyNote_ = nullptr;
  QComboBox* cbxPedal_ = nullptr;
  QPushButton* btnPedal_ = nullptr;
  QPushButton* btnApply_ = nullptr;
};
