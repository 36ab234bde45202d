#pragma once
// The foot pedal's input, without any toolkit: the list of connected pedal
// devices (sorted by location), the work device chosen by name, and the
// report handler that turns the first byte of each input report into
// button presses and releases, one chord at a time: only a change from
// no button to some buttons and back is reported, so pressing a second
// button while one is held does nothing, and releasing them reports the
// release of the buttons pressed first.
//
// The devices come from a HidDevices source (hidapi in the application, a
// test source in tests), whose events must be routed here (Init does it).
//
// Threads: the thread that owns the HidDevices source (the main thread).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/HidDevices.h"

class CReleaseModeDebug;
class Sett;

class PedalInput {
 public:
  // Button 1 ... 8, state 1 pressed / 0 released.
  using FootAction = std::function<void(int button, int state)>;
  // Whether a recording is open to act on.
  using HasRecording = std::function<bool()>;

  PedalInput(HidDevices& devices, Sett& settings, CReleaseModeDebug* log = nullptr);
  ~PedalInput();

  void SetTarget(HasRecording hasRecording, FootAction action);

  // Takes the source's events, lists the devices and, with UseFootPedal
  // on, opens FootPedalName.
  void Init();
  void DeInit();

  std::size_t DevCount() const { return devices_.size(); }
  std::string DevName(std::size_t index) const;
  std::vector<std::string> DevNames() const;

  // The work device: the first listed device of that product name (none:
  // no device).
  void SetWorkDevWithName(const std::optional<std::string>& name);
  bool HasWorkDev() const { return !workPath_.empty(); }
  std::size_t ReportLength() const { return reportLength_; }
  std::uint32_t LastReport() const { return lastReport_; }

  // Events of the source (public for the tests' sake as well).
  void DeviceArrived();
  void DeviceRemoved();
  void InputReport(const std::uint8_t* data, std::size_t length);

 private:
  void RebuildList();
  void DeinitOldDev();

  HidDevices& source_;
  Sett& settings_;
  CReleaseModeDebug* log_;
  HasRecording hasRecording_;
  FootAction action_;
  bool initialised_ = false;
  std::vector<HidDeviceInfo> devices_;
  std::string workPath_;
  std::size_t reportLength_ = 0;
  std::uint32_t lastReport_ = 0;
};
