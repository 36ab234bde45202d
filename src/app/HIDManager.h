#pragma once
// The foot pedal in the application: the hidapi device source watched
// through the Qt event loop (the hot-plug monitor's descriptor, and the
// open pedal read every 10 ms), the pedal input (device list, work device,
// report handler) and the pedal actions on the shell document's
// transport.
//
// Threads: the main thread.

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CReleaseModeDebug;
class HidDevices;
class PedalActions;
class PedalInput;
class QAVDocumentController;
class QSocketNotifier;
class QTimer;
class Sett;

class HIDManager : public QObject {
  Q_OBJECT

 public:
  // source null: no HID support (problem says why); the pedal list stays
  // empty.
  HIDManager(std::unique_ptr<HidDevices> source, QString problem, Sett& settings,
             QAVDocumentController& controller, CReleaseModeDebug* log, QObject* parent = nullptr);
  ~HIDManager() override;

  // The hidapi source, or none.
  static std::unique_ptr<HidDevices> CreateSource(QString* problem);

  void InitHIDManager();
  void DeInitHIDManager();
  std::vector<std::string> DevNames() const;
  void SetWorkDevWithName(const std::optional<std::string>& name);

 private:
  void Pump();

  std::unique_ptr<HidDevices> source_;
  QString problem_;
  std::unique_ptr<PedalInput> input_;
  std::unique_ptr<PedalActions> actions_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* reader_ = nullptr;
};
