/*
 * Turns one pedal event into Transport calls. OnFootAction first checks that the pedal is enabled,
 * that the button is 1 to 3 and that the document has a player. It then reads that button's
 * FootOpt record, treating a missing Action as 0, and switches on the action. ForwardSpeed turns
 * the stored value into the speed that action 4 plays at.
 */
#include "document/PedalActions.h"

#include <algorithm>
#include <cmath>

#include "document/Document.h"
#include "document/Sett.h"
#include "document/Transport.h"

PedalActions::PedalActions(Document& document, Transport& transport, Sett& settings)
    : document_(document), transport_(transport), settings_(settings) {}

double PedalActions::ForwardSpeed(bool present, double stored) {
  if (!present || !std::isfinite(stored)) return kMinForwardSpeed;
  const double rounded = std::round(stored * 100.0) / 100.0;
  return std::clamp(rounded, kMinForwardSpeed, kMaxForwardSpeed);
}

void PedalActions::OnFootAction(int button, int state) {
  if (!settings_.IsOn("UseFootPedal") || button < 1 || button > 3) return;
  if (document_.Player() == nullptr) return;
  const AdsArrayRef foot = settings_.Record().Array("FootOpt");
  // FootOpt can hold fewer than three records. A button past its end does nothing.
  if (static_cast<std::size_t>(button) > foot.Count()) return;
  const AdsRecordRef opt = foot.RecordAt(static_cast<std::size_t>(button - 1));
  const CAutoDescrStruItem& actionItem = opt.Field("Action");
  const int action = actionItem.HasValue() ? actionItem.Int() : 0;
  const auto number = [&](const char* key) { return opt.Field(key).Double(); };
  const bool pressed = state != 0;
  switch (action) {
    case 0:
      if (pressed) transport_.StepBy(-number("StepBackSec"));
      break;
    case 1:
    case 2:
      if (pressed) {
        // A press while already playing leaves playback as it is. A release always stops playback.
        if (!document_.IsPlaying()) transport_.Play();
      } else {
        transport_.Stop();
        if (action == 2) transport_.StepBy(-number("PlayStepBackSec"));
      }
      break;
    case 3:
      if (pressed) transport_.StepBy(number("StepForwardSec"));
      break;
    case 4:
      if (pressed) {
        const CAutoDescrStruItem& s = opt.Field("ForwardSpeed");
        const double speed = ForwardSpeed(s.HasValue(), s.Double());
        // Started at that speed, then the transport takes the speed as
        // its own (the last speed chosen, the window's status).
        if (!document_.IsPlaying()) document_.StartPlaying(speed);
        transport_.SetSpeed(speed);
      } else {
        transport_.Stop();
        transport_.StepBy(-number("ForwardWithBackSec"));
      }
      break;
    // An action number outside 0 to 4 is ignored.
    default:
      break;
  }
}
