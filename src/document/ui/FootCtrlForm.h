#pragma once
// The logic of the pedal-button window, without any widget: which of the
// three pedal buttons is shown, its action (one of five) and its five
// numbers, which number fields the action uses, and the storing of the
// shown values into the button's FootOpt element of a settings copy.
//
// Actions: 0 step back by StepBackSec on press; 1 play while held; 2 play
// while held, then step back by PlayStepBackSec; 3 step forward by
// StepForwardSec; 4 play at ForwardSpeed while held, then step back by
// ForwardWithBackSec. Numbers in seconds, the speed a factor.
//
// Threads: the main thread. The settings copy outlives the form.

#include <array>
#include <cstddef>

#include "document/Sett.h"

class FootCtrlForm {
 public:
  static constexpr int kActions = 5;
  static constexpr int kButtons = static_cast<int>(Sett::kFootButtons);
  // The five numbers of a button, in the order of the fields.
  enum Field { kStepBack = 0, kPlayStepBack, kStepForward, kForwardSpeed, kForwardWithBack };
  static constexpr std::size_t kFields = 5;
  static constexpr std::array<const char*, kFields> kKeys = {
      "StepBackSec", "PlayStepBackSec", "StepForwardSec", "ForwardSpeed", "ForwardWithBackSec"};

  // Shows the first button of settings' FootOpt.
  explicit FootCtrlForm(Sett& settings);

  // Stores the shown values into the shown button's element, then shows
  // button b (0...2): row 0 for an absent action, 0 for absent numbers.
  void SwitchButton(int b);
  // Stores the shown values (OK).
  void StoreShown();

  // Whether the action uses the field: StepBack only with 0, PlayStepBack
  // only with 2, StepForward only with 3, the last two only with 4.
  static bool FieldEnabled(int action, Field field);

  int Button() const { return button_; }
  // The shown values, edited by the window.
  int action = 0;
  std::array<double, kFields> numbers{};

 private:
  void Show(int b);

  Sett& settings_;
  int button_ = 0;
};
