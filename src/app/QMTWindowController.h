#pragma once
// The main window: the transport (play, stop, the speed buttons, the step
// buttons with the step table, the position and volume sliders), the
// position, duration, time and status texts, the overall level meter, the
// channels drawer at its side, and the menus with their enabling. Every
// action goes to the one Transport of the shell document; the window only
// shows what the document and the transport answer.
//
// Two timers drive the display: every 0.1 s the position, status, meters
// and the periodic save (updateUIPos), every 0.02 s the video pictures.
// The window follows its document: UpdateUIFile when a recording came (or
// went), UpdateUIState after every transport change and player
// notification.
//
// Threads: the main thread.

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <map>
#include <memory>

#include "KSFCore/container/KSFFile.h"
#include "app/ImageIcons.h"
#include "document/ui/TransportMenus.h"

class BookmarkListView;
class FirstRunPanel;
class LevelIndicatorWidget;
class LevelsDrawer;
class QAVDocumentController;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QSlider;
class QToolButton;
class Sett;
class TimelineStrip;
class UserDefaults;
class VideoWnd;

class QMTWindowController : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kUiTimerMs = 100;
  static constexpr int kUiTimerVideoMs = 20;
  static constexpr int kPositionSteps = 10000;
  static constexpr int kVolumeSteps = 1000;
  static constexpr const char* kFrameKey = "QMTWindow.Frame";

  // frames: where the window keeps its place between runs (may be null).
  QMTWindowController(QAVDocumentController& controller, UserDefaults* frames,
                      QWidget* parent = nullptr);
  ~QMTWindowController() override;

  // --- What the document tells the window ------------------------------
  void UpdateUIFile();
  void UpdateUIState();
  void UpdateUIPos();
  // The drawer changed a gain or the selection: the 32 gains to the
  // decoder, heard at once.
  void UpdateChannelLevels();
  void LevelIndicatorsReset();
  void LevelIndicatorsRepeat();
  // The speech-enhancement window changed the sound settings: heard at once.
  void SpeechParamsChanged();

  // --- Actions (buttons, menus, keys) -----------------------------------
  void OnPlay();
  void OnPlayStop();
  void OnStop();
  void OnSpeedNormal();
  void OnSpeedLess();
  void OnSpeedMore();
  void OnHome();
  void OnLeft();
  void OnRight();
  void OnEnd();
  void SliderSeek(int value);
  void OnCbxStep(int index);
  void OnSliderVol(int value);
  void OnChannelsDrawer();
  void OnAddBookmark();
  // All video windows closed when one is shown, else one for every
  // stream of the recording.
  void OnVideoWnd();
  // Stream n's window closed when shown, else shown.
  void OnVideoStream(int n);
  void OnVideoStream0() { OnVideoStream(0); }
  void OnVideoStream1() { OnVideoStream(1); }
  void OnVideoStream2() { OnVideoStream(2); }
  void OnVideoStream3() { OnVideoStream(3); }
  // The 0.02 s timer: each shown video window gets its stream's picture
  // for the position.
  void UiTimerVideoFired();

  // --- For tests ----------------------------------------------------------
  QLabel* TxtPos() const { return txtPos_; }
  QLabel* TxtDuration() const { return txtDuration_; }
  QLabel* TxtTime() const { return txtTime_; }
  QLabel* TxtStatus() const { return txtStatus_; }
  QToolButton* Button(const char* name) const;
  QSlider* SliderPos() const { return sliderPos_; }
  QSlider* SliderVol() const { return sliderVol_; }
  QComboBox* CbxStep() const { return cbxStep_; }
  LevelIndicatorWidget* LvlAll() const { return lvlAll_; }
  LevelsDrawer* Drawer() const { return levelsDrawer_; }
  BookmarkListView* Bookmarks() const { return bookmarkList_; }
  TimelineStrip* Timeline() const { return timeline_; }
  FirstRunPanel* FirstRun() const { return firstRun_; }
  // Stream n's window, or null.
  VideoWnd* VideoWindow(int n) const;
  QAction* MenuAction(TransportMenus::Item item) const;
  int PlayImage() const { return playImage_; }
  // Re-validates every transport menu item (as before a menu opens).
  void ValidateMenus();
  // Keeps its place and its video windows' in the user defaults
  // (written with the settings).
  void SaveFrame();
  // Where window frames are kept (null: nowhere).
  UserDefaults* Frames() const { return frames_; }

 signals:
  // After every 0.1 s update.
  void Ticked();
  // The Preferences and Speech Enhancement menu items (the application
  // runs those windows).
  void PreferencesRequested();
  void SpeechEnhRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildWidgets();
  void BuildMenus();
  QToolButton* MakeButton(const char* name, const QString& tip,
                          void (QMTWindowController::*action)(), const char* selector);
  QAction* AddAction(QMenu* menu, TransportMenus::Item item, const QString& text,
                     const QKeySequence& key, void (QMTWindowController::*action)(),
                     const char* selector);
  // Runs a transport action with its "Act:" lines, if it is enabled now.
  void Act(const char* selector, const QObject* sender, TransportMenus::Item item,
           void (QMTWindowController::*action)());
  TransportMenus::Inputs MenuInputs() const;
  void SetPlayImage(int index);
  // Bit n: the recording has video stream n / its window is shown.
  std::uint8_t StreamsMask() const;
  std::uint8_t ShownMask() const;
  // Stream n's window, made when missing, given the recording, shown.
  void ShowVideoWnd(int n);
  void CloseVideoWnd(int n);
  // The decoder reads the shown streams from now on: a seek to the
  // position, the pictures started again.
  void StartShownStreams();

  QAVDocumentController& controller_;
  Sett& settings_;
  UserDefaults* frames_;
  QTimer uiTimer_;
  QTimer uiTimerVideo_;
  std::array<std::unique_ptr<VideoWnd>, KSFFile::kMaxVideoStreams> vidWnd_;
  // The shown streams wait for a seek the player could not take yet.
  bool streamsSeekPending_ = false;
  double dWndPos_ = -1.0;
  bool clock24_ = true;
  ImageIcons icons_;
  int playImage_ = 0;

  QLabel* txtPos_ = nullptr;
  QLabel* txtDuration_ = nullptr;
  QLabel* txtTime_ = nullptr;
  QLabel* txtStatus_ = nullptr;
  std::map<std::string, QToolButton*> buttons_;
  QSlider* sliderPos_ = nullptr;
  QSlider* sliderVol_ = nullptr;
  QComboBox* cbxStep_ = nullptr;
  LevelIndicatorWidget* lvlAll_ = nullptr;
  LevelsDrawer* levelsDrawer_ = nullptr;
  BookmarkListView* bookmarkList_ = nullptr;
  TimelineStrip* timeline_ = nullptr;
  FirstRunPanel* firstRun_ = nullptr;
  std::map<TransportMenus::Item, QAction*> actions_;
  QAction* channelsAction_ = nullptr;
};
