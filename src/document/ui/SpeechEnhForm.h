#pragma once
// The logic of the speech-enhancement window, without any widget: the state
// of its controls (three boxes, two sliders, the noise percentage text and
// which controls are enabled), read from and written to the sound settings.
// The window (SpeechEnhDlg) mirrors this state in its widgets and, after
// OnCtrlChange or OnRestoreDef, asks the main window to apply the new
// settings (a seek to the current position).
//
// Threads: the main thread. Does not keep a reference to the settings.

#include <string>

#include "Engine/SoundSettings.h"

class SpeechEnhForm {
 public:
  // Sets the controls from the settings (slider values as stored), then
  // SetEnabling.
  void ReadFromPrefs(SoundSettings& settings);
  // Writes the five controls back into the settings and derives the rest:
  // the noise slider is enabled only with noise reduction on, the tone
  // slider only with the tone stage on, the text shows the noise level in
  // percent, and Restore Defaults is enabled unless all five are defaults.
  void SetEnabling(SoundSettings& settings);
  // A control changed (its new value already in the fields below).
  void OnCtrlChange(SoundSettings& settings) { SetEnabling(settings); }
  // AGC and noise reduction on, tone off, noise level 0.8, tone 0 dB.
  void OnRestoreDef(SoundSettings& settings);

  // The controls.
  bool checkAGC = false;
  bool checkNoise = false;
  bool checkTone = false;
  double sliderNoise = 0.0;  // 0…1
  double sliderTone = 0.0;   // dB
  // Derived.
  bool sliderNoiseEnabled = false;
  bool sliderToneEnabled = false;
  bool btnRestoreDefEnabled = false;
  std::string txtNoise;
};
