#pragma once
// What a pedal button does, through the one Transport: the button's
// FootOpt element names one of five actions.
//   0 press: step back StepBackSec.
//   1 press: play (unless playing); release: stop.
//   2 press: play (unless playing); release: stop, step back PlayStepBackSec.
//   3 press: step forward StepForwardSec.
//   4 press: play at ForwardSpeed (hundredths, 0.3 ... 3.0, 0.3 when
//     absent); release: stop, step back ForwardWithBackSec.
// Nothing happens unless UseFootPedal is on, the button is 1 ... 3 and
// the document has a player. Seconds throughout.
//
// Threads: the document's (the main thread).

class Document;
class Sett;
class Transport;

class PedalActions {
 public:
  static constexpr double kMinForwardSpeed = 0.3;
  static constexpr double kMaxForwardSpeed = 3.0;

  PedalActions(Document& document, Transport& transport, Sett& settings);

  // button 1 ... 3, state 1 pressed / 0 released.
  void OnFootAction(int button, int state);

  // ForwardSpeed as played.
  static double ForwardSpeed(bool present, double stored);

 private:
  Document& document_;
  Transport& transport_;
  Sett& settings_;
};
