#include "app/AppDelegate.h"

#include <QCoreApplication>
#include <QTimer>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"
#include "app/BookmarkListView.h"
#include "app/Heartbeat.h"
#include "app/LogindInhibitor.h"
#include "app/MprisService.h"
#include "app/Preferences.h"
#include "app/QAVDocumentController.h"
#include "app/QMTWindowController.h"
#include "app/QtDispatcher.h"
#include "app/SignalBridge.h"
#include "app/SingleInstance.h"
#include "app/SpeechEnhDlg.h"
#include "document/Sett.h"
#include "platform/AudioOutput.h"
#include "platform/NullOutput.h"
#include "platform/UserDefaults.h"

AppDelegate::AppDelegate(Sett& settings, UserDefaults& store, std::string instanceFolder,
                         QObject* parent)
    : QObject(parent),
      settings_(settings),
      store_(store),
      instanceFolder_(std::move(instanceFolder)),
      dispatcher_(std::make_unique<QtDispatcher>()) {}

AppDelegate::~AppDelegate() {
  // The window and the media controls reach into the controller.
  mpris_.reset();
  window_.reset();
  controller_.reset();
}

void AppDelegate::ApplicationWillFinishLaunching() {
  RMDMac& log = RMDMac::Instance();
  log.Output(0, "applicationWillFinishLaunching");
  heartbeat_ = std::make_unique<Heartbeat>(&log);

  settings_.Load(store_);
  controller_ = std::make_unique<QAVDocumentController>(
      settings_, *dispatcher_, [this](std::string* why) { return MakeOutput(why); }, &log);
  window_ = std::make_unique<QMTWindowController>(*controller_, &store_);
  controller_->SetWindow(window_.get());
  controller_->SetSettingsSaver([this] {
    COneErrInfo err(&RMDMac::Instance());
    if (!settings_.Save(store_, &err)) err.LogReport();
  });

  inhibitor_ = std::make_unique<LogindInhibitor>();
  connect(inhibitor_.get(), &LogindInhibitor::PrepareForSleep, this, [this](bool start) {
    if (start) {
      SystemWillSleep();
    } else {
      SystemWakeUp();
    }
  });
  connect(inhibitor_.get(), &LogindInhibitor::PrepareForShutdown, this, [this](bool start) {
    if (start) {
      SystemWillPowerOff();
    } else {
      // The power-off was called off: be ready for the next one.
      inhibitor_->Take();
    }
  });
  inhibitor_->Start();

  mpris_ = std::make_unique<MprisService>(*controller_);
  mpris_->Register();
  connect(window_.get(), &QMTWindowController::Ticked, mpris_.get(), &MprisService::Refresh);
  connect(window_.get(), &QMTWindowController::PreferencesRequested, this,
          &AppDelegate::OpenPreferences);
  connect(window_.get(), &QMTWindowController::SpeechEnhRequested, this,
          &AppDelegate::DispSpeechEnh);

  if (!instanceFolder_.empty()) {
    instance_ = std::make_unique<SingleInstance>();
    QString why;
    if (instance_->Listen(instanceFolder_, &why)) {
      connect(instance_.get(), &SingleInstance::OpenRequested, this, &AppDelegate::OpenFromOutside);
    } else {
      log.Printf(0, "!!!Instance socket: %s", why.toUtf8().constData());
    }
  }

  signals_ = std::make_unique<SignalBridge>();
  signals_->Install();
  connect(signals_.get(), &SignalBridge::Terminate, this, [] { QCoreApplication::quit(); });
  connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::ApplicationShouldTerminate);
}

std::unique_ptr<AudioOutput> AppDelegate::MakeOutput(std::string* why) {
  std::unique_ptr<AudioOutput> pulse = AudioOutput::Create("pulse", why);
  if (pulse && pulse->Prepare(why)) return pulse;
  // Without a sound server the recording still opens (its notes, its
  // position), silently; the user is told once.
  RMDMac::Instance().Printf(0, "!!!No sound server (%s): playing to no output", why->c_str());
  if (!warnedNoSound_) {
    warnedNoSound_ = true;
    const QString reason = QString::fromStdString(*why);
    dispatcher_->Post([this, reason] {
      controller_->PresentError(tr("No sound can be played: the sound server cannot be reached."),
                                reason);
    });
  }
  return std::make_unique<NullOutput>();
}

void AppDelegate::ApplicationDidFinishLaunching(const QStringList& arguments,
                                                const QString& workingFolder) {
  RMDMac::Instance().Output(0, "applicationDidFinishLaunching");
  window_->show();
  // The window is on screen before a recording is read.
  QTimer::singleShot(0, this, [this, arguments, workingFolder] {
    if (!arguments.isEmpty()) {
      OpenFromOutside(arguments, workingFolder);
    } else {
      controller_->OpenLastFile();
    }
  });
}

void AppDelegate::OpenFromOutside(const QStringList& arguments, const QString& workingFolder) {
  // Several names: the last one that opens stays in the window.
  for (const QString& a : arguments) controller_->OpenRequested(a, workingFolder);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void AppDelegate::SaveAll() {
  controller_->PerformDocSave(true);
  window_->SaveFrame();
  COneErrInfo err(&RMDMac::Instance());
  if (!settings_.Save(store_, &err)) err.LogReport();
}

std::vector<std::string> AppDelegate::OutputDeviceNames() {
  std::vector<std::string> names;
  std::string why;
  std::unique_ptr<AudioOutput> pulse = AudioOutput::Create("pulse", &why);
  std::vector<AudioOutput::Device> devices;
  if (!pulse || !pulse->Devices(AudioOutput::Direction::kOutput, &devices, &why)) {
    RMDMac::Instance().Printf(0, "!!!No output device list: %s", why.c_str());
    return names;
  }
  for (const AudioOutput::Device& d : devices) names.push_back(d.name);
  return names;
}

void AppDelegate::OpenPreferences() {
  // No system-wide hot-key or pedal manager yet: the window keeps their
  // settings and says that the keys are not active.
  const SoundSettings sound = settings_.GetSpeechParams();
  PrefsForm::Hooks hooks;
  if (controller_->Shell().IsFileOpened()) {
    hooks.refreshBookmarks = [this] { window_->Bookmarks()->UpdateNotesList(); };
  }
  Preferences dialog(settings_, store_, OutputDeviceNames(), {}, std::move(hooks), window_.get());
  dialog.exec();
  // Limiter and voice detection are heard at once (a seek: only when they
  // changed).
  if (!(settings_.GetSpeechParams() == sound)) controller_->Shell().ApplySoundSettings();
}

void AppDelegate::DispSpeechEnh() {
  if (speechEnh_ == nullptr) {
    QMTWindowController* window = window_.get();
    speechEnh_ = new SpeechEnhDlg(
        settings_, [window] { window->SpeechParamsChanged(); }, window);
  }
  speechEnh_->show();
  speechEnh_->raise();
  speechEnh_->activateWindow();
}

void AppDelegate::ApplicationShouldTerminate() {
  if (terminated_) return;
  terminated_ = true;
  RMDMac::Instance().Output(0, "applicationShouldTerminate");
  SaveAll();
}

void AppDelegate::ApplicationWillTerminate() {
  RMDMac::Instance().Output(0, "applicationWillTerminate");
  inhibitor_.reset();
  instance_.reset();
  signals_.reset();
}

void AppDelegate::SystemWillSleep() {
  RMDMac::Instance().Output(0, "systemWillSleep");
  SaveAll();
  inhibitor_->Release();
}

void AppDelegate::SystemWillPowerOff() {
  RMDMac::Instance().Output(0, "systemWillPowerOff");
  SaveAll();
  inhibitor_->Release();
}

void AppDelegate::SystemWakeUp() {
  RMDMac::Instance().Output(0, "systemWakeUp");
  inhibitor_->Take();
}
