/*
 * Keeps the speech enhancement controls and the sound settings in step. ReadFromPrefs loads the
 * controls from the settings. SetEnabling writes the controls back and derives the sliders'
 * enabling, the noise label and the restore button. OnRestoreDef resets the settings to a default
 * SoundSettings and then reloads the controls.
 */
#include "document/ui/SpeechEnhForm.h"

#include <cstdio>

void SpeechEnhForm::ReadFromPrefs(SoundSettings& settings) {
  checkAGC = settings.UseAGC;
  checkNoise = settings.UseNoise;
  checkTone = settings.UseTone;
  sliderNoise = settings.NoiseLevel;
  sliderTone = settings.ToneDB;
  // Writing the values just read back into the settings changes nothing; the call is made for the
  // derived fields.
  SetEnabling(settings);
}

void SpeechEnhForm::SetEnabling(SoundSettings& settings) {
  settings.UseAGC = checkAGC;
  settings.UseNoise = checkNoise;
  settings.UseTone = checkTone;
  settings.NoiseLevel = sliderNoise;
  settings.ToneDB = sliderTone;
  sliderNoiseEnabled = settings.UseNoise;
  sliderToneEnabled = settings.UseTone;
  char text[32];
  // A noise level of 0.25 shows as "25%".
  std::snprintf(text, sizeof text, "%d%%", static_cast<int>(settings.NoiseLevel * 100 + 0.499999));
  txtNoise = text;
  const SoundSettings defaults;
  // Restore is offered only while some field differs from a default-constructed SoundSettings.
  btnRestoreDefEnabled =
      !(settings.UseAGC == defaults.UseAGC && settings.UseNoise == defaults.UseNoise &&
        settings.UseTone == defaults.UseTone && settings.NoiseLevel == defaults.NoiseLevel &&
        settings.ToneDB == defaults.ToneDB);
}

void SpeechEnhForm::OnRestoreDef(SoundSettings& settings) {
  const SoundSettings defaults;
  settings.UseAGC = defaults.UseAGC;
  settings.UseNoise = defaults.UseNoise;
  settings.UseTone = defaults.UseTone;
  settings.NoiseLevel = defaults.NoiseLevel;
  settings.ToneDB = defaults.ToneDB;
  ReadFromPrefs(settings);
}
