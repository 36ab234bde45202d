/*
 * Runs the preferences window over a PrefsForm built from the global settings. Each page's widgets
 * write their changes into the form, through its setters or form_.Private, and then call
 * UpdateEnabling, which reads from the form what should be enabled. ShowValues fills the widgets
 * from the form with showing_ set, so the change handlers that test it do not write the values
 * back. Apply, OK and Cancel run through ActionLog::Perform. Apply and OK save through
 * form_.DoApply, and OK and Cancel both store the current tab before closing.
 */
#include "app/Preferences.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "WinCommon/RMDMac.h"
#include "app/ActionLog.h"
#include "app/FootCtrlDlg.h"
#include "app/HotKeyRecorder.h"
#include "platform/UserDefaults.h"

Preferences::Preferences(Sett& global, UserDefaults& store, std::vector<std::string> devices,
                         std::vector<std::string> pedals, PrefsForm::Hooks hooks, QWidget* parent)
    : QDialog(parent),
      global_(global),
      store_(store),
      form_(global, std::move(devices), std::move(pedals), std::move(hooks), &RMDMac::Instance()) {
  setObjectName(QStringLiteral("Preferences"));
  const QString app = QGuiApplication::applicationDisplayName();
  // Falls back to the fixed name when the application sets no display name.
  setWindowTitle(tr("%1 Preferences").arg(app.isEmpty() ? QStringLiteral("QEB Player") : app));

  tabs_ = new QTabWidget(this);
  tabs_->addTab(BuildGeneral(), tr("General"));
  tabs_->addTab(BuildAudio(), tr("Audio"));
  tabs_->addTab(BuildHotKeys(), tr("Hot Keys"));
  tabs_->addTab(BuildPedal(), tr("Foot Pedal"));

  auto* box = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  btnApply_ = box->button(QDialogButtonBox::Apply);
  btnApply_->setObjectName(QStringLiteral("btnApply"));
  connect(box, &QDialogButtonBox::accepted, this, &Preferences::accept);
  connect(box, &QDialogButtonBox::rejected, this, &Preferences::reject);
  connect(btnApply_, &QPushButton::clicked, this, [this] {
    ActionLog::Perform("onApply:", this, btnApply_, [this] {
      // Enabling is refreshed whether or not the apply succeeded; the flag is returned to
      // ActionLog::Perform.
      const bool applied = DoApply();
      UpdateEnabling();
      return applied;
    });
  });

  auto* column = new QVBoxLayout(this);
  column->addWidget(tabs_);
  column->addWidget(box);

  ShowValues();
  tabs_->setCurrentIndex(form_.InitialTab());
  resize(560, 520);
}

QCheckBox* Preferences::AddCheck(QWidget* parent, const char* key, const QString& text) {
  auto* box = new QCheckBox(text, parent);
  // The settings key is both the object name and the checks_ key that Check and ShowValues look
  // up.
  box->setObjectName(QString::fromLatin1(key));
  const std::string k = key;
  connect(box, &QCheckBox::toggled, this, [this, k](bool on) {
    // Ignored while ShowValues fills the widgets, so filling never writes back into the form.
    if (showing_) return;
    // Two switches go through form setters, and the pedal switch also passes the current pedal
    // index; any other check is stored as 1 or 0 under its own key.
    if (k == "UseHotkeys") {
      form_.SetUseHotkeys(on);
      ShowHotKeys();  // the statuses follow the switch
    } else if (k == "UseFootPedal") {
      form_.SetUseFootPedal(on, cbxPedal_->currentIndex());
    } else {
      form_.Private().SetInt(k, on ? 1 : 0);
    }
    UpdateEnabling();
  });
  checks_.emplace_back(k, box);
  return box;
}

QCheckBox* Preferences::Check(const char* key) const {
  for (const auto& [k, box] : checks_) {
    if (k == key) return box;
  }
  // An unknown key gives null.
  return nullptr;
}

QDoubleSpinBox* Preferences::SpeedField(const char* key) const {
  const std::string k = key;
  // Only the two step keys map to fields; any other key gives null.
  return k == "StepSpeedLess" ? speedLess_ : k == "StepSpeedMore" ? speedMore_ : nullptr;
}

QWidget* Preferences::BuildGeneral() {
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  column->addWidget(new QLabel(tr("The Open window starts in"), page));
  folderChoice_ = new QButtonGroup(page);
  auto* last = new QRadioButton(tr("the folder used last"), page);
  auto* fixed = new QRadioButton(tr("this folder:"), page);
  folderChoice_->addButton(last, 0);
  folderChoice_->addButton(fixed, 1);
  column->addWidget(last);
  auto* row = new QHBoxLayout;
  row->addWidget(fixed);
  txtFolder_ = new QLineEdit(page);
  txtFolder_->setObjectName(QStringLiteral("txtFolder"));
  row->addWidget(txtFolder_, 1);
  btnBrowse_ = new QPushButton(tr("Browse..."), page);
  btnBrowse_->setObjectName(QStringLiteral("btnBrowse"));
  row->addWidget(btnBrowse_);
  column->addLayout(row);
  // There is no showing_ test here because idClicked fires on clicks only, not when ShowValues
  // checks a button.
  connect(folderChoice_, &QButtonGroup::idClicked, this, [this](int id) {
    form_.Private().SetInt("UseThisFold", id == 1 ? 1 : 0);
    UpdateEnabling();
  });
  // The typed text goes to the form only outside ShowValues; OnBrowse also reaches the form
  // through this handler.
  connect(txtFolder_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (showing_) return;
    form_.SetFolderText(text.toStdString());
    UpdateEnabling();
  });
  connect(btnBrowse_, &QPushButton::clicked, this, [this] {
    ActionLog::Perform("onBrowse:", this, btnBrowse_, [this] {
      OnBrowse();
      return true;
    });
  });

  column->addSpacing(12);
  column->addWidget(
      AddCheck(page, "RetainFilePos", tr("Remember the play position of each recording")));
  column->addWidget(AddCheck(page, "LoadLastFile", tr("Open the last recording at start")));
  column->addWidget(AddCheck(page, "BMTitlesFromFile", tr("Bookmark titles from the recording")));
  column->addWidget(AddCheck(page, "RetainSpeed", tr("Play at the last speed chosen")));
  column->addStretch(1);
  return page;
}

QWidget* Preferences::BuildAudio() {
  auto* page = new QWidget(this);
  auto* form = new QFormLayout(page);
  cbxDevice_ = new QComboBox(page);
  cbxDevice_->setObjectName(QStringLiteral("cbxDevice"));
  for (const std::string& item : form_.DeviceItems()) {
    cbxDevice_->addItem(QString::fromStdString(item));
  }
  // Item 0 shows the translated default device name in place of the form's text.
  cbxDevice_->setItemText(0, tr(PrefsForm::kDefaultDevice));
  // activated fires only on a user choice, so ShowValues setting the index does not call
  // ChooseDevice.
  connect(cbxDevice_, &QComboBox::activated, this, [this](int index) {
    form_.ChooseDevice(index);
    UpdateEnabling();
  });
  form->addRow(tr("Output device:"), cbxDevice_);

  // Makes a step field with two decimals, steps of 0.05 and a range from 0.01 to max; e.g. the
  // step below normal speed is capped at 0.5.
  auto speed = [this, page](const char* key, double max) {
    auto* box = new QDoubleSpinBox(page);
    box->setObjectName(QString::fromLatin1(key));
    box->setDecimals(2);
    box->setSingleStep(0.05);
    box->setRange(0.01, max);
    const std::string k = key;
    connect(box, &QDoubleSpinBox::valueChanged, this, [this, k](double value) {
      if (showing_) return;
      form_.SetStepSpeed(k, value);
      UpdateEnabling();
    });
    return box;
  };
  speedLess_ = speed("StepSpeedLess", 0.5);
  speedMore_ = speed("StepSpeedMore", 1.0);
  form->addRow(tr("Speed step below normal speed:"), speedLess_);
  form->addRow(tr("Speed step above normal speed:"), speedMore_);
  form->addRow(AddCheck(page, "UseVADforAGC", tr("Gain control follows the speech it detects")));
  form->addRow(AddCheck(page, "UseLimiter", tr("Limiter (no channel louder than -3 dB)")));
  return page;
}

QWidget* Preferences::BuildHotKeys() {
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  column->addWidget(AddCheck(page, "UseHotkeys", tr("Use system-wide hot keys")));
  // One row per PrefsForm row and three columns, addressed by kColName, kColKey and kColStat.
  table_ = new QTableWidget(static_cast<int>(PrefsForm::kRows), 3, page);
  table_->setObjectName(QStringLiteral("tableHotKeys"));
  static constexpr const char* kColumnIds[] = {"HKName", "HKKey", "HKStat"};
  table_->setHorizontalHeaderLabels({tr("Action"), tr("Key"), tr("Status")});
  // Each header item carries its column id under Qt::UserRole.
  for (int c = 0; c < 3; ++c) {
    table_->horizontalHeaderItem(c)->setData(Qt::UserRole, QString::fromLatin1(kColumnIds[c]));
  }
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells are not edited in place; a key is set through the recorder below the table.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setSectionResizeMode(kColName, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(kColKey, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(kColStat, QHeaderView::ResizeToContents);
  for (std::size_t r = 0; r < PrefsForm::kRows; ++r) {
    const int row = static_cast<int>(r);
    table_->setItem(row, kColName, new QTableWidgetItem(tr(PrefsForm::RowName(r).c_str())));
    table_->setItem(row, kColKey, new QTableWidgetItem);
    table_->setItem(row, kColStat, new QTableWidgetItem);
  }
  connect(table_, &QTableWidget::itemSelectionChanged, this, &Preferences::OnRowSelected);
  column->addWidget(table_, 1);

  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(tr("Key:"), page));
  recorder_ = new HotKeyRecorder(page);
  recorder_->setObjectName(QStringLiteral("recorder"));
  recorder_->setToolTip(tr("Press the keys for the selected action; Backspace clears them"));
  row->addWidget(recorder_, 1);
  connect(recorder_, &HotKeyRecorder::ComboRecorded, this, &Preferences::OnComboRecorded);
  column->addLayout(row);

  hotKeyNote_ = new QLabel(tr(kNoHotKeyManager), page);
  hotKeyNote_->setObjectName(QStringLiteral("txtHotKeyNote"));
  hotKeyNote_->setWordWrap(true);
  // When the form has no hot key statuses, the status column is hidden and the note is shown
  // instead.
  hotKeyNote_->setVisible(!form_.HasHotKeyStatus());
  column->addWidget(hotKeyNote_);
  table_->setColumnHidden(kColStat, !form_.HasHotKeyStatus());
  return page;
}

QWidget* Preferences::BuildPedal() {
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  cbxPedal_ = new QComboBox(page);
  cbxPedal_->setObjectName(QStringLiteral("cbxPedal"));
  for (const std::string& name : form_.PedalItems())
    cbxPedal_->addItem(QString::fromStdString(name));
  column->addWidget(AddCheck(page, "UseFootPedal", tr("Use a foot pedal")));
  auto* form = new QFormLayout;
  form->addRow(tr("Pedal:"), cbxPedal_);
  column->addLayout(form);
  connect(cbxPedal_, &QComboBox::activated, this, [this](int index) {
    form_.ChoosePedal(index);
    UpdateEnabling();
  });
  btnPedal_ = new QPushButton(tr("Pedal Buttons..."), page);
  btnPedal_->setObjectName(QStringLiteral("btnPedalButtons"));
  connect(btnPedal_, &QPushButton::clicked, this, [this] {
    ActionLog::Perform("onFootControls:", this, btnPedal_, [this] {
      OnPedalButtons();
      return true;
    });
  });
  auto* row = new QHBoxLayout;
  row->addWidget(btnPedal_);
  row->addStretch(1);
  column->addLayout(row);
  // The note appears only when the form lists no pedals; the pedal controls are built either way.
  if (form_.PedalItems().empty()) {
    auto* none = new QLabel(tr("No foot pedal is connected."), page);
    none->setObjectName(QStringLiteral("txtNoPedal"));
    column->addWidget(none);
  }
  column->addStretch(1);
  return page;
}

void Preferences::ShowValues() {
  // showing_ stays set until every widget is filled; the key table and enabling come after it is
  // cleared, since they only read the form.
  showing_ = true;
  const Sett& s = form_.Private();
  // Button id 1 is the fixed folder, id 0 the folder used last.
  folderChoice_->button(s.IsOn("UseThisFold") ? 1 : 0)->setChecked(true);
  txtFolder_->setText(QString::fromStdString(s.Text("ThisFoldName")));
  for (const auto& [key, box] : checks_) box->setChecked(s.IsOn(key));
  speedLess_->setValue(s.Double("StepSpeedLess"));
  speedMore_->setValue(s.Double("StepSpeedMore"));
  cbxDevice_->setCurrentIndex(form_.DeviceIndex());
  cbxPedal_->setCurrentIndex(form_.PedalIndex());
  showing_ = false;
  ShowHotKeys();
  UpdateEnabling();
}

void Preferences::ShowHotKeys() {
  for (std::size_t r = 0; r < PrefsForm::kRows; ++r) {
    const int row = static_cast<int>(r);
    // Each row shows its key combo and status as the form holds them now.
    table_->item(row, kColKey)->setText(HotKeyRecorder::DisplayText(form_.RowCombo(r)));
    table_->item(row, kColStat)->setText(QString::fromStdString(form_.RowStatus(r)));
  }
}

void Preferences::UpdateEnabling() {
  const PrefsForm::Enabling e = form_.GetEnabling();
  txtFolder_->setEnabled(e.folder);
  btnBrowse_->setEnabled(e.folder);
  table_->setEnabled(e.hotKeys);
  // The recorder works only with hot keys on and a row selected, because a recorded combo needs a
  // row to go to.
  recorder_->setEnabled(e.hotKeys && !table_->selectedItems().isEmpty());
  cbxPedal_->setEnabled(e.pedal);
  btnPedal_->setEnabled(e.pedal);
  btnApply_->setEnabled(e.apply);
}

void Preferences::OnRowSelected() {
  const QList<QTableWidgetItem*> selected = table_->selectedItems();
  // With no row selected the recorder is cleared; otherwise it shows the first selected item's row
  // combo.
  if (selected.isEmpty()) {
    recorder_->SetCombo(HKCombo::Clear());
  } else {
    recorder_->SetCombo(form_.RowCombo(static_cast<std::size_t>(selected.front()->row())));
  }
  UpdateEnabling();
}

void Preferences::OnComboRecorded(const HKCombo& combo) {
  const QList<QTableWidgetItem*> selected = table_->selectedItems();
  // A combo recorded while no row is selected is dropped.
  if (selected.isEmpty()) return;
  const auto row = static_cast<std::size_t>(selected.front()->row());
  ActionLog::Perform("onHotKeyRecorded:", this, HotKeyRecorder::DisplayText(combo), [&] {
    form_.SetRowCombo(row, combo);
    return true;
  });
  ShowHotKeys();
  UpdateEnabling();
}

void Preferences::OnBrowse() {
  const QString chosen =
      QFileDialog::getExistingDirectory(this, tr("Select default open folder"), txtFolder_->text());
  // An empty result means the folder dialog was cancelled, so the field stays as it was.
  if (chosen.isEmpty()) return;
  txtFolder_->setText(chosen);  // the field's edit sets the folder
}

void Preferences::OnPedalButtons() {
  // The window works on a further copy, taken back only with OK.
  Sett copy;
  copy.CopyFrom(form_.Private());
  bool ok = false;
  if (pedalButtons_) {
    ok = pedalButtons_(copy);
  } else {
    FootCtrlDlg dialog(copy, this);
    ok = dialog.exec() == QDialog::Accepted;
  }
  // Only an accepted window copies its edits back into the form; a set pedalButtons_ takes the
  // place of FootCtrlDlg.
  if (ok) form_.Private().CopyFrom(copy);
  UpdateEnabling();
}

void Preferences::Alert(const QString& title, const QString& text) {
  // A set alert_ takes the place of the message box.
  if (alert_) {
    alert_(title, text);
    return;
  }
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok | QMessageBox::Cancel, this);
  box.exec();
}

bool Preferences::DoApply() {
  std::string alert;
  // A missing folder brings the General tab and the folder field forward before the alert; a
  // failed save refills the widgets first and then alerts.
  switch (form_.DoApply(store_, &alert)) {
    case PrefsForm::ApplyResult::kApplied:
      ShowValues();  // what the checks made of the values
      return true;
    case PrefsForm::ApplyResult::kFolderMissing:
      tabs_->setCurrentIndex(PrefsForm::kTabGeneral);
      txtFolder_->setFocus();
      Alert(tr(PrefsForm::kAlertTitle), QString::fromStdString(alert));
      return false;
    case PrefsForm::ApplyResult::kSaveFailed:
      ShowValues();
      Alert(tr(PrefsForm::kAlertTitle), QString::fromStdString(alert));
      return false;
  }
  // Reached only for a result outside the three handled cases.
  return false;
}

void Preferences::accept() {
  ActionLog::Perform("onOK:", this, this, [this] {
    // A failed apply keeps the window open and leaves the tab unstored.
    if (!DoApply()) return false;
    form_.StoreTab(tabs_->currentIndex());
    QDialog::accept();
    return true;
  });
}

void Preferences::reject() {
  ActionLog::Perform("onCancel:", this, this, [this] {
    // The tab is stored on Cancel as well as on OK.
    form_.StoreTab(tabs_->currentIndex());
    QDialog::reject();
    return true;
  });
}
