/*
 * Binds a non-modal dialog's widgets to a SpeechEnhForm, which holds their state and logic. A user
 * change goes through ActionLog::Perform into OnCtrlChange, which copies the widgets into form_,
 * lets the form adjust a SoundSettings read fresh from settings_, and calls Show, which writes the
 * five edited values back and moves the widgets to the form's state; the changed_ callback
 * follows. Show sets showing_ while it moves widgets, so their signals do not feed back into
 * OnCtrlChange. ReadFromPrefs runs at construction and on every showEvent, so the window reflects
 * settings changed elsewhere.
 */
#include "app/SpeechEnhDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "app/ActionLog.h"
#include "document/Sett.h"

SpeechEnhDlg::SpeechEnhDlg(Sett& settings, std::function<void()> speechParamsChanged,
                           QWidget* parent)
    : QDialog(parent), settings_(settings), changed_(std::move(speechParamsChanged)) {
  setObjectName(QStringLiteral("SpeechEnh"));
  setWindowTitle(tr("Speech Enhancement"));
  setModal(false);

  auto* grid = new QGridLayout;
  checkAGC_ = new QCheckBox(tr("Automatic gain control"), this);
  checkAGC_->setObjectName(QStringLiteral("checkAGC"));
  checkAGC_->setToolTip(tr("Brings quiet and loud speakers to an even level"));
  checkNoise_ = new QCheckBox(tr("Noise reduction"), this);
  checkNoise_->setObjectName(QStringLiteral("checkNoise"));
  sliderNoise_ = new QSlider(Qt::Horizontal, this);
  sliderNoise_->setObjectName(QStringLiteral("sliderNoise"));
  // The slider counts whole percent while the form stores a fraction: a stored 0.35 is shown at
  // 35.
  sliderNoise_->setRange(0, kNoiseSteps);
  sliderNoise_->setToolTip(tr("Strength of the noise reduction"));
  txtNoise_ = new QLabel(this);
  txtNoise_->setObjectName(QStringLiteral("txtNoise"));
  txtNoise_->setMinimumWidth(40);
  checkTone_ = new QCheckBox(tr("Tone"), this);
  checkTone_->setObjectName(QStringLiteral("checkTone"));
  sliderTone_ = new QSlider(Qt::Horizontal, this);
  sliderTone_->setObjectName(QStringLiteral("sliderTone"));
  // The tone slider spans -12 to +12 dB; an interval of 6 puts ticks at -12, -6, 0, 6 and 12.
  sliderTone_->setRange(-kToneSteps, kToneSteps);
  sliderTone_->setTickPosition(QSlider::TicksBelow);
  sliderTone_->setTickInterval(6);
  sliderTone_->setToolTip(tr("Left: more bass, right: more treble (dB)"));

  grid->addWidget(checkAGC_, 0, 0, 1, 3);
  grid->addWidget(checkNoise_, 1, 0);
  grid->addWidget(sliderNoise_, 1, 1);
  grid->addWidget(txtNoise_, 1, 2);
  grid->addWidget(checkTone_, 2, 0);
  auto* tone = new QHBoxLayout;
  tone->addWidget(new QLabel(tr("Bass"), this));
  tone->addWidget(sliderTone_, 1);
  tone->addWidget(new QLabel(tr("Treble"), this));
  grid->addLayout(tone, 2, 1);
  grid->setColumnStretch(1, 1);

  btnRestoreDef_ = new QPushButton(tr("Restore Defaults"), this);
  btnRestoreDef_->setObjectName(QStringLiteral("btnRestoreDef"));
  btnCancel_ = new QPushButton(tr("Close"), this);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnRestoreDef_);
  buttons->addStretch(1);
  buttons->addWidget(btnCancel_);

  auto* column = new QVBoxLayout(this);
  column->addLayout(grid);
  column->addSpacing(8);
  column->addLayout(buttons);
  setMinimumWidth(420);

  // The showing_ test drops toggles made by Show itself.
  for (QCheckBox* box : {checkAGC_, checkNoise_, checkTone_}) {
    connect(box, &QCheckBox::toggled, this, [this, box] {
      if (showing_) return;
      ActionLog::Perform("onCtrlChange:", this, box, [this] {
        OnCtrlChange();
        return true;
      });
    });
  }
  for (QSlider* slider : {sliderNoise_, sliderTone_}) {
    connect(slider, &QSlider::valueChanged, this, [this, slider] {
      if (showing_) return;
      ActionLog::Perform("onCtrlChange:", this, slider, [this] {
        OnCtrlChange();
        return true;
      });
    });
  }
  connect(btnRestoreDef_, &QPushButton::clicked, this, [this] {
    ActionLog::Perform("onRestoreDef:", this, btnRestoreDef_, [this] {
      OnRestoreDef();
      return true;
    });
  });
  connect(btnCancel_, &QPushButton::clicked, this, [this] {
    // close() returns whether the window closed, which becomes the logged action's result.
    ActionLog::Perform("onCancel:", this, btnCancel_, [this] { return close(); });
  });

  // Fills the widgets from the settings before the window is first shown.
  ReadFromPrefs();
}

SoundSettings SpeechEnhDlg::FromSettings() const {
  return settings_.GetSpeechParams();
}

void SpeechEnhDlg::Show(const SoundSettings& sound) {
  // The five values the window edits; the others stay as they are.
  settings_.SetInt("UseAGC", sound.UseAGC ? 1 : 0);
  settings_.SetInt("UseNoise", sound.UseNoise ? 1 : 0);
  settings_.SetInt("UseTone", sound.UseTone ? 1 : 0);
  settings_.SetDouble("NoiseLevel", sound.NoiseLevel);
  settings_.SetDouble("ToneDB", sound.ToneDB);

  // Only setChecked and setValue emit the signals the handlers listen to, so showing_ covers just
  // those; enabling and the label's text emit none of them.
  showing_ = true;
  checkAGC_->setChecked(form_.checkAGC);
  checkNoise_->setChecked(form_.checkNoise);
  checkTone_->setChecked(form_.checkTone);
  // Rounds to the nearest step: a stored 0.347 gives 34.7, shown at 35.
  sliderNoise_->setValue(static_cast<int>(std::lround(form_.sliderNoise * kNoiseSteps)));
  sliderTone_->setValue(static_cast<int>(std::lround(form_.sliderTone)));
  showing_ = false;
  sliderNoise_->setEnabled(form_.sliderNoiseEnabled);
  sliderTone_->setEnabled(form_.sliderToneEnabled);
  txtNoise_->setText(QString::fromStdString(form_.txtNoise));
  btnRestoreDef_->setEnabled(form_.btnRestoreDefEnabled);
}

void SpeechEnhDlg::ReadFromPrefs() {
  SoundSettings sound = FromSettings();
  form_.ReadFromPrefs(sound);
  Show(sound);
}

void SpeechEnhDlg::OnCtrlChange() {
  form_.checkAGC = checkAGC_->isChecked();
  form_.checkNoise = checkNoise_->isChecked();
  form_.checkTone = checkTone_->isChecked();
  // A stored level between the slider's steps stays until the slider moves.
  if (sliderNoise_->value() != static_cast<int>(std::lround(form_.sliderNoise * kNoiseSteps))) {
    form_.sliderNoise = static_cast<double>(sliderNoise_->value()) / kNoiseSteps;
  }
  // The same rule for the tone, whose stored value may also lie between whole dB.
  if (sliderTone_->value() != static_cast<int>(std::lround(form_.sliderTone))) {
    form_.sliderTone = sliderTone_->value();
  }
  // Read fresh, so values this window does not edit keep whatever the settings hold now.
  SoundSettings sound = FromSettings();
  form_.OnCtrlChange(sound);
  Show(sound);
  // The callback may be empty, so it is tested before the call.
  if (changed_) changed_();
}

// Like OnCtrlChange, but the form sets its defaults instead of taking the widgets' values.
void SpeechEnhDlg::OnRestoreDef() {
  SoundSettings sound = FromSettings();
  form_.OnRestoreDef(sound);
  Show(sound);
  if (changed_) changed_();
}

void SpeechEnhDlg::showEvent(QShowEvent* event) {
  // The preferences or another program may have changed the settings.
  ReadFromPrefs();
  // The controls are refreshed before the base class shows the window, so it never appears with
  // stale values.
  QDialog::showEvent(event);
}
