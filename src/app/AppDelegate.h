#pragma once
// The application's life: what happens when it starts, when the system
// is about to sleep or power off, when it wakes, when a second launch
// hands it something to open, and when it ends.
//
// Start (WillFinishLaunching): the document controller with the shell
// document, the settings loaded, the main window, the logind inhibitor,
// the media controls, the instance socket, the termination signals and
// the main thread's heartbeat. Then (DidFinishLaunching) the recordings
// named on the command line, or the last used file.
// End (ShouldTerminate, on every way out: the window closed, Quit, a
// termination signal): pending annotation edits saved (forced) and the
// settings saved. Sleep and power-off: the same saves, then the logind
// inhibitor let go.
//
// Threads: the main thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "app/SpeechEnhDlg.h"

class AppQAV;
class AudioOutput;
class HIDManager;
class Heartbeat;
class LogindInhibitor;
class MprisService;
class QAVDocumentController;
class QMTWindowController;
class QtDispatcher;
class Sett;
class SignalBridge;
class SingleInstance;
class UserDefaults;

class AppDelegate : public QObject {
  Q_OBJECT

 public:
  // instanceFolder: where the instance socket goes (empty: no socket,
  // this process did not get the instance lock).
  AppDelegate(Sett& settings, UserDefaults& store, std::string instanceFolder,
              QObject* parent = nullptr);
  ~AppDelegate() override;

  void ApplicationWillFinishLaunching();
  void ApplicationDidFinishLaunching(const QStringList& arguments, const QString& workingFolder);
  void ApplicationShouldTerminate();
  void ApplicationWillTerminate();

  void SystemWillSleep();
  void SystemWillPowerOff();
  void SystemWakeUp();

  QAVDocumentController* Controller() const { return controller_.get(); }
  QMTWindowController* Window() const { return window_.get(); }
  MprisService* Mpris() const { return mpris_.get(); }

  // Preferences: the window runs modally on a copy of the settings.
  void OpenPreferences();
  // The speech-enhancement window, made on first use and kept.
  void DispSpeechEnh();
  SpeechEnhDlg* SpeechEnh() const { return speechEnh_; }

 private:
  void OpenFromOutside(const QStringList& arguments, const QString& workingFolder);
  // The sound server's output, or the null output when there is none.
  std::unique_ptr<AudioOutput> MakeOutput(std::string* why);
  void SaveAll();
  // The names of the sound server's output devices (none when it cannot
  // be reached).
  std::vector<std::string> OutputDeviceNames();
  // The settings' hot keys, acting on the shell document's transport.
  void RegisterHotKeys();

  Sett& settings_;
  UserDefaults& store_;
  std::string instanceFolder_;
  std::unique_ptr<QtDispatcher> dispatcher_;
  std::unique_ptr<Heartbeat> heartbeat_;
  std::unique_ptr<QAVDocumentController> controller_;
  std::unique_ptr<QMTWindowController> window_;
  std::unique_ptr<LogindInhibitor> inhibitor_;
  std::unique_ptr<MprisService> mpris_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<SignalBridge> signals_;
  std::unique_ptr<HIDManager> hid_;
  QPointer<SpeechEnhDlg> speechEnh_;  // the main window's child
  bool terminated_ = false;
  bool warnedNoSound_ = false;
};
