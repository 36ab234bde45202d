/*
 * Builds a modal editor for each pedal button's action and numbers, kept in the FootCtrlForm made
 * from the settings copy. A row of checkable buttons picks which pedal button is shown, a radio
 * group picks its action, and one spin box per form field holds its numbers. ShowForm copies the
 * form into the widgets, and TakeShown copies the widgets back. Only OK writes anything back to
 * the copy, through StoreShown.
 */
#include "app/FootCtrlDlg.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ActionLog.h"
#include "document/Sett.h"

FootCtrlDlg::FootCtrlDlg(Sett& copy, QWidget* parent) : QDialog(parent), form_(copy) {
  setObjectName(QStringLiteral("FootControls"));
  setWindowTitle(tr("Foot Pedal Buttons"));

  auto* column = new QVBoxLayout(this);
  auto* segments = new QHBoxLayout;
  buttType_ = new QButtonGroup(this);
  for (int b = 0; b < FootCtrlForm::kButtons; ++b) {
    auto* button = new QPushButton(tr("Button %1").arg(b + 1), this);
    button->setCheckable(true);
    button->setObjectName(QStringLiteral("ButtType%1").arg(b));
    buttType_->addButton(button, b);
    segments->addWidget(button);
  }
  // The first segment starts checked; the click handler below compares later clicks against
  // form_.Button().
  buttType_->button(0)->setChecked(true);
  column->addLayout(segments);

  auto* actions = new QGroupBox(tr("When the button is pressed"), this);
  auto* actionColumn = new QVBoxLayout(actions);
  radioSel_ = new QButtonGroup(this);
  for (int a = 0; a < FootCtrlForm::kActions; ++a) {
    auto* radio = new QRadioButton(tr(kActionTexts[static_cast<std::size_t>(a)]), actions);
    radioSel_->addButton(radio, a);
    actionColumn->addWidget(radio);
  }
  column->addWidget(actions);

  static constexpr const char* kNames[] = {"txtStepBack", "txtPlayStepBack", "txtStepForward",
                                           "txtStepForwardSpeed", "txtStepForwardBack"};
  const QString labels[] = {tr("Step back (seconds):"), tr("Step back after playing (seconds):"),
                            tr("Step forward (seconds):"), tr("Playing speed:"),
                            tr("Step back after playing at the speed (seconds):")};
  auto* form = new QFormLayout;
  for (std::size_t f = 0; f < FootCtrlForm::kFields; ++f) {
    auto* box = new QDoubleSpinBox(this);
    box->setObjectName(QString::fromLatin1(kNames[f]));
    box->setDecimals(2);
    // The speed field accepts 0 to 3, and the seconds fields accept 0 to 3600; QDoubleSpinBox
    // clamps anything outside the range.
    box->setRange(0.0, f == FootCtrlForm::kForwardSpeed ? 3.0 : 3600.0);
    box->setSingleStep(f == FootCtrlForm::kForwardSpeed ? 0.1 : 1.0);
    fields_[f] = box;
    form->addRow(labels[f], box);
  }
  column->addLayout(form);

  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(box, &QDialogButtonBox::accepted, this, &FootCtrlDlg::accept);
  connect(box, &QDialogButtonBox::rejected, this, &FootCtrlDlg::reject);
  column->addWidget(box);

  connect(buttType_, &QButtonGroup::idClicked, this, [this](int b) {
    // Clicking the segment already shown does nothing, so the form is not saved and reloaded for
    // no change.
    if (b == form_.Button()) return;
    ActionLog::Perform("onButtType:", this, buttType_->button(b), [this, b] {
      // TakeShown must run before SwitchButton: edits made to the old button are saved into the
      // form before it shows the new one.
      TakeShown();
      form_.SwitchButton(b);
      ShowForm();
      return true;
    });
  });
  connect(radioSel_, &QButtonGroup::idClicked, this, [this](int a) {
    form_.action = a;
    SetEnabling();
  });
  ShowForm();
}

void FootCtrlDlg::ShowForm() {
  // An action id with no radio button leaves the radio selection as it was.
  if (QAbstractButton* radio = radioSel_->button(form_.action)) radio->setChecked(true);
  // setValue clamps to each box's range, so a stored speed of 4.0 would show as 3.0, and TakeShown
  // would write back 3.0.
  for (std::size_t f = 0; f < FootCtrlForm::kFields; ++f) fields_[f]->setValue(form_.numbers[f]);
  SetEnabling();
}

void FootCtrlDlg::TakeShown() {
  // checkedId is -1 while no radio is checked; the form's action is then kept.
  const int a = radioSel_->checkedId();
  if (a >= 0) form_.action = a;
  for (std::size_t f = 0; f < FootCtrlForm::kFields; ++f) form_.numbers[f] = fields_[f]->value();
}

void FootCtrlDlg::SetEnabling() {
  for (std::size_t f = 0; f < FootCtrlForm::kFields; ++f) {
    fields_[f]->setEnabled(
        FootCtrlForm::FieldEnabled(form_.action, static_cast<FootCtrlForm::Field>(f)));
  }
}

// The widgets are taken into the form first, so the button on screen is stored together with the
// others.
void FootCtrlDlg::accept() {
  TakeShown();
  form_.StoreShown();
  QDialog::accept();
}
