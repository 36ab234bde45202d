/*
 * Connects the foot pedal's HID source to the Qt event loop and to the pedal actions. Given a
 * source, the constructor builds PedalInput on it and PedalActions on the controller's shell
 * transport, and routes button events from input to actions. Pump polls the source whenever the
 * hot-plug descriptor is readable, and on init or a work-device change. While a device is open, it
 * also runs every 10 ms from a timer. Without a source, every public method returns at once and no
 * devices are listed.
 */
#include "app/HIDManager.h"

#include <QSocketNotifier>
#include <QTimer>

#include "app/QAVDocumentController.h"
#include "document/Document.h"
#include "document/PedalActions.h"
#include "document/PedalInput.h"
#include "platform/HidDevices.h"

namespace {
constexpr int kReadEveryMs = 10;
}

std::unique_ptr<HidDevices> HIDManager::CreateSource(QString* problem) {
  std::string why;
  std::unique_ptr<HidDevices> source = HidDevices::Create(&why);
  // On failure, the reason goes to problem, when one is given.
  if (!source && problem != nullptr) *problem = QString::fromStdString(why);
  return source;
}

HIDManager::HIDManager(std::unique_ptr<HidDevices> source, QString problem, Sett& settings,
                       QAVDocumentController& controller, CReleaseModeDebug* log, QObject* parent)
    : QObject(parent), source_(std::move(source)), problem_(std::move(problem)) {
  // Without a source, input_, actions_ and the timer stay null, and every later method checks for
  // that.
  if (!source_) return;
  input_ = std::make_unique<PedalInput>(*source_, settings, log);
  actions_ =
      std::make_unique<PedalActions>(controller.Shell(), controller.ShellTransport(), settings);
  // The first callable reports whether the shell has a file open; the second passes each button
  // and state on to the pedal actions.
  input_->SetTarget([&controller] { return controller.Shell().IsFileOpened(); },
                    [this](int button, int state) { actions_->OnFootAction(button, state); });
  reader_ = new QTimer(this);
  reader_->setInterval(kReadEveryMs);
  connect(reader_, &QTimer::timeout, this, &HIDManager::Pump);
  // Without a monitor descriptor, Pump runs only from InitHIDManager, SetWorkDevWithName and the
  // timer.
  if (source_->MonitorFd() >= 0) {
    notifier_ = new QSocketNotifier(source_->MonitorFd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &HIDManager::Pump);
  }
}

HIDManager::~HIDManager() {
  DeInitHIDManager();
}

void HIDManager::Pump() {
  if (!source_) return;
  source_->Poll();
  // Read the pedal only while one is open.
  if (source_->IsOpen()) {
    // The timer restarts Pump itself, so once a device opens it keeps polling until the device
    // closes.
    if (!reader_->isActive()) reader_->start();
  } else {
    reader_->stop();
  }
}

void HIDManager::InitHIDManager() {
  if (!input_) return;
  input_->Init();
  // The first Pump after init starts the timer if a device is already open.
  Pump();
}

void HIDManager::DeInitHIDManager() {
  if (!input_) return;
  input_->DeInit();
  // Stops the periodic reads; the monitor notifier stays connected.
  if (reader_ != nullptr) reader_->stop();
}

std::vector<std::string> HIDManager::DevNames() const {
  return input_ ? input_->DevNames() : std::vector<std::string>{};
}

void HIDManager::SetWorkDevWithName(const std::optional<std::string>& name) {
  if (!input_) return;
  input_->SetWorkDevWithName(name);
  // Pumping at once starts or stops the timer for the newly chosen device.
  Pump();
}
