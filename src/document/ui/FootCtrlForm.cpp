/*
 * Keeps the window's shown action and numbers in the public fields and moves them between those
 * fields and one element of the FootOpt array in the settings record. Show reads the element for a
 * button into the fields, StoreShown writes the fields back into the same element, and
 * SwitchButton runs them in that order so that edits to the old button are saved before the new
 * one is loaded. An action's number fields are enabled or disabled purely from the action value.
 */
#include "document/ui/FootCtrlForm.h"

FootCtrlForm::FootCtrlForm(Sett& settings) : settings_(settings) {
  Show(0);
}

void FootCtrlForm::Show(int b) {
  button_ = b;
  action = 0;
  numbers.fill(0.0);
  const AdsArrayRef foot = settings_.Record().Array("FootOpt");
  // Before this check the fields are already reset to action 0 and zero numbers. An index outside
  // the array leaves them at those values, and StoreShown will then write nothing.
  if (b < 0 || static_cast<std::size_t>(b) >= foot.Count()) return;
  const AdsRecordRef element = foot.RecordAt(static_cast<std::size_t>(b));
  const CAutoDescrStruItem& a = element.Field("Action");
  // A stored action that is absent or outside 0…4 leaves action at 0.
  if (a.HasValue() && a.Int() >= 0 && a.Int() < kActions) action = a.Int();
  for (std::size_t f = 0; f < kFields; ++f) numbers[f] = element.Field(kKeys[f]).Double();
}

void FootCtrlForm::StoreShown() {
  const AdsArrayRef foot = settings_.Record().Array("FootOpt");
  if (button_ < 0 || static_cast<std::size_t>(button_) >= foot.Count()) return;
  const AdsRecordRef element = foot.RecordAt(static_cast<std::size_t>(button_));
  if (action >= 0 && action < kActions) element.Field("Action").SetInt(action);
  for (std::size_t f = 0; f < kFields; ++f) element.Field(kKeys[f]).SetDouble(numbers[f]);
}

void FootCtrlForm::SwitchButton(int b) {
  StoreShown();
  Show(b);
}

bool FootCtrlForm::FieldEnabled(int action, Field field) {
  switch (field) {
    case kStepBack:
      return action == 0;
    case kPlayStepBack:
      return action == 2;
    case kStepForward:
      return action == 3;
    case kForwardSpeed:
    case kForwardWithBack:
      return action == 4;
  }
  return false;
}
