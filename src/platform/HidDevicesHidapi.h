#pragma once
// HID devices through hidapi on hidraw, hot-plug from a libudev monitor
// (netlink "udev", subsystem hidraw). The location of a device is its
// hidraw number; its largest input report comes from the report
// descriptor the kernel shows in sysfs.
//
// Threads: as HidDevices.

#include <memory>
#include <string>

#include "platform/HidDevices.h"

struct hid_device_;
struct udev;
struct udev_monitor;

class HidDevicesHidapi : public HidDevices {
 public:
  static std::unique_ptr<HidDevicesHidapi> Open(std::string* why);
  ~HidDevicesHidapi() override;

  std::vector<HidDeviceInfo> Enumerate() override;
  bool Open(const std::string& path, std::string* why) override;
  void Close() override;
  bool IsOpen() const override { return device_ != nullptr; }
  void Poll() override;
  int MonitorFd() const override;

 private:
  HidDevicesHidapi() = default;
  void PollMonitor();
  void PollDevice();

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  hid_device_* device_ = nullptr;
  std::string openPath_;
};
