// The foot pedal without a device: a test source stands in for hidapi and
// its hot-plug monitor (devices come and go, reports are fed as bytes),
// and the five pedal actions drive a real recording through the
// transport.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Engine/AreaRecording.h"
#include "WinCommon/COneErrInfo.h"
#include "document/Document.h"
#include "document/PedalActions.h"
#include "document/PedalInput.h"
#include "document/Sett.h"
#include "document/Transport.h"
#include "platform/HidDevices.h"
#include "platform/LoopDispatcher.h"
#include "platform/NullOutput.h"
#include "support/RecordingLog.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

// Devices plugged in and out by the test; reports fed by it.
class TestHidDevices : public HidDevices {
 public:
  // Adds the device and, as a hot-plug monitor would, passes the arrival to whatever callback
  // PedalInput registered in events_.
  void Plug(HidDeviceInfo d) {
    devices.push_back(d);
    if (events_.arrived) events_.arrived(d);
  }
  // Every entry with the path goes, and the open device is closed before the removal is told, so
  // later reports are dropped as for a pulled device.
  void Unplug(const std::string& path) {
    std::erase_if(devices, [&](const HidDeviceInfo& d) { return d.path == path; });
    if (path == open) open.clear();
    if (events_.removed) events_.removed(path);
  }
  // Reports reach PedalInput synchronously and only while a device is open and a report callback
  // is set, which is why Poll does nothing.
  void Feed(std::vector<std::uint8_t> bytes) {
    if (!open.empty() && events_.report) events_.report(bytes.data(), bytes.size());
  }

  std::vector<HidDeviceInfo> Enumerate() override { return devices; }
  // Opening always succeeds; open keeps the path so the tests can see which device PedalInput
  // picked.
  bool Open(const std::string& path, std::string*) override {
    open = path;
    return true;
  }
  void Close() override { open.clear(); }
  bool IsOpen() const override { return !open.empty(); }
  void Poll() override {}

  std::vector<HidDeviceInfo> devices;
  std::string open;
};

class PedalInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.ApplyDefaults();
    settings_.SetInt("UseFootPedal", 1);
    settings_.SetText("FootPedalName", "VEC USB Footpedal");
    // The first callback tells PedalInput whether a recording is loaded; the second records each
    // (button, state) pair it reports.
    input_.SetTarget([this] { return hasRecording_; },
                     [this](int button, int state) { events_.emplace_back(button, state); });
  }

  RecordingLog log_;
  Sett settings_;
  TestHidDevices source_;
  // Declared after the source, settings and log it uses, so they are built before it and destroyed
  // after it.
  PedalInput input_{source_, settings_, &log_};
  bool hasRecording_ = true;
  std::vector<std::pair<int, int>> events_;
};

TEST_F(PedalInputTest, APedalPluggedInLaterIsTakenUpAndLetGoWhenUnplugged) {
  input_.Init();
  EXPECT_FALSE(input_.HasWorkDev());
  EXPECT_TRUE(log_.Count("HID device [VEC USB Footpedal] not found (no HID devs)") > 0);

  // The last field is the report length: 0 here gives the default 2, while 3 in WithoutARecording
  // gives 3.
  source_.Plug({"/dev/hidraw7", "VEC USB Footpedal", 7, 0});
  source_.Plug({"/dev/hidraw2", "Keypad", 2, 9});
  // Keypad comes first although it was plugged in second.
  EXPECT_EQ(input_.DevNames(), (std::vector<std::string>{"Keypad", "VEC USB Footpedal"}));
  EXPECT_EQ(source_.open, "/dev/hidraw7");
  EXPECT_EQ(input_.ReportLength(), 2u);  // unknown: 2

  source_.Unplug("/dev/hidraw7");
  EXPECT_FALSE(input_.HasWorkDev());
  EXPECT_EQ(input_.DevNames(), std::vector<std::string>{"Keypad"});
  // Unplug cleared open, so this report goes nowhere.
  source_.Feed({0x01, 0x00});
  EXPECT_TRUE(events_.empty());

  // Back again; the preferences then choose no pedal.
  source_.Plug({"/dev/hidraw8", "VEC USB Footpedal", 8, 0});
  EXPECT_EQ(source_.open, "/dev/hidraw8");
  input_.SetWorkDevWithName(std::nullopt);
  EXPECT_FALSE(source_.IsOpen());
}

TEST_F(PedalInputTest, OnlyChordsFromAndBackToNoButtonAreReported) {
  source_.devices = {{"/dev/hidraw1", "VEC USB Footpedal", 1, 2}};
  input_.Init();
  ASSERT_TRUE(input_.HasWorkDev());
  struct Case {
    std::vector<std::uint8_t> report;
    std::vector<std::pair<int, int>> events;
  };
  // Bit n of the first byte is button n + 1, so 0x05 is buttons 1 and 3. A chord is reported only
  // when it starts from no button, and its release names the buttons last reported; too-short
  // input is ignored, and two reports in one count only the second.
  const Case cases[] = {
      {{0x01, 0x00}, {{1, 1}}},
      {{0x01, 0x00}, {}},                            // unchanged
      {{0x03, 0x00}, {}},                            // button 2 while 1 is held
      {{0x02, 0x00}, {}},                            // button 1 let go, 2 still held
      {{0x00, 0x00}, {{1, 0}}},                      // from the last reported state
      {{0x06}, {}},                                  // shorter than the report length
      {{0x04, 0x00, 0x05, 0x00}, {{1, 1}, {3, 1}}},  // two reports: the last counts
      {{0x00, 0x00}, {{1, 0}, {3, 0}}},
  };
  for (const Case& c : cases) {
    events_.clear();
    source_.Feed(c.report);
    EXPECT_EQ(events_, c.events) << static_cast<int>(c.report[0]);
  }
  // The log keeps raw transitions and the hex of the whole four-byte input.
  EXPECT_TRUE(log_.Count("HID report 0x5->0x0") > 0);
  EXPECT_TRUE(log_.Count("Input rep: 04000500 ") > 0);
}

TEST_F(PedalInputTest, WithoutARecordingReportsChangeNothing) {
  source_.devices = {{"/dev/hidraw1", "VEC USB Footpedal", 1, 3}};
  input_.Init();
  ASSERT_EQ(input_.ReportLength(), 3u);
  hasRecording_ = false;
  source_.Feed({0x02, 0, 0});
  // Without a recording the report is not remembered, so the same byte later still counts as a
  // change and yields (2, 1).
  EXPECT_EQ(input_.LastReport(), 0u);
  hasRecording_ = true;
  source_.Feed({0x02, 0, 0});
  EXPECT_EQ(events_, (std::vector<std::pair<int, int>>{{2, 1}}));
}

TEST(HidDevicesTest, ReportLengthFromTheReportDescriptor) {
  // Consumer / programmable buttons: 3 one-bit buttons and 5 bits of
  // padding, then a byte of padding: 2 bytes.
  const std::vector<std::uint8_t> pedal = {0x05, 0x0C, 0x09, 0x03, 0xA1, 0x01, 0x15, 0x00, 0x25,
                                           0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x95, 0x05,
                                           0x81, 0x03, 0x75, 0x08, 0x95, 0x01, 0x81, 0x03, 0xC0};
  EXPECT_EQ(HidDevices::MaxInputReport(pedal.data(), pedal.size()), 2u);
  // Two reports with identifiers: the longer one plus its identifier byte;
  // output items do not count.
  const std::vector<std::uint8_t> ids = {0x85, 0x01, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x85,
                                         0x02, 0x95, 0x05, 0x81, 0x02, 0x95, 0x20, 0x91, 0x02};
  EXPECT_EQ(HidDevices::MaxInputReport(ids.data(), ids.size()), 6u);
  // Cut inside an item.
  const std::vector<std::uint8_t> cut = {0x75, 0x08, 0x96, 0x01};
  // Input that ends inside an item gives 0, not a length from the items read so far.
  EXPECT_EQ(HidDevices::MaxInputReport(cut.data(), cut.size()), 0u);
}

// The actions on the area recording (5 s) played to the null output.
class PedalActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.ApplyDefaults();
    settings_.SetInt("UseFootPedal", 1);
    const std::string path = arearec::Write(dir_.Path().string(), "hearing.ksf");
    auto make = [this] {
      return std::make_unique<Document>(
          settings_, loop_,
          [](std::string*) -> std::unique_ptr<AudioOutput> {
            return std::make_unique<NullOutput>(NullOutput::Options{});
          },
          &log_);
    };
    doc_ = make();
    auto opening = make();
    COneErrInfo err;
    ASSERT_TRUE(opening->Open(path, &err)) << err.GetReport();
    // The recording is opened into a second document that doc_ then takes over; the test waits
    // until the player reports a position other than -1 before building the transport.
    doc_->ReplaceFrom(opening.get(), path);
    ASSERT_TRUE(WaitFor([&] { return doc_->Player()->PositionFrame() != -1; }));
    transport_ = std::make_unique<Transport>(*doc_, settings_);
    // Transport and PedalActions are made only once doc_ holds the file, and FileChanged runs
    // before any action.
    transport_->FileChanged();
    actions_ = std::make_unique<PedalActions>(*doc_, *transport_, settings_);
  }
  void TearDown() override {
    // Stops any playback before the members are destroyed.
    if (doc_) doc_->StopPlaying();
  }

  // Buttons are numbered from 1 while FootOpt records start at 0; the call sets the action number
  // and the one numeric field named by key.
  void SetButton(int button, int action, double number, const char* key) {
    const AdsRecordRef opt = settings_.Record().Array("FootOpt").RecordAt(button - 1);
    opt.Field("Action").SetInt(action);
    opt.Field(key).SetDouble(number);
  }

  TempDir dir_;
  RecordingLog log_;
  Sett settings_;
  LoopDispatcher loop_;
  // Destroyed in reverse order, so the actions and transport go before the document they were
  // built on.
  std::unique_ptr<Document> doc_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<PedalActions> actions_;
};

TEST_F(PedalActionsTest, StepsBackAndForwardOnPressOnly) {
  SetButton(1, 0, 1.5, "StepBackSec");
  SetButton(3, 3, 2.0, "StepForwardSec");
  // From 3.0, going 1.5 back gives 1.5, the release changes nothing, and 2.0 forward gives 3.5.
  transport_->SeekTo(3.0);
  actions_->OnFootAction(1, 1);
  EXPECT_NEAR(doc_->PositionSeconds(), 1.5, 0.05);
  actions_->OnFootAction(1, 0);
  EXPECT_NEAR(doc_->PositionSeconds(), 1.5, 0.05);
  actions_->OnFootAction(3, 1);
  EXPECT_NEAR(doc_->PositionSeconds(), 3.5, 0.05);
  // Before the start: at the start.
  SetButton(1, 0, 10.0, "StepBackSec");
  actions_->OnFootAction(1, 1);
  EXPECT_NEAR(doc_->PositionSeconds(), 0.0, 0.05);
  EXPECT_FALSE(doc_->IsPlaying());
}

TEST_F(PedalActionsTest, HoldToPlayStopsOnReleaseAndStepsBack) {
  // The defaults: button 2 plays while held, 2 s back when let go.
  transport_->SeekTo(3.0);
  actions_->OnFootAction(2, 1);
  EXPECT_TRUE(doc_->IsPlaying());
  EXPECT_EQ(doc_->PlayingSpeed(), 1.0);
  actions_->OnFootAction(2, 0);
  EXPECT_FALSE(doc_->IsPlaying());
  // Played briefly from 3.0 and then stepped 2 s back: about 1.0, with 0.3 of slack for the time
  // played.
  EXPECT_NEAR(doc_->PositionSeconds(), 1.0, 0.3);

  // Action 1 with 0 s: the release stops without stepping back, so the position stays at or past
  // where playback began.
  SetButton(2, 1, 0, "PlayStepBackSec");
  transport_->SeekTo(3.0);
  actions_->OnFootAction(2, 1);
  EXPECT_TRUE(doc_->IsPlaying());
  actions_->OnFootAction(2, 0);
  EXPECT_FALSE(doc_->IsPlaying());
  EXPECT_GE(doc_->PositionSeconds(), 2.95);
}

TEST_F(PedalActionsTest, FastForwardSpeedIsKeptWithinItsLimits) {
  struct Case {
    bool present;
    double stored;
    double played;
  };
  const Case cases[] = {
      {true, 1.5, 1.5}, {true, 5.0, 3.0}, {true, 0.2, 0.3}, {true, 1.234, 1.23}, {false, 0, 0.3}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(PedalActions::ForwardSpeed(c.present, c.stored), c.played) << c.stored;
  }
  SetButton(3, 4, 5.0, "ForwardSpeed");
  SetButton(3, 4, 1.0, "ForwardWithBackSec");
  transport_->SeekTo(2.0);
  actions_->OnFootAction(3, 1);
  ASSERT_TRUE(doc_->IsPlaying());
  EXPECT_DOUBLE_EQ(doc_->PlayingSpeed(), 3.0);
  // While already playing: only the speed changes.
  SetButton(3, 4, 0.2, "ForwardSpeed");
  actions_->OnFootAction(3, 1);
  EXPECT_DOUBLE_EQ(doc_->PlayingSpeed(), 0.3);
  actions_->OnFootAction(3, 0);
  EXPECT_FALSE(doc_->IsPlaying());
  // The release steps 1 s back from about 2.0, so the position ends before 2.0.
  EXPECT_LT(doc_->PositionSeconds(), 2.0);
}

TEST_F(PedalActionsTest, NothingHappensWithThePedalOffOrForOtherButtons) {
  transport_->SeekTo(3.0);
  // The switch is read at every action: presses made while it is off do nothing, and buttons 4 and
  // 0 are ignored even with it on.
  settings_.SetInt("UseFootPedal", 0);
  actions_->OnFootAction(1, 1);
  actions_->OnFootAction(2, 1);
  settings_.SetInt("UseFootPedal", 1);
  actions_->OnFootAction(4, 1);
  actions_->OnFootAction(0, 1);
  EXPECT_FALSE(doc_->IsPlaying());
  EXPECT_NEAR(doc_->PositionSeconds(), 3.0, 0.05);
}

}  // namespace
