#pragma once
// HID devices for the foot pedal: the connected devices of usage page 0x0C
// (consumer) and usage 0x03 (programmable buttons), their arrivals and
// removals, and the input reports of the one device opened. One interface,
// one file per back-end (hidapi on hidraw with a libudev monitor where both
// are built in); tests feed a device source of their own.
//
// Events are read by Poll, called by the owner when MonitorFd is readable
// and periodically while a device is open; the callbacks run inside Poll.
//
// Threads: the thread that created the object, only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct HidDeviceInfo {
  std::string path;                // the system's device path (/dev/hidraw3)
  std::string product;             // the product name
  std::uint32_t location = 0;      // orders the device list
  std::size_t maxInputReport = 0;  // bytes, the report identifier included; 0 unknown
};

class HidDevices {
 public:
  struct Events {
    std::function<void(const HidDeviceInfo&)> arrived;
    std::function<void(const std::string& path)> removed;
    // One input report of the open device.
    std::function<void(const std::uint8_t* data, std::size_t length)> report;
  };

  virtual ~HidDevices() = default;
  HidDevices(const HidDevices&) = delete;
  HidDevices& operator=(const HidDevices&) = delete;

  // The hidapi back-end, or null with the reason.
  static std::unique_ptr<HidDevices> Create(std::string* why);

  void SetEvents(Events events) { events_ = std::move(events); }
  // The matching devices connected now, in the system's order.
  virtual std::vector<HidDeviceInfo> Enumerate() = 0;
  // Opens a device for its input reports (closing the one open); false
  // with the reason.
  virtual bool Open(const std::string& path, std::string* why) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Reads pending hot-plug events and reports without blocking.
  virtual void Poll() = 0;
  // The hot-plug monitor's descriptor (-1: none).
  virtual int MonitorFd() const { return -1; }

  // The largest input report a HID report descriptor declares, in bytes,
  // with one byte more when reports carry an identifier; 0 when it
  // declares none or cannot be read.
  static std::size_t MaxInputReport(const std::uint8_t* desc, std::size_t length);

 protected:
  HidDevices() = default;
  Events events_;
};
