#include "app/AppDelegate.h"

#include <QCoreApplication>
#include <QTimer>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/RMDMac.h"
#include "app/BookmarkListView.h"
#include "app/HIDManager.h"
#include "app/HKActions.h"
#include "app/HKManager.h"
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
#include "platform/HidDevices.h"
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
  // The hot keys' actions, the pedal, the window and the media controls
  // reach into the controller.
  HKManager::Shared().UnregisterAllHotKeys();
  hid_.reset();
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

  QString hidProblem;
  std::unique_ptr<HidDevices> hidSource = HIDManager::CreateSource(&hidProblem);
  if (!hidSource) log.Printf(0, "!!!No foot pedal support: %s", hidProblem.toUtf8().constData());
  hid_ =
      std::make_unique<HIDManager>(std::move(hidSource), hidProblem, settings_, *controller_, &log);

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
  hid_->InitHIDManager();
  RegisterHotKeys();
  if (settings_.IsOn("UseHotkeys") && !HKManager::Shared().HasBackend()) {
    // Told once a launch: the keys are set but nothing can serve them.
    const QString why = HKManager::Shared().Problem();
    QTimer::singleShot(0, this, [this, why] {
      controller_->PresentError(tr("Global hot keys cannot be used on this desktop; the player "
                                   "answers its own keys only."),
                                why);
    });
  }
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

void AppDelegate::RegisterHotKeys() {
  HKManager::Shared().RegisterAllHotKeys(settings_, [this](const HKHotKey& hotKey) {
    HKActions::OnHotKeyPressed(hotKey.Identifier(), controller_->ShellTransport(),
                               window_->Drawer(), &RMDMac::Instance());
  });
}

void AppDelegate::OpenPreferences() {
  const SoundSettings sound = settings_.GetSpeechParams();
  PrefsForm::Hooks hooks;
  // The trial registrations of the hot-key table need the combinations
  // free: the hot keys are let go while the window runs.
  HKManager& hotKeys = HKManager::Shared();
  hotKeys.UnregisterAllHotKeys();
  if (hotKeys.HasBackend()) {
    hooks.hotKeyStatus = [&hotKeys](const HKCombo& combo) {
      return hotKeys.TestRegisterCombo(combo);
    };
  }
  hooks.pedalDevice = [this](const std::optional<std::string>& name) {
    hid_->SetWorkDevWithName(name);
  };
  if (controller_->Shell().IsFileOpened()) {
    hooks.refreshBookmarks = [this] { window_->Bookmarks()->UpdateNotesList(); };
  }
  Preferences dialog(settings_, store_, OutputDeviceNames(), hid_->DevNames(), std::move(hooks),
                     window_.get());
  dialog.exec();
  RegisterHotKeys();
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
  HKManager::Shared().UnregisterAllHotKeys();
  if (hid_) hid_->DeInitHIDManager();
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
