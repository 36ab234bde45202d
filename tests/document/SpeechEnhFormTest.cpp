// The speech-enhancement window's logic: which controls are enabled, the
// noise text, and restoring the defaults.

#include <gtest/gtest.h>

#include "Engine/SoundSettings.h"
#include "document/ui/SpeechEnhForm.h"

TEST(SpeechEnhFormTest, EnablesByTheBoxesAndRestoresDefaults) {
  SoundSettings s;
  s.UseNoise = false;
  s.UseTone = true;
  s.NoiseLevel = 0.456;
  s.ToneDB = -4;
  SpeechEnhForm form;
  form.ReadFromPrefs(s);
  EXPECT_FALSE(form.sliderNoiseEnabled);
  EXPECT_TRUE(form.sliderToneEnabled);
  EXPECT_EQ(form.txtNoise, "46%");
  EXPECT_TRUE(form.btnRestoreDefEnabled);

  form.checkNoise = true;
  form.sliderTone = 3;
  form.OnCtrlChange(s);
  EXPECT_TRUE(s.UseNoise);
  EXPECT_EQ(s.ToneDB, 3.0);
  EXPECT_TRUE(form.sliderNoiseEnabled);

  form.OnRestoreDef(s);
  EXPECT_TRUE(s.UseAGC && s.UseNoise && !s.UseTone);
  EXPECT_EQ(s.NoiseLevel, 0.8);
  EXPECT_EQ(s.ToneDB, 0.0);
  EXPECT_EQ(form.txtNoise, "80%");
  EXPECT_FALSE(form.btnRestoreDefEnabled);  // restoring disables its own button
  EXPECT_FALSE(form.sliderToneEnabled);
}
