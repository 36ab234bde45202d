#pragma once
// The speech-enhancement window: automatic gain control, noise reduction
// with its strength, the tone stage with its tilt, and Restore Defaults.
// It edits UseAGC, UseNoise, UseTone, NoiseLevel and ToneDB in the settings
// it is given (the global ones in the application) and tells its main
// window after every change, which makes the change heard at once.
//
// The window stays open beside the main window (not modal); it is made on
// first use and kept. Its logic is SpeechEnhForm's.
//
// Threads: the main thread. The settings outlive the window.

#include <QDialog>
#include <functional>

#include "document/ui/SpeechEnhForm.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class Sett;

class SpeechEnhDlg : public QDialog {
  Q_OBJECT

 public:
  // The noise slider's steps (percent) and the tone slider's (dB).
  static constexpr int kNoiseSteps = 100;
  static constexpr int kToneSteps = 12;

  // speechParamsChanged: the main window's, called after every change.
  SpeechEnhDlg(Sett& settings, std::function<void()> speechParamsChanged,
               QWidget* parent = nullptr);

  // The controls from the settings (also when the window is shown again).
  void ReadFromPrefs();
  // Restore Defaults.
  void OnRestoreDef();

  // --- For tests ------------------------------------------------------------
  QCheckBox* CheckAGC() const { return checkAGC_; }
  QCheckBox* CheckNoise() const { return checkNoise_; }
  QCheckBox* CheckTone() const { return checkTone_; }
  QSlider* SliderNoise() const { return sliderNoise_; }
  QSlider* SliderTone() const { return sliderTone_; }
  QLabel* TxtNoise() const { return txtNoise_; }
  QPushButton* BtnRestoreDef() const { return btnRestoreDef_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // A control changed: the form takes the widgets' values.
  void OnCtrlChange();
  // The form's state into the widgets and the settings.
  void Show(const SoundSettings& sound);
  SoundSettings FromSettings() const;

  Sett& settings_;
  std::function<void()> changed_;
  SpeechEnhForm form_;
  bool showing_ = false;  // widgets being set: their signals are no changes

  QCheckBox* checkAGC_ = nullptr;
  QCheckBox* checkNoise_ = nullptr;
  QCheckBox* checkTone_ = nullptr;
  QSlider* sliderNoise_ = nullptr;
  QSlider* sliderTone_ = nullptr;
  QLabel* txtNoise_ = nullptr;
  QPushButton* btnRestoreDef_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};
