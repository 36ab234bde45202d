// The foot pedal's hidapi back-end with a pedal the kernel believes in: a
// virtual three-button pedal made through /dev/uhid (USB 05f3:00ff, a
// 2-byte report with the buttons in bits 0x01, 0x02, 0x04 of its first
// byte) is found among the devices with its name and report length, its
// button reports arrive as the bytes the pedal sent, and its removal is
// reported. Skipped where the machine has no /dev/uhid or does not let the
// test use it (containers, no root), or makes no device node for it.

#include <gtest/gtest.h>

#ifdef QEB_TEST_HIDAPI
#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/HidDevicesHidapi.h"

namespace {

// Consumer page, programmable buttons; three one-bit buttons and 13 bits
// of padding: a 2-byte input report without an identifier.
constexpr std::uint8_t kPedalDescriptor[] = {
    0x05, 0x0C,  // usage page: consumer
    0x09, 0x03,  // usage: programmable buttons
    0xA1, 0x01,  // collection: application
    0x05, 0x09,  //   usage page: buttons
    0x19, 0x01,  //   usage minimum 1
    0x29, 0x03,  //   usage maximum 3
    0x15, 0x00,  //   logical minimum 0
    0x25, 0x01,  //   logical maximum 1
    0x75, 0x01,  //   report size 1
    0x95, 0x03,  //   report count 3
    0x81, 0x02,  //   input: data, variable, absolute
    0x75, 0x0D,  //   report size 13
    0x95, 0x01,  //   report count 1
    0x81, 0x01,  //   input: constant
    0xC0,        // end collection
};
constexpr char kName[] = "Virtual Foot Pedal";

// One virtual device for the test's life.
class VirtualPedal {
 public:
  ~VirtualPedal() { Destroy(); }

  // False when the machine does not let the test make one.
  bool Create() {
    fd_ = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return false;
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::strncpy(reinterpret_cast<char*>(ev.u.create2.name), kName, sizeof ev.u.create2.name - 1);
    std::memcpy(ev.u.create2.rd_data, kPedalDescriptor, sizeof kPedalDescriptor);
    ev.u.create2.rd_size = sizeof kPedalDescriptor;
    ev.u.create2.bus = BUS_USB;
    ev.u.create2.vendor = 0x05f3;
    ev.u.create2.product = 0x00ff;
    return Write(ev);
  }
  bool Send(std::vector<std::uint8_t> report) {
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    ev.u.input2.size = static_cast<std::uint16_t>(report.size());
    std::memcpy(ev.u.input2.data, report.data(), report.size());
    return Write(ev);
  }
  void Destroy() {
    if (fd_ < 0) return;
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    Write(ev);
    close(fd_);
    fd_ = -1;
  }

 private:
  bool Write(const uhid_event& ev) {
    return fd_ >= 0 && write(fd_, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
  }
  int fd_ = -1;
};

// Polls devices (and their events) until done() or about five seconds.
template <typename Done>
bool PollUntil(HidDevicesHidapi& devices, Done done) {
  for (int i = 0; i < 500; ++i) {
    devices.Poll();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Named(const HidDeviceInfo& d) {
  return d.product == kName;
}

TEST(HidDevicesUhidTest, AVirtualPedalIsFoundReportsAndGoes) {
  std::string why;
  std::unique_ptr<HidDevicesHidapi> devices = HidDevicesHidapi::Open(&why);
  ASSERT_TRUE(devices) << why;
  std::vector<HidDeviceInfo> arrived;
  std::vector<std::string> removed;
  std::vector<std::vector<std::uint8_t>> reports;
  devices->SetEvents({[&](const HidDeviceInfo& d) { arrived.push_back(d); },
                      [&](const std::string& path) { removed.push_back(path); },
                      [&](const std::uint8_t* data, std::size_t length) {
                        reports.emplace_back(data, data + length);
                      }});

  VirtualPedal pedal;
  if (!pedal.Create()) GTEST_SKIP() << "/dev/uhid cannot be used here";
  HidDeviceInfo found;
  const bool listed = PollUntil(*devices, [&] {
    for (const HidDeviceInfo& d : devices->Enumerate()) {
      if (Named(d) && access(d.path.c_str(), R_OK | W_OK) == 0) found = d;
    }
    return !found.path.empty();
  });
  if (!listed) GTEST_SKIP() << "no usable device node appeared for the virtual pedal";
  EXPECT_EQ(found.maxInputReport, 2u);
  // The hot-plug monitor saw it arrive where the device manager runs.
  const bool monitored = access("/run/udev/control", F_OK) == 0 && devices->MonitorFd() >= 0;
  if (monitored) {
    EXPECT_TRUE(
        PollUntil(*devices, [&] { return std::any_of(arrived.begin(), arrived.end(), Named); }));
  }

  ASSERT_TRUE(devices->Open(found.path, &why)) << why;
  const std::vector<std::vector<std::uint8_t>> sent = {{0x01, 0x00}, {0x05, 0x00}, {0x00, 0x00}};
  for (const auto& r : sent) ASSERT_TRUE(pedal.Send(r));
  EXPECT_TRUE(PollUntil(*devices, [&] { return reports.size() >= sent.size(); }));
  EXPECT_EQ(reports, sent);

  pedal.Destroy();
  EXPECT_TRUE(PollUntil(*devices, [&] { return !devices->IsOpen(); }));
  if (monitored) {
    EXPECT_TRUE(PollUntil(*devices, [&] {
      return std::find(removed.begin(), removed.end(), found.path) != removed.end();
    }));
  }
}

}  // namespace

#else
TEST(HidDevicesUhidTest, AVirtualPedalIsFoundReportsAndGoes) {
  GTEST_SKIP() << "built without the hidapi back-end";
}
#endif
