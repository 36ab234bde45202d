#include "platform/HidDevicesHidapi.h"

#include <hidapi/hidapi.h>
#include <libudev.h>
#include <poll.h>

#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>

namespace {
constexpr unsigned short kUsagePage = 0x0C;  // consumer
constexpr unsigned short kUsage = 0x03;      // programmable buttons

std::string Utf8(const wchar_t* w) {
  std::string out;
  if (w == nullptr) return out;
  for (; *w != L'\0'; ++w) {
    const auto c = static_cast<std::uint32_t>(*w);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// "/dev/hidraw3" -> "hidraw3"
std::string NodeName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uint32_t HidrawNumber(const std::string& path) {
  const std::string node = NodeName(path);
  const std::size_t digits = node.find_first_of("0123456789");
  if (digits == std::string::npos) return 0;
  return static_cast<std::uint32_t>(std::strtoul(node.c_str() + digits, nullptr, 10));
}

std::size_t ReportLengthFromSysfs(const std::string& path) {
  std::ifstream in("/sys/class/hidraw/" + NodeName(path) + "/device/report_descriptor",
                   std::ios::binary);
  if (!in) return 0;
  const std::vector<std::uint8_t> desc((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  return HidDevices::MaxInputReport(desc.data(), desc.size());
}
}  // namespace

std::unique_ptr<HidDevicesHidapi> HidDevicesHidapi::Open(std::string* why) {
  if (hid_init() != 0) {
    if (why != nullptr) *why = "hidapi cannot start";
    return nullptr;
  }
  std::unique_ptr<HidDevicesHidapi> d(new HidDevicesHidapi());
  d->udev_ = udev_new();
  if (d->udev_ != nullptr) d->monitor_ = udev_monitor_new_from_netlink(d->udev_, "udev");
  if (d->monitor_ != nullptr) {
    udev_monitor_filter_add_match_subsystem_devtype(d->monitor_, "hidraw", nullptr);
    if (udev_monitor_enable_receiving(d->monitor_) < 0) {
      udev_monitor_unref(d->monitor_);
      d->monitor_ = nullptr;
    }
  }
  // Without the monitor the devices present at start still serve; a pedal
  // plugged in later is not seen until the next start.
  return d;
}

HidDevicesHidapi::~HidDevicesHidapi() {
  Close();
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
  hid_exit();
}

std::vector<HidDeviceInfo> HidDevicesHidapi::Enumerate() {
  std::vector<HidDeviceInfo> out;
  hid_device_info* all = hid_enumerate(0, 0);
  for (hid_device_info* d = all; d != nullptr; d = d->next) {
    if (d->usage_page != kUsagePage || d->usage != kUsage || d->path == nullptr) continue;
    HidDeviceInfo info;
    info.path = d->path;
    info.product = Utf8(d->product_string);
    info.location = HidrawNumber(info.path);
    info.maxInputReport = ReportLengthFromSysfs(info.path);
    out.push_back(std::move(info));
  }
  hid_free_enumeration(all);
  return out;
}

bool HidDevicesHidapi::Open(const std::string& path, std::string* why) {
  Close();
  device_ = hid_open_path(path.c_str());
  if (device_ == nullptr) {
    if (why != nullptr) *why = "cannot open " + path + " (no permission to read it?)";
    return false;
  }
  hid_set_nonblocking(device_, 1);
  openPath_ = path;
  return true;
}

void HidDevicesHidapi::Close() {
  if (device_ != nullptr) hid_close(device_);
  device_ = nullptr;
  openPath_.clear();
}

int HidDevicesHidapi::MonitorFd() const {
  return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;
}

void HidDevicesHidapi::Poll() {
  PollMonitor();
  PollDevice();
}

void HidDevicesHidapi::PollMonitor() {
  if (monitor_ == nullptr) return;
  for (;;) {
    pollfd p{udev_monitor_get_fd(monitor_), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    udev_device* dev = udev_monitor_receive_device(monitor_);
    if (dev == nullptr) return;
    const char* action = udev_device_get_action(dev);
    const char* node = udev_device_get_devnode(dev);
    const std::string path = node != nullptr ? node : "";
    const std::string act = action != nullptr ? action : "";
    udev_device_unref(dev);
    if (path.empty()) continue;
    if (act == "add") {
      for (const HidDeviceInfo& info : Enumerate()) {
        if (info.path == path && events_.arrived) events_.arrived(info);
      }
    } else if (act == "remove") {
      if (path == openPath_) Close();
      if (events_.removed) events_.removed(path);
    }
  }
}

void HidDevicesHidapi::PollDevice() {
  std::uint8_t buf[256];
  while (device_ != nullptr) {
    const int n = hid_read(device_, buf, sizeof buf);
    if (n == 0) return;
    if (n < 0) {
      // Unplugged: the monitor reports the removal.
      Close();
      return;
    }
    if (events_.report) events_.report(buf, static_cast<std::size_t>(n));
  }
}
