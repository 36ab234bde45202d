/*
 * Builds the main window and keeps it in step with the controller's shell document and transport.
 * Two timers poll the shell: the UI timer refreshes position, levels and texts and emits Ticked,
 * and the video timer pushes the current frame's pictures into the video windows. Buttons and
 * menus run their commands through ActionLog::Perform under a selector name. Menu items registered
 * with AddAction are first checked by TransportMenus::Validate. UpdateUIFile follows a change of
 * recording and UpdateUIState a change of transport state; both end in UpdateUIPos. There is one
 * video window per stream, and the mask of shown windows is fed to the recording's
 * SetEnabledStreams.
 */
#include "app/QMTWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Engine/KSFFileMac.h"
#include "KSFCore/annotations/TimeStamps.h"
#include "WinCommon/RMDMac.h"
#include "app/AboutDlg.h"
#include "app/ActionLog.h"
#include "app/BookmarkListView.h"
#include "app/FirstRunPanel.h"
#include "app/LevelIndicatorWidget.h"
#include "app/LevelsDrawer.h"
#include "app/QAVDocumentController.h"
#include "app/TimelineStrip.h"
#include "app/VideoWnd.h"
#include "document/Document.h"
#include "document/Sett.h"
#include "document/Transport.h"
#include "document/ui/SpeedSteps.h"
#include "document/ui/TransportTexts.h"
#include "platform/UserDefaults.h"

namespace {

using Item = TransportMenus::Item;

// A click on a slider's groove puts the knob there (the position slider
// seeks to where it is clicked, not a page further).
class JumpSliderStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  // Only the absolute-set hint is overridden: answering Qt::LeftButton makes a left click move the
  // knob straight to the click. Every other hint comes from the base style.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

// Labels are mouse-selectable so their texts can be copied. The font is changed only when asked,
// so plain labels keep the inherited font. For example, a pointDelta of 6 on a 13 pt font gives 19
// pt.
QLabel* MakeText(const char* name, QWidget* parent, int pointDelta = 0, bool bold = false) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (pointDelta != 0 || bold) {
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() + pointDelta);
    f.setBold(bold);
    label->setFont(f);
  }
  return label;
}

}  // namespace

// clock24_ is read once here, so a later change of the system clock format is not picked up by
// this window.
QMTWindowController::QMTWindowController(QAVDocumentController& controller, UserDefaults* frames,
                                         QWidget* parent)
    : QMainWindow(parent),
      controller_(controller),
      settings_(controller.Settings()),
      frames_(frames),
      clock24_(TimeStamps::Uses24HourClock()) {
  // BuildWidgets must come before BuildMenus, because the menus take items from bookmarkList_,
  // which BuildWidgets creates.
  setObjectName(QStringLiteral("QMTWindow"));
  BuildWidgets();
  BuildMenus();
  // Another program's edits merged in by a save: the list shows them.
  connect(&controller_, &QAVDocumentController::AnnotationsMerged, this,
          [this] { bookmarkList_->UpdateNotesList(); });

  if (frames_ != nullptr) {
    // The geometry is stored as base64 under kFrameKey, the same form SaveFrame writes. Without a
    // store, the window keeps its built-in size.
    if (const std::optional<std::string> frame = frames_->Get(kFrameKey)) {
      restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*frame)));
    }
    bookmarkList_->RestoreSplit(frames_);
  }

  // The window's set-up from the settings.
  levelsDrawer_->SetMainCtrl([this] { UpdateChannelLevels(); });
  // BuildWidgets left the drawer hidden, so with ShowChannels on, one toggle brings it up. The
  // View menu check then copies whatever IsOpen reports.
  if (settings_.IsOn("ShowChannels")) {
    levelsDrawer_->hide();
    levelsDrawer_->ToggleLevelsDrawer();
  }
  channelsAction_->setChecked(levelsDrawer_->IsOpen());
  {
    // The step box shows the transport's current step from the table without emitting a signal
    // while it is set.
    const QSignalBlocker block(cbxStep_);
    cbxStep_->setCurrentIndex(static_cast<int>(controller_.ShellTransport().StepFromTable()));
  }
  lvlAll_->LvlIndInit(LevelIndicator_PARM(), true);
  {
    // The stored volume is clamped before scaling. A VolTotal of 1.4 gives a full slider and -0.2
    // gives an empty one. The blocker keeps OnSliderVol from writing the value straight back.
    const QSignalBlocker block(sliderVol_);
    sliderVol_->setEnabled(true);
    sliderVol_->setValue(static_cast<int>(
        std::lround(std::clamp(settings_.Double("VolTotal"), 0.0, 1.0) * kVolumeSteps)));
  }

  // The UI timer refreshes the position first and emits Ticked afterwards, so listeners to Ticked
  // see texts that are already current.
  uiTimer_.setInterval(kUiTimerMs);
  connect(&uiTimer_, &QTimer::timeout, this, [this] {
    UpdateUIPos();
    emit Ticked();
  });
  uiTimer_.start();
  uiTimerVideo_.setInterval(kUiTimerVideoMs);
  connect(&uiTimerVideo_, &QTimer::timeout, this, &QMTWindowController::UiTimerVideoFired);
  uiTimerVideo_.start();

  // Called last, once every widget and timer exists, so the window matches whatever the shell
  // already holds, including a recording opened before the window was made.
  UpdateUIFile();
}

QMTWindowController::~QMTWindowController() {
  // Both timers stop before any member is destroyed, so no tick can reach a widget that is being
  // torn down.
  uiTimer_.stop();
  uiTimerVideo_.stop();
}

VideoWnd* QMTWindowController::VideoWindow(int n) const {
  // Out-of-range numbers give nullptr, as does a stream with no window.
  return n >= 0 && n < KSFFile::kMaxVideoStreams ? vidWnd_[static_cast<std::size_t>(n)].get()
                                                 : nullptr;
}

QToolButton* QMTWindowController::Button(const char* name) const {
  // Null for an unknown name. UpdateUIState dereferences the result directly, so the names used
  // there must match the ones given to MakeButton.
  const auto it = buttons_.find(name);
  return it == buttons_.end() ? nullptr : it->second;
}

QAction* QMTWindowController::MenuAction(TransportMenus::Item item) const {
  const auto it = actions_.find(item);
  return it == actions_.end() ? nullptr : it->second;
}

QToolButton* QMTWindowController::MakeButton(const char* name, const QString& tip,
                                             void (QMTWindowController::*action)(),
                                             const char* selector) {
  // Each click runs the member function through ActionLog::Perform under the given selector and
  // always reports success. The button is registered under its name for Button().
  auto* b = new QToolButton(this);
  b->setObjectName(QString::fromLatin1(name));
  b->setToolTip(tip);
  b->setIconSize(QSize(24, 24));
  b->setAutoRaise(false);
  b->setFocusPolicy(Qt::StrongFocus);
  connect(b, &QToolButton::clicked, this, [this, b, action, selector] {
    ActionLog::Perform(selector, this, b, [this, action] {
      (this->*action)();
      return true;
    });
  });
  buttons_[name] = b;
  return b;
}

// Laid out as a left panel with texts, sliders, the transport row, meters, the timeline, the
// first-run choices and the bookmark list, and the channel drawer on the right. Only the panel and
// the bookmark list stretch.
void QMTWindowController::BuildWidgets() {
  auto* central = new QWidget(this);
  auto* outer = new QHBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* panel = new QWidget(central);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 10, 12, 10);

  // Texts: the position with the time left and the status, then the
  // wall-clock time of the audio and the duration with the file's size.
  auto* texts = new QGridLayout;
  txtPos_ = MakeText("txtPos", panel, 6, true);
  txtStatus_ = MakeText("txtStatus", panel, 1);
  txtStatus_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  txtTime_ = MakeText("txtTime", panel);
  txtDuration_ = MakeText("txtDuration", panel);
  txtDuration_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  texts->addWidget(txtPos_, 0, 0);
  texts->addWidget(txtStatus_, 0, 1);
  texts->addWidget(txtTime_, 1, 0);
  texts->addWidget(txtDuration_, 1, 1);
  texts->setColumnStretch(0, 1);
  column->addLayout(texts);

  sliderPos_ = new QSlider(Qt::Horizontal, panel);
  sliderPos_->setObjectName(QStringLiteral("sliderPos"));
  // The slider's value is the position as a share of kPositionSteps. UpdateUIPos and SliderSeek
  // convert it in opposite directions.
  sliderPos_->setRange(0, kPositionSteps);
  sliderPos_->setFocusPolicy(Qt::NoFocus);
  // A proxy owns its base style: it gets one of its own, not the
  // application's.
  auto* jump = new JumpSliderStyle();
  // setStyle does not take ownership, so the slider is made the parent and deletes the style along
  // with itself.
  jump->setParent(sliderPos_);
  sliderPos_->setStyle(jump);
  // valueChanged fires for clicks, drags and keys. The programmatic updates in UpdateUIPos and
  // UpdateUIFile are blocked, so only user moves seek.
  connect(sliderPos_, &QSlider::valueChanged, this, [this](int value) {
    ActionLog::Perform("sliderSeek:", this, sliderPos_, [this, value] {
      SliderSeek(value);
      return true;
    });
  });
  column->addWidget(sliderPos_);

  // The transport row.
  QStyle* s = style();
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  QToolButton* home =
      MakeButton("btnHome", tr("Go to the start"), &QMTWindowController::OnHome, "onHome:");
  home->setIcon(s->standardIcon(QStyle::SP_MediaSkipBackward));
  QToolButton* left =
      MakeButton("btnLeft", tr("Step back"), &QMTWindowController::OnLeft, "onLeft:");
  left->setIcon(s->standardIcon(QStyle::SP_MediaSeekBackward));
  QToolButton* play = MakeButton("btnPlay", tr("Play"), &QMTWindowController::OnPlay, "onPlay:");
  QToolButton* stop = MakeButton("btnStop", tr("Stop"), &QMTWindowController::OnStop, "onStop:");
  stop->setIcon(s->standardIcon(QStyle::SP_MediaStop));
  QToolButton* right =
      MakeButton("btnRight", tr("Step forward"), &QMTWindowController::OnRight, "onRight:");
  right->setIcon(s->standardIcon(QStyle::SP_MediaSeekForward));
  QToolButton* end =
      MakeButton("btnEnd", tr("Go to the end"), &QMTWindowController::OnEnd, "onEnd:");
  end->setIcon(s->standardIcon(QStyle::SP_MediaSkipForward));
  QToolButton* less =
      MakeButton("btnSpeedLess", tr("Slower"), &QMTWindowController::OnSpeedLess, "onSpeedLess:");
  less->setText(QStringLiteral("\u2212"));
  QToolButton* more =
      MakeButton("btnSpeedMore", tr("Faster"), &QMTWindowController::OnSpeedMore, "onSpeedMore:");
  more->setText(QStringLiteral("+"));
  for (QToolButton* b : {home, left, play, stop, right, end}) row->addWidget(b);
  row->addSpacing(10);
  row->addWidget(less);
  row->addWidget(more);
  row->addSpacing(10);
  auto* stepText = new QLabel(tr("Step:"), panel);
  cbxStep_ = new QComboBox(panel);
  cbxStep_->setObjectName(QStringLiteral("cbxStep"));
  // One entry per table row, in table order, so a combo index equals a table index. Both the
  // constructor and OnCbxStep rely on that.
  for (const SpeedSteps::Step& step : SpeedSteps::kStepTable) {
    cbxStep_->addItem(QString::fromLatin1(step.text.data(), static_cast<int>(step.text.size())));
  }
  stepText->setBuddy(cbxStep_);
  // activated fires only for user choices, not for setCurrentIndex.
  connect(cbxStep_, &QComboBox::activated, this, [this](int index) {
    ActionLog::Perform("onCbxStep:", this, cbxStep_, [this, index] {
      OnCbxStep(index);
      return true;
    });
  });
  row->addWidget(stepText);
  row->addWidget(cbxStep_);
  row->addStretch(1);
  auto* volText = new QLabel(panel);
  volText->setPixmap(s->standardIcon(QStyle::SP_MediaVolume).pixmap(16, 16));
  volText->setToolTip(tr("Volume"));
  sliderVol_ = new QSlider(Qt::Horizontal, panel);
  sliderVol_->setObjectName(QStringLiteral("sliderVol"));
  sliderVol_->setRange(0, kVolumeSteps);
  sliderVol_->setFixedWidth(110);
  sliderVol_->setFocusPolicy(Qt::NoFocus);
  sliderVol_->setToolTip(tr("Volume"));
  // As with the position slider, only user moves reach OnSliderVol; the window's own volume
  // updates are blocked.
  connect(sliderVol_, &QSlider::valueChanged, this, [this](int value) {
    ActionLog::Perform("onSliderVol:", this, sliderVol_, [this, value] {
      OnSliderVol(value);
      return true;
    });
  });
  row->addWidget(volText);
  row->addWidget(sliderVol_);
  column->addLayout(row);

  lvlAll_ = new LevelIndicatorWidget(panel);
  lvlAll_->setObjectName(QStringLiteral("lvlAll"));
  lvlAll_->setFixedHeight(10);
  lvlAll_->setToolTip(tr("Level of all channels heard"));
  column->addWidget(lvlAll_);

  // The whole recording under the transport; with none open, what a first
  // run can do.
  timeline_ = new TimelineStrip(panel);
  // After the seek, UpdateUIPos runs at once, so the texts and slider do not wait for the next
  // timer tick.
  connect(timeline_, &TimelineStrip::SeekRequested, this, [this](double seconds) {
    ActionLog::Perform("timelineSeek:", this, timeline_, [this, seconds] {
      controller_.ShellTransport().SeekTo(seconds);
      UpdateUIPos();
      return true;
    });
  });
  // A refused seek is only reported, for 4 seconds, in the status bar.
  connect(timeline_, &TimelineStrip::SeekRefused, this,
          [this](const QString& why) { statusBar()->showMessage(why, 4000); });
  column->addWidget(timeline_);
  firstRun_ = new FirstRunPanel(panel);
  connect(firstRun_, &FirstRunPanel::OpenPath, this, [this](const QString& path) {
    // The open result becomes the action's result, so ActionLog sees whether the demo actually
    // opened.
    ActionLog::Perform("openDemo:", this, firstRun_,
                       [this, path] { return controller_.OpenRequested(path, {}); });
  });
  connect(firstRun_, &FirstRunPanel::OpenRecording, this, [this] {
    ActionLog::Perform("openDocument:", this, firstRun_, [this] {
      controller_.OpenDocument();
      return true;
    });
  });
  connect(firstRun_, &FirstRunPanel::Failed, this, [this](const QString& why) {
    controller_.PresentError(tr("The demo hearing could not be made."), why);
  });
  column->addWidget(firstRun_);
  // The bookmark list and the selected bookmark's fields.
  bookmarkList_ = new BookmarkListView(controller_, icons_, clock24_, panel);
  column->addWidget(bookmarkList_, 1);

  // The drawer is a sibling of the panel and stays hidden until toggled; its fixed minimum width
  // applies only while it is shown.
  levelsDrawer_ = new LevelsDrawer(settings_, central);
  levelsDrawer_->setMinimumWidth(260);
  levelsDrawer_->hide();
  outer->addWidget(panel, 1);
  outer->addWidget(levelsDrawer_);
  setCentralWidget(central);
  statusBar()->setSizeGripEnabled(true);
  resize(820, 560);
}

QAction* QMTWindowController::AddAction(QMenu* menu, TransportMenus::Item item, const QString& text,
                                        const QKeySequence& key,
                                        void (QMTWindowController::*action)(),
                                        const char* selector) {
  // Registering the item in actions_ makes ValidateMenus keep it enabled and checked. The trigger
  // goes through Act, which validates again.
  QAction* a = menu->addAction(text);
  a->setObjectName(QString::fromLatin1(selector));
  if (!key.isEmpty()) a->setShortcut(key);
  connect(a, &QAction::triggered, this,
          [this, a, item, action, selector] { Act(selector, a, item, action); });
  actions_[item] = a;
  return a;
}

void QMTWindowController::Act(const char* selector, const QObject* sender,
                              TransportMenus::Item item, void (QMTWindowController::*action)()) {
  // Returning false tells ActionLog that the command was disabled and nothing ran.
  ActionLog::Perform(selector, this, sender, [this, item, action] {
    // A key can come before the menu was looked at again.
    if (!TransportMenus::Validate(item, MenuInputs()).enabled) return false;
    (this->*action)();
    return true;
  });
}

void QMTWindowController::BuildMenus() {
  // The File commands call the controller directly and are not checked by TransportMenus. Only
  // Close has its enabled state set, each time the menu is about to show.
  QMenu* file = menuBar()->addMenu(tr("&File"));
  QAction* open = file->addAction(tr("&Open..."));
  open->setObjectName(QStringLiteral("openDocument:"));
  open->setShortcut(QKeySequence::Open);
  connect(open, &QAction::triggered, this, [this, open] {
    ActionLog::Perform("openDocument:", &controller_, open, [this] {
      controller_.OpenDocument();
      return true;
    });
  });
  QAction* openURL = file->addAction(tr("Open &URL..."));
  openURL->setObjectName(QStringLiteral("openURL:"));
  openURL->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
  connect(openURL, &QAction::triggered, this, [this, openURL] {
    ActionLog::Perform("openURL:", &controller_, openURL, [this] {
      controller_.ShowOpenURL();
      return true;
    });
  });
  QAction* searchServer = file->addAction(tr("&Search Server..."));
  searchServer->setObjectName(QStringLiteral("showVEXSearch:"));
  connect(searchServer, &QAction::triggered, this, [this, searchServer] {
    ActionLog::Perform("showVEXSearch:", &controller_, searchServer, [this] {
      controller_.ShowSearch();
      return true;
    });
  });
  QAction* close = file->addAction(tr("&Close Recording"));
  close->setObjectName(QStringLiteral("newDocument:"));
  close->setShortcut(QKeySequence::Close);
  connect(close, &QAction::triggered, this, [this, close] {
    ActionLog::Perform("newDocument:", &controller_, close, [this] {
      controller_.NewDocument();
      return true;
    });
  });
  connect(file, &QMenu::aboutToShow, this,
          [this, close] { close->setEnabled(controller_.Shell().IsFileOpened()); });
  file->addSeparator();
  QAction* prefs = file->addAction(tr("P&references..."));
  prefs->setObjectName(QStringLiteral("openPreferences:"));
  prefs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  prefs->setMenuRole(QAction::PreferencesRole);
  connect(prefs, &QAction::triggered, this, [this, prefs] {
    ActionLog::Perform("openPreferences:", this, prefs, [this] {
      emit PreferencesRequested();
      return true;
    });
  });
  bookmarkList_->AddFileItems(file);
  file->addSeparator();
  QAction* quit = file->addAction(tr("&Quit"));
  quit->setObjectName(QStringLiteral("terminate:"));
  quit->setShortcut(QKeySequence::Quit);
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, this, [this, quit] {
    // Quit goes through close(), so closeEvent saves the frames and then quits the application.
    // close()'s answer becomes the action's result.
    ActionLog::Perform("terminate:", qApp, quit, [this] { return QMainWindow::close(); });
  });

  QMenu* play = menuBar()->addMenu(tr("&Play"));
  AddAction(play, Item::kPlayStop, tr("Play/Stop"), QKeySequence(Qt::Key_Space),
            &QMTWindowController::OnPlayStop, "onPlayStop:");
  AddAction(play, Item::kPlay, tr("Play"), QKeySequence(Qt::Key_P), &QMTWindowController::OnPlay,
            "onPlay:");
  AddAction(play, Item::kStop, tr("Stop"), QKeySequence(Qt::Key_Period),
            &QMTWindowController::OnStop, "onStop:");
  play->addSeparator();
  AddAction(play, Item::kSpeedNormal, tr("Normal Speed"), QKeySequence(Qt::Key_Asterisk),
            &QMTWindowController::OnSpeedNormal, "onSpeedNormal:");
  AddAction(play, Item::kSpeedLess, tr("Slower"), QKeySequence(Qt::Key_Minus),
            &QMTWindowController::OnSpeedLess, "onSpeedLess:");
  AddAction(play, Item::kSpeedMore, tr("Faster"), QKeySequence(Qt::Key_Plus),
            &QMTWindowController::OnSpeedMore, "onSpeedMore:");
  play->addSeparator();
  AddAction(play, Item::kHome, tr("Go to Start"), QKeySequence(Qt::Key_Home),
            &QMTWindowController::OnHome, "onHome:");
  AddAction(play, Item::kLeft, tr("Step Back"), QKeySequence(Qt::Key_Left),
            &QMTWindowController::OnLeft, "onLeft:");
  AddAction(play, Item::kRight, tr("Step Forward"), QKeySequence(Qt::Key_Right),
            &QMTWindowController::OnRight, "onRight:");
  AddAction(play, Item::kEnd, tr("Go to End"), QKeySequence(Qt::Key_End),
            &QMTWindowController::OnEnd, "onEnd:");
  play->addSeparator();
  AddAction(play, Item::kAddBookmark, tr("Add Bookmark Here"), QKeySequence(Qt::CTRL | Qt::Key_B),
            &QMTWindowController::OnAddBookmark, "onAddBM:");
  // The Play and View menus are revalidated as they open, so their states are current when looked
  // at, not only after a timer tick.
  connect(play, &QMenu::aboutToShow, this, &QMTWindowController::ValidateMenus);
  // The bookmark menu is built by the list and placed between Play and View.
  menuBar()->addMenu(bookmarkList_->BuildMenu(this));

  QMenu* view = menuBar()->addMenu(tr("&View"));
  channelsAction_ = view->addAction(tr("&Channels"));
  channelsAction_->setObjectName(QStringLiteral("onChannelsDrawer:"));
  channelsAction_->setCheckable(true);
  channelsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  connect(channelsAction_, &QAction::triggered, this, [this] {
    ActionLog::Perform("onChannelsDrawer:", this, channelsAction_, [this] {
      OnChannelsDrawer();
      return true;
    });
  });

  QAction* speech = view->addAction(tr("&Speech Enhancement..."));
  speech->setObjectName(QStringLiteral("dispSpeechEnh:"));
  connect(speech, &QAction::triggered, this, [this, speech] {
    ActionLog::Perform("dispSpeechEnh:", this, speech, [this] {
      emit SpeechEnhRequested();
      return true;
    });
  });
  view->addSeparator();
  AddAction(view, Item::kVideoWnd, tr("&Video Windows"),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), &QMTWindowController::OnVideoWnd,
            "onVideoWnd:")
      ->setCheckable(true);
  // One member function and one selector per stream item, indexed by n, so both arrays must have
  // TransportMenus::kStreamItems entries.
  static constexpr void (QMTWindowController::*kStreamActions[])() = {
      &QMTWindowController::OnVideoStream0, &QMTWindowController::OnVideoStream1,
      &QMTWindowController::OnVideoStream2, &QMTWindowController::OnVideoStream3};
  static constexpr const char* kStreamSelectors[] = {
      "onVideoStream0:", "onVideoStream1:", "onVideoStream2:", "onVideoStream3:"};
  for (int n = 0; n < TransportMenus::kStreamItems; ++n) {
    // The item is computed as kVideoStream0 + n, which requires the stream items to be consecutive
    // in the enum.
    AddAction(view, static_cast<Item>(static_cast<int>(Item::kVideoStream0) + n),
              tr("Video Stream %1").arg(n + 1), QKeySequence(), kStreamActions[n],
              kStreamSelectors[n])
        ->setCheckable(true);
  }
  connect(view, &QMenu::aboutToShow, this, &QMTWindowController::ValidateMenus);

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  QAction* about = help->addAction(tr("&About QEB Player"));
  about->setObjectName(QStringLiteral("orderFrontStandardAboutPanel:"));
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, [this, about] {
    ActionLog::Perform("orderFrontStandardAboutPanel:", qApp, about, [this] {
      // The About dialog runs modally on the stack and is destroyed when exec returns.
      AboutDlg dialog(this);
      dialog.exec();
      return true;
    });
  });
}

TransportMenus::Inputs QMTWindowController::MenuInputs() const {
  // A snapshot of everything TransportMenus::Validate decides from: the transport's button
  // enabling, whether the shell is playing, the last play speed, and the two stream masks.
  TransportMenus::Inputs in;
  Transport& t = controller_.ShellTransport();
  in.buttons = t.CurrentEnabling();
  in.playing = controller_.Shell().IsPlaying();
  in.lastPlaySpeed = t.LastPlaySpeed();
  in.streams = StreamsMask();
  in.shownWindows = ShownMask();
  return in;
}

std::uint8_t QMTWindowController::StreamsMask() const {
  // Bit n is set for each stream of the open recording numbered below kMaxVideoStreams. Streams 0
  // and 2 give 0b101, which is 5. With nothing open the mask is 0.
  const KSFFile* file =
      controller_.Shell().IsFileOpened() ? controller_.Shell().Recording() : nullptr;
  std::uint8_t mask = 0;
  if (file == nullptr) return mask;
  for (const KSFContainer::VideoStream& s : file->Container().Streams()) {
    if (s.number < KSFFile::kMaxVideoStreams) mask |= static_cast<std::uint8_t>(1u << s.number);
  }
  return mask;
}

std::uint8_t QMTWindowController::ShownMask() const {
  // Bit n is set when stream n has a window that is not hidden. A slot emptied by a window's
  // Closed handler no longer counts.
  std::uint8_t mask = 0;
  for (int n = 0; n < KSFFile::kMaxVideoStreams; ++n) {
    const VideoWnd* w = vidWnd_[static_cast<std::size_t>(n)].get();
    if (w != nullptr && !w->isHidden()) mask |= static_cast<std::uint8_t>(1u << n);
  }
  return mask;
}

void QMTWindowController::ValidateMenus() {
  const TransportMenus::Inputs in = MenuInputs();
  for (const auto& [item, action] : actions_) {
    const TransportMenus::State state = TransportMenus::Validate(item, in);
    action->setEnabled(state.enabled);
    if (action->isCheckable()) action->setChecked(state.checked);
  }
  // The Channels item is not in actions_, so its check is set here from the drawer itself.
  channelsAction_->setChecked(levelsDrawer_->IsOpen());
}

// ---------------------------------------------------------------------------
// What the document tells the window

void QMTWindowController::UpdateUIFile() {
  Document& doc = controller_.Shell();
  Transport& t = controller_.ShellTransport();
  // Reset to -1 so the next UpdateUIPos does not take the new recording's position for an
  // unchanged one.
  dWndPos_ = -1.0;
  const bool open = doc.IsFileOpened();
  if (open) {
    txtDuration_->setText(QString::fromStdString(t.DurationText()));
  } else {
    txtPos_->clear();
    txtDuration_->clear();
    txtTime_->clear();
    txtStatus_->clear();
    // Blocked so that resetting the knob does not seek.
    const QSignalBlocker block(sliderPos_);
    sliderPos_->setValue(0);
  }
  levelsDrawer_->SetKSFFile(open ? doc.Recording() : nullptr);
  timeline_->SetRecording(open ? doc.Recording() : nullptr, doc.FileName(), doc.RemoteSource());
  // The transport's keys go to the transport once the choices are gone.
  if (open && firstRun_->isAncestorOf(focusWidget())) focusWidget()->clearFocus();
  firstRun_->setVisible(!open);
  sliderPos_->setEnabled(open);
  // A window for every stream of the recording, none for others.
  const std::uint8_t streams = StreamsMask();
  // Windows follow the new recording's streams: a window opens or is reused for each set bit and
  // is closed for every other bit. Streams start only when there is at least one.
  for (int n = 0; n < KSFFile::kMaxVideoStreams; ++n) {
    if ((streams >> n) & 1u) {
      ShowVideoWnd(n);
    } else {
      CloseVideoWnd(n);
    }
  }
  if (streams != 0) StartShownStreams();
  setWindowTitle(tr("%1 \u2014 QEB Player").arg(QString::fromStdString(doc.DisplayName())));
  // Only a local file gets a window file path; a remote recording leaves it empty.
  setWindowFilePath(open && !doc.IsRemote() ? QString::fromStdString(doc.FileName()) : QString());
  bookmarkList_->FileChanged();
  // UpdateUIState ends with UpdateUIPos and ValidateMenus, so this one call refreshes the state,
  // the position and the menus.
  UpdateUIState();
}

void QMTWindowController::SetPlayImage(int index) {
  // The last index is cached, so the icon and tooltip are touched only when the image actually
  // changes.
  if (playImage_ == index) return;
  playImage_ = index;
  QToolButton* play = Button("btnPlay");
  play->setIcon(icons_.Image(index));
  play->setToolTip(index == ImageIcons::kPlay       ? tr("Play")
                   : index == ImageIcons::kPlaySign ? tr("Play at the last other speed")
                                                    : tr("Back to normal speed"));
}

void QMTWindowController::UpdateUIState() {
  Document& doc = controller_.Shell();
  Transport& t = controller_.ShellTransport();
  const bool playing = doc.IsPlaying();
  txtStatus_->setText(QString::fromStdString(t.StatusText()));
  // Stopped shows the play image. Playing at 1.0 shows the image whose tooltip offers the last
  // other speed. Any other speed shows the one for going back to normal.
  SetPlayImage(!playing                    ? ImageIcons::kPlay
               : doc.PlayingSpeed() == 1.0 ? ImageIcons::kPlaySign
                                           : ImageIcons::kPlayX1);
  const Transport::Enabling e = t.CurrentEnabling();
  Button("btnPlay")->setEnabled(e.play);
  Button("btnSpeedLess")->setEnabled(e.speedLess);
  Button("btnSpeedMore")->setEnabled(e.speedMore);
  Button("btnStop")->setEnabled(e.stop);
  Button("btnHome")->setEnabled(e.home);
  Button("btnLeft")->setEnabled(e.left);
  Button("btnRight")->setEnabled(e.right);
  Button("btnEnd")->setEnabled(e.end);
  {
    // The volume may have been set from outside (the media controls).
    const QSignalBlocker block(sliderVol_);
    sliderVol_->setValue(static_cast<int>(
        std::lround(std::clamp(settings_.Double("VolTotal"), 0.0, 1.0) * kVolumeSteps)));
  }
  // The key that ends what is going on is under the keyboard; a text
  // field keeps its focus.
  QWidget* focus = focusWidget();
  // Focus moves only when no widget has it or a tool button does, and only onto an enabled button.
  if (focus == nullptr || qobject_cast<QToolButton*>(focus) != nullptr) {
    QToolButton* next = Button(playing ? "btnStop" : "btnPlay");
    if (next->isEnabled()) next->setFocus(Qt::OtherFocusReason);
  }
  UpdateUIPos();
  ValidateMenus();
}

void QMTWindowController::UpdateUIPos() {
  Document& doc = controller_.Shell();
  Transport& t = controller_.ShellTransport();
  AudioPlayer* player = doc.Player();
  // Without a player the meters go off and nothing else is touched; the texts cleared by
  // UpdateUIFile stay cleared.
  if (player == nullptr) {
    LevelIndicatorsReset();
    return;
  }
  t.Tick();  // the periodic save
  const bool playing = doc.IsPlaying();
  const double p = doc.PositionSeconds();
  timeline_->Tick(doc.Recording(), p, doc.AnnotationsVersion(), doc.RemoteSource());
  // An exact match with the cached position means nothing moved. While playing, only the status is
  // refreshed. When stopped, the meters go off, and the button enabling and menus are left as they
  // are.
  if (p == dWndPos_) {
    if (playing) {
      txtStatus_->setText(QString::fromStdString(t.StatusText()));
    } else {
      LevelIndicatorsReset();
    }
    return;
  }
  const Transport::Enabling e = t.CurrentEnabling();
  Button("btnHome")->setEnabled(e.home);
  Button("btnLeft")->setEnabled(e.left);
  Button("btnRight")->setEnabled(e.right);
  Button("btnEnd")->setEnabled(e.end);

  if (playing && doc.Decoder() != nullptr) {
    float levels[AudioDecoder::kMaxChannels];
    // Levels are taken for the player's current frame. The loudest channel drives the overall
    // meter: channel levels of 0.2 and 0.7 show 0.7.
    if (doc.Decoder()->TakeLevels(levels, player->PositionFrame(), true)) {
      lvlAll_->UpdateLevel(*std::max_element(levels, levels + AudioDecoder::kMaxChannels));
      levelsDrawer_->UpdateChLevels(levels);
    }
  }
  txtTime_->setText(QString::fromStdString(t.TimeText(clock24_)));
  dWndPos_ = p;
  txtPos_->setText(QString::fromStdString(t.PositionText()));
  const std::int64_t total = player->TotalFrames();
  // The knob is not moved while the user holds it, and a total of zero frames is skipped to avoid
  // dividing by it. Frame 48000 of 96000 puts the knob at half of kPositionSteps.
  if (!sliderPos_->isSliderDown() && total > 0) {
    const QSignalBlocker block(sliderPos_);
    sliderPos_->setValue(static_cast<int>(
        std::lround(static_cast<double>(player->PositionFrame()) / total * kPositionSteps)));
  }
  if (playing) txtStatus_->setText(QString::fromStdString(t.StatusText()));
  // With BMScroll on, the bookmark list follows the playback position.
  if (settings_.IsOn("BMScroll")) bookmarkList_->ScrollBMForPos(p);
  ValidateMenus();
}

void QMTWindowController::UpdateChannelLevels() {
  controller_.Shell().ApplyChannelLevels();
}

void QMTWindowController::SpeechParamsChanged() {
  controller_.Shell().ApplySoundSettings();
}

void QMTWindowController::LevelIndicatorsReset() {
  float off[AudioDecoder::kMaxChannels];
  // Every channel gets the same off value, so the drawer clears all its meters at once.
  std::fill(off, off + AudioDecoder::kMaxChannels, static_cast<float>(LevelIndicator::kOff));
  lvlAll_->UpdateLevel(LevelIndicator::kOff);
  levelsDrawer_->UpdateChLevels(off);
}

void QMTWindowController::LevelIndicatorsRepeat() {
  float repeat[AudioDecoder::kMaxChannels];
  // Every channel gets the repeat marker, like the overall meter on the next line.
  std::fill(repeat, repeat + AudioDecoder::kMaxChannels,
            static_cast<float>(LevelIndicator::kRepeat));
  lvlAll_->UpdateLevel(LevelIndicator::kRepeat);
  levelsDrawer_->UpdateChLevels(repeat);
}

// ---------------------------------------------------------------------------
// Actions

void QMTWindowController::OnPlay() {
  controller_.ShellTransport().Play();
}

void QMTWindowController::OnPlayStop() {
  controller_.ShellTransport().PlayStop();
}

void QMTWindowController::OnStop() {
  controller_.ShellTransport().Stop();
}

void QMTWindowController::OnSpeedNormal() {
  controller_.ShellTransport().SpeedNormal();
}

void QMTWindowController::OnSpeedLess() {
  controller_.ShellTransport().SpeedLess();
}

void QMTWindowController::OnSpeedMore() {
  controller_.ShellTransport().SpeedMore();
}

void QMTWindowController::OnHome() {
  controller_.ShellTransport().Home();
}

void QMTWindowController::OnLeft() {
  controller_.ShellTransport().StepBack();
}

void QMTWindowController::OnRight() {
  controller_.ShellTransport().StepForward();
}

void QMTWindowController::OnEnd() {
  controller_.ShellTransport().End();
}

void QMTWindowController::SliderSeek(int value) {
  // Halfway along the slider gives a ratio of 0.5 of the recording.
  controller_.ShellTransport().SeekRatio(static_cast<double>(value) / kPositionSteps);
}

void QMTWindowController::OnCbxStep(int index) {
  // Guards against indexes outside the table, such as -1 from an empty selection.
  if (index < 0 || static_cast<std::size_t>(index) >= SpeedSteps::kStepTable.size()) return;
  controller_.ShellTransport().SetStep(
      SpeedSteps::kStepTable[static_cast<std::size_t>(index)].seconds);
}

void QMTWindowController::OnSliderVol(int value) {
  // The slider value becomes a volume between 0 and 1, the scale the constructor reads VolTotal
  // in.
  controller_.ShellTransport().SetVolume(static_cast<double>(value) / kVolumeSteps);
}

void QMTWindowController::OnChannelsDrawer() {
  levelsDrawer_->ToggleLevelsDrawer();
  channelsAction_->setChecked(levelsDrawer_->IsOpen());
}

void QMTWindowController::ShowVideoWnd(int n) {
  std::unique_ptr<VideoWnd>& w = vidWnd_[static_cast<std::size_t>(n)];
  // Each stream's window is made once and kept, and it restores its own frame from the same store.
  if (!w) {
    w = std::make_unique<VideoWnd>(n, frames_);
    connect(w.get(), &VideoWnd::Closed, this, [this](int stream) {
      // Inside the window's own close: it goes once that is over.
      std::unique_ptr<VideoWnd>& closed = vidWnd_[static_cast<std::size_t>(stream)];
      // release() empties the slot at once, so ShownMask no longer counts this stream, while the
      // window object itself survives until its close has finished.
      closed.release()->deleteLater();
      if (KSFFile* file = controller_.Shell().Recording()) file->SetEnabledStreams(ShownMask());
      ValidateMenus();
    });
  }
  // Set on every call, so a reused window always points at the current recording.
  w->SetKSFFile(controller_.Shell().Recording());
  w->show();
  w->raise();
}

void QMTWindowController::CloseVideoWnd(int n) {
  std::unique_ptr<VideoWnd>& w = vidWnd_[static_cast<std::size_t>(n)];
  if (!w) return;
  // Released here, not by its Closed signal.
  w->disconnect(this);
  w.reset();
}

void QMTWindowController::StartShownStreams() {
  Document& doc = controller_.Shell();
  KSFFile* file = doc.Recording();
  if (file == nullptr) return;
  // The recording is told which streams to decode before any seek is made for them.
  file->SetEnabledStreams(ShownMask());
  // The decoder reads the shown streams' pictures from a seek on. A player
  // that has not taken its decoder up yet has no position and cannot seek:
  // the video timer starts the streams once it has one.
  AudioPlayer* player = doc.Player();
  // The pending flag is consumed by UiTimerVideoFired, which calls this again once the player
  // reports a position of 0 or more.
  streamsSeekPending_ = player == nullptr || player->PositionFrame() < 0;
  if (streamsSeekPending_) return;
  // Old pictures go before the seek that decodes the new ones.
  if (auto* mac = dynamic_cast<KSFFileMac*>(file)) mac->ResetVideoPictures();
  doc.SeekToNow();
}

void QMTWindowController::OnVideoWnd() {
  // Acts as an all-or-nothing toggle. If any window is shown, all are closed and decoding stops.
  // Otherwise a window opens for every stream the recording has, and the streams start.
  if (ShownMask() != 0) {
    for (int n = 0; n < KSFFile::kMaxVideoStreams; ++n) CloseVideoWnd(n);
    if (KSFFile* file = controller_.Shell().Recording()) file->SetEnabledStreams(0);
  } else {
    const std::uint8_t streams = StreamsMask();
    for (int n = 0; n < KSFFile::kMaxVideoStreams; ++n) {
      if ((streams >> n) & 1u) ShowVideoWnd(n);
    }
    StartShownStreams();
  }
  UpdateUIPos();
  ValidateMenus();
}

void QMTWindowController::OnVideoStream(int n) {
  // A shown stream is closed and the enabled streams shrink to match. A hidden one opens only if
  // its number is in range and the recording has that stream.
  if ((ShownMask() >> n) & 1u) {
    CloseVideoWnd(n);
    if (KSFFile* file = controller_.Shell().Recording()) file->SetEnabledStreams(ShownMask());
  } else if (n < KSFFile::kMaxVideoStreams && ((StreamsMask() >> n) & 1u)) {
    ShowVideoWnd(n);
    StartShownStreams();
  }
  UpdateUIPos();
  ValidateMenus();
}

void QMTWindowController::UiTimerVideoFired() {
  Document& doc = controller_.Shell();
  AudioPlayer* player = doc.Player();
  auto* file = dynamic_cast<KSFFileMac*>(doc.Recording());
  // Nothing happens without a player, without a KSFFileMac recording, without video, or before the
  // player has a position.
  if (player == nullptr || file == nullptr || !file->HasVideo()) return;
  const std::int64_t frame = player->PositionFrame();
  if (frame < 0) return;
  // A pending start is retried here; the pictures follow on the next tick, after the seek.
  if (streamsSeekPending_) {
    StartShownStreams();
    return;
  }
  for (int n = 0; n < KSFFile::kMaxVideoStreams; ++n) {
    VideoWnd* w = vidWnd_[static_cast<std::size_t>(n)].get();
    if (w == nullptr || w->isHidden()) continue;
    // Each visible window gets the picture for the player's frame. When there is no picture, the
    // window keeps the one it has.
    if (PictureRef picture = file->VideoPicture(n, frame)) w->SetVideoImg(std::move(picture));
  }
}

void QMTWindowController::OnAddBookmark() {
  // The list adds it (or says why not), selects it and opens its note.
  const double seconds = controller_.Shell().PositionSeconds();
  if (bookmarkList_->OnBMAdd() == 0) return;
  statusBar()->showMessage(
      tr("Bookmark added at %1.").arg(QString::fromStdString(TransportTexts::Time(seconds))), 4000);
}

// ---------------------------------------------------------------------------
// The window

void QMTWindowController::SaveFrame() {
  // Each window's own frame is saved too, so the main window and every video window reopen where
  // they were.
  if (frames_ != nullptr) frames_->Set(kFrameKey, saveGeometry().toBase64().toStdString());
  bookmarkList_->SaveSplit(frames_);
  for (const std::unique_ptr<VideoWnd>& w : vidWnd_) {
    if (w) w->SaveFrame();
  }
}

void QMTWindowController::closeEvent(QCloseEvent* event) {
  RMDMac::Instance().Output(0, "windowWillClose");
  // The frames are saved before the base handler runs, so they are written even if the close is
  // then refused. The application quits only when the close is accepted.
  SaveFrame();
  QMainWindow::closeEvent(event);
  if (event->isAccepted()) {
    RMDMac::Instance().Output(0, "windowDidClose");
    // Closing the main window ends the application, video windows or not.
    QCoreApplication::quit();
  }
}

void QMTWindowController::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The resize is handled first and logged after.
  RMDMac::Instance().Output(0, "windowDidResize");
}
