#pragma once
// The pedal-button window: for each of the three pedal buttons its action
// (one of five) and the numbers the action uses, edited in a copy of the
// settings; run modally from the preferences, which take the copy back when
// it ends with OK. Its logic is FootCtrlForm's.
//
// Threads: the main thread. The settings copy outlives the window.

#include <QDialog>
#include <array>

#include "document/ui/FootCtrlForm.h"

class QButtonGroup;
class QDoubleSpinBox;
class QRadioButton;
class Sett;

class FootCtrlDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr std::array<const char*, FootCtrlForm::kActions> kActionTexts = {
      "Step back", "Play while pressed", "Play while pressed, then step back", "Step forward",
      "Play at a speed while pressed, then step back"};

  FootCtrlDlg(Sett& copy, QWidget* parent = nullptr);

  // --- For tests ------------------------------------------------------------
  QButtonGroup* ButtType() const { return buttType_; }
  QButtonGroup* RadioSel() const { return radioSel_; }
  QDoubleSpinBox* Field(FootCtrlForm::Field f) const { return fields_[f]; }

  void accept() override;

 private:
  void ShowForm();
  void TakeShown();
  void SetEnabling();

  FootCtrlForm form_;
  QButtonGroup* buttType_ = nullptr;
  QButtonGroup* radioSel_ = nullptr;
  std::array<QDoubleSpinBox*, FootCtrlForm::kFields> fields_{};
};
