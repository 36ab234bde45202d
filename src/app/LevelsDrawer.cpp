/*
 * Builds and drives the channels drawer. The constructor lays out the selector toggles, a grid of
 * segment buttons, a scrolling box of channel rows and the reset button. Every button or slider
 * handler goes through ActionLog::Perform into ChannelsForm with the settings. ShowSelector then
 * writes the form's state back to the buttons, and Changed calls the main window's callback.
 * InitChannels rebuilds the rows whenever the recording changes. The meters are fed only after
 * InitDrawer has run and while the drawer is shown.
 */
#include "app/LevelsDrawer.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "KSFCore/container/KSFFile.h"
#include "app/ActionLog.h"
#include "app/LevelIndicatorWidget.h"
#include "document/Sett.h"

namespace {

// Slider positions are integers 0..1000 that stand for 0.0..1.0 in the form; 500 is the middle
// position the reset uses.
constexpr int kSliderSteps = 1000;
// Fixed width of a segment button; its label is elided to 8 pixels less than this.
constexpr int kSegmentWidth = 44;

QToolButton* MakeToggle(const QString& text, const QString& name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setObjectName(name);
  b->setCheckable(true);
  b->setAutoRaise(false);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

}  // namespace

LevelsDrawer::LevelsDrawer(Sett& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
  setObjectName(QStringLiteral("levelsDrawer"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);

  auto* top = new QHBoxLayout;
  all_ = MakeToggle(tr("All"), QStringLiteral("chCtrlAll0"), this);
  all_->setToolTip(tr("Hear all channels"));
  multi_ = MakeToggle(tr("Multi"), QStringLiteral("chCtrlAll1"), this);
  multi_->setToolTip(tr("Select several channels"));
  top->addWidget(all_);
  top->addWidget(multi_);
  top->addStretch(1);
  outer->addLayout(top);
  // Both toggles go to one handler, which reads both check states, so the form sees the pair as it
  // stands after the click.
  connect(all_, &QToolButton::clicked, this, [this] {
    ActionLog::Perform("onAllChannelCtrl:", this, all_, [this] {
      OnAllChannelCtrl();
      return true;
    });
  });
  connect(multi_, &QToolButton::clicked, this, [this] {
    ActionLog::Perform("onAllChannelCtrl:", this, multi_, [this] {
      OnAllChannelCtrl();
      return true;
    });
  });

  // Channels 1-8 and 9-16.
  auto* grid = new QGridLayout;
  grid->setSpacing(2);
  // Segment s goes to row s/8 and column s%8. With eight per row, s = 8 (label 9) starts the
  // second row.
  for (std::size_t s = 0; s < ChannelsForm::kSegments; ++s) {
    QToolButton* b =
        MakeToggle(QString::number(s + 1), QStringLiteral("chCtrl%1").arg(s + 1), this);
    b->setFixedWidth(kSegmentWidth);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    segments_[s] = b;
    grid->addWidget(b, static_cast<int>(s / 8), static_cast<int>(s % 8));
    // The handler reads every segment's check state, not just the clicked button's.
    connect(b, &QToolButton::clicked, this, [this, b] {
      ActionLog::Perform("onChannelCtrl:", this, b, [this] {
        OnChannelCtrl();
        return true;
      });
    });
  }
  outer->addLayout(grid);

  // The rows, scrolled when there are many.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  rowsBox_ = new QWidget(scroll);
  rowsLayout_ = new QVBoxLayout(rowsBox_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(4);
  scroll->setWidget(rowsBox_);
  outer->addWidget(scroll, 1);

  reset_ = new QPushButton(tr("Reset Levels"), this);
  reset_->setObjectName(QStringLiteral("btnLvlReset"));
  reset_->setToolTip(tr("Every channel back to its normal level"));
  connect(reset_, &QPushButton::clicked, this, [this] {
    ActionLog::Perform("onSetLvlNeutral:", this, reset_, [this] {
      OnSetLvlNeutral();
      return true;
    });
  });
  outer->addWidget(reset_, 0, Qt::AlignLeft);

  // Rows and selector are built from the form's state at construction, before any recording is
  // set.
  InitChannels();
  ShowSelector();
}

void LevelsDrawer::SetMainCtrl(std::function<void()> updateChannelLevels) {
  updateChannelLevels_ = std::move(updateChannelLevels);
}

QSlider* LevelsDrawer::RowSlider(std::size_t row) const {
  return row < rows_.size() ? rows_[row].slider : nullptr;
}

QLabel* LevelsDrawer::RowLabel(std::size_t row) const {
  return row < rows_.size() ? rows_[row].label : nullptr;
}

LevelIndicatorWidget* LevelsDrawer::RowMeter(std::size_t row) const {
  return row < rows_.size() ? rows_[row].meter : nullptr;
}

void LevelsDrawer::SetKSFFile(const KSFFile* file) {
  // With no file the mask is 0 and the names are empty, so the form gets no channels and the rows
  // are cleared.
  std::uint32_t mask = 0;
  std::vector<std::string> names;
  if (file != nullptr) {
    mask = file->ChannelMask();
    for (const ChannelDesc& c : file->Container().Format().channels) names.push_back(c.name);
  }
  // Order matters: the form takes the recording first, then rows and selector are rebuilt from it,
  // and only then are the gains pushed to the main window.
  form_.SetRecording(mask, names, settings_);
  InitChannels();
  ShowSelector();
  Changed();
}

void LevelsDrawer::InitChannels() {
  // Each row lives in a box of its own, which takes its widgets with it.
  for (RowWidgets& r : rows_) delete r.box;
  rows_.clear();
  while (QLayoutItem* item = rowsLayout_->takeAt(0)) delete item;
  // Default meter parameters, shared by every row.
  const LevelIndicator_PARM parm;
  const std::vector<ChannelsForm::Row>& rows = form_.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    RowWidgets r;
    r.box = new QWidget(rowsBox_);
    r.label = new QLabel(QString::fromStdString(rows[i].label), r.box);
    r.label->setAlignment(Qt::AlignCenter);
    r.label->setObjectName(QStringLiteral("txtCh%1").arg(i + 1));
    r.label->setEnabled(rows[i].enabled);
    r.label->setMinimumWidth(70);
    r.slider = new QSlider(Qt::Horizontal, r.box);
    r.slider->setObjectName(QStringLiteral("sliderCh%1").arg(i + 1));
    r.slider->setRange(0, kSliderSteps);
    r.slider->setTickPosition(QSlider::TicksBelow);
    r.slider->setTickInterval(kSliderSteps / 2);
    r.slider->setFocusPolicy(Qt::NoFocus);
    r.slider->setMinimumWidth(110);
    // The stored 0..1 slider value is scaled and rounded: 0.25 becomes 250.
    r.slider->setValue(
        static_cast<int>(std::lround(ChannelsForm::SliderOfRow(i, settings_) * kSliderSteps)));
    r.slider->setEnabled(rows[i].enabled);
    r.meter = new LevelIndicatorWidget(r.box);
    r.meter->setObjectName(QStringLiteral("lvlCh%1").arg(i + 1));
    r.meter->setFixedHeight(8);
    // This uses the meter's size at creation; resizeEvent recomputes the sections once the layout
    // gives the meter its real width.
    r.meter->LvlIndInit(parm, true);
    auto* block = new QVBoxLayout(r.box);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(1);
    auto* line = new QHBoxLayout;
    line->addWidget(r.label);
    line->addWidget(r.slider, 1);
    block->addLayout(line);
    block->addWidget(r.meter);
    rowsLayout_->addWidget(r.box);
    QSlider* slider = r.slider;
    // Connected after setValue, so the initial position does not count as a move. The row index is
    // captured by value; deleting the slider in a rebuild drops the connection with it.
    connect(slider, &QSlider::valueChanged, this, [this, i, slider](int value) {
      ActionLog::Perform("onSliderMoved:", this, slider, [this, i, value] {
        OnSliderMoved(i, value);
        return true;
      });
    });
    rows_.push_back(r);
  }
  // The trailing stretch keeps the rows at the top when there are few of them.
  rowsLayout_->addStretch(1);
}

void LevelsDrawer::ShowSelector() {
  // The buttons' signals are blocked while they are set from the form's state.
  const QSignalBlocker blockAll(all_);
  const QSignalBlocker blockMulti(multi_);
  all_->setChecked(form_.AllSelected());
  multi_->setChecked(form_.MultiSelected());
  all_->setEnabled(form_.AllControlEnabled());
  multi_->setEnabled(form_.AllControlEnabled());
  const QFontMetrics metrics(font());
  for (std::size_t s = 0; s < ChannelsForm::kSegments; ++s) {
    QToolButton* b = segments_[s];
    const QSignalBlocker block(b);
    const QString label = QString::fromStdString(form_.SegmentLabel(s));
    // Long segment labels are cut with an ellipsis to fit the button; the tooltip keeps the full
    // text.
    b->setText(metrics.elidedText(label, Qt::ElideRight, kSegmentWidth - 8));
    b->setToolTip(label);
    b->setEnabled(form_.SegmentEnabled(s));
    b->setChecked(form_.SegmentSelected(s));
  }
}

void LevelsDrawer::InitDrawer() {
  form_.InitDrawer(settings_);
  // The meters receive levels only after this has run once.
  initialised_ = true;
  ShowSelector();
}

void LevelsDrawer::ToggleLevelsDrawer() {
  // Closing stores 0 and leaves the form alone. Opening reinitialises the form from the settings
  // every time.
  if (IsOpen()) {
    hide();
    settings_.SetInt("ShowChannels", 0);
    return;
  }
  InitDrawer();
  show();
  settings_.SetInt("ShowChannels", 1);
}

void LevelsDrawer::OnAllChannelCtrl() {
  form_.OnAllChannelCtrl(all_->isChecked(), multi_->isChecked(), settings_);
  ShowSelector();
  Changed();
}

void LevelsDrawer::OnChannelCtrl() {
  // The segments' check states as they are after Qt toggled the clicked one.
  std::array<bool, ChannelsForm::kSegments> selected{};
  for (std::size_t s = 0; s < selected.size(); ++s) selected[s] = segments_[s]->isChecked();
  form_.OnChannelCtrl(selected, settings_);
  ShowSelector();
  Changed();
}

void LevelsDrawer::SelectOnly(int n) {
  form_.SelectOnly(n, settings_);
  ShowSelector();
  Changed();
}

void LevelsDrawer::OnSliderMoved(std::size_t row, int value) {
  // Worked example: slider value 750 is passed on as 0.75.
  ChannelsForm::OnSliderMoved(row, static_cast<double>(value) / kSliderSteps, settings_);
  Changed();
}

void LevelsDrawer::OnSetLvlNeutral() {
  ChannelsForm::OnSetLvlNeutral(settings_);
  for (RowWidgets& r : rows_) {
    // Blocked so that each reset slider does not run OnSliderMoved and a Changed of its own; one
    // Changed follows for all rows.
    const QSignalBlocker block(r.slider);
    r.slider->setValue(kSliderSteps / 2);
  }
  Changed();
}

void LevelsDrawer::UpdateChLevels(const float levels[32]) {
  // Meters are skipped while the drawer is hidden or before it was first opened.
  if (!initialised_ || !IsOpen()) return;
  const std::vector<double> shown = form_.RowLevels(levels);
  // Bounded by both counts, since the form's levels and the rows may differ in number.
  for (std::size_t i = 0; i < rows_.size() && i < shown.size(); ++i) {
    rows_[i].meter->UpdateLevel(shown[i]);
  }
}

void LevelsDrawer::Changed() {
  if (updateChannelLevels_) updateChannelLevels_();
}
