/*
 * Connects a HidDevices source to pedal button events. Init routes the source's arrival, removal
 * and report events to this object, lists the devices and opens the configured pedal.
 * SetWorkDevWithName closes any open device and opens the first listed device with the given
 * product name. InputReport compares each new report byte with the last one it acted on and calls
 * the FootAction once for each changed bit. DeInit closes the device and detaches the events; the
 * destructor calls it.
 */
#include "document/PedalInput.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "WinCommon/CReleaseModeDebug.h"
#include "document/Sett.h"

namespace {
// "Input rep: " and 16 bytes a line in groups of four, then the printable
// characters.
void DumpReport(CReleaseModeDebug* log, const std::uint8_t* data, std::size_t length) {
  // Each output line shows up to 16 bytes. The hex column is 32 digits plus one space after each
  // group of four, which is 36 characters, so it is padded to 36 to keep the text column aligned.
  if (log == nullptr) return;
  for (std::size_t line = 0; line < length; line += 16) {
    std::string hex;
    std::string text;
    for (std::size_t i = line; i < line + 16 && i < length; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X", data[i]);
      hex += b;
      if ((i - line) % 4 == 3) hex += ' ';
      text += std::isprint(data[i]) != 0 ? static_cast<char>(data[i]) : '.';
    }
    log->Printf(0, "Input rep: %-36s %s", hex.c_str(), text.c_str());
  }
}
}  // namespace

PedalInput::PedalInput(HidDevices& devices, Sett& settings, CReleaseModeDebug* log)
    : source_(devices), settings_(settings), log_(log) {}

PedalInput::~PedalInput() {
  DeInit();
}

void PedalInput::SetTarget(HasRecording hasRecording, FootAction action) {
  hasRecording_ = std::move(hasRecording);
  action_ = std::move(action);
}

// initialised_ must be true before SetWorkDevWithName runs, because SetWorkDevWithName returns at
// once otherwise.
void PedalInput::Init() {
  if (log_ != nullptr) log_->Output(0, "HID: initHIDManager start.");
  HidDevices::Events events;
  events.arrived = [this](const HidDeviceInfo&) { DeviceArrived(); };
  events.removed = [this](const std::string&) { DeviceRemoved(); };
  events.report = [this](const std::uint8_t* d, std::size_t n) { InputReport(d, n); };
  source_.SetEvents(std::move(events));
  initialised_ = true;
  RebuildList();
  if (settings_.IsOn("UseFootPedal")) SetWorkDevWithName(settings_.Text("FootPedalName"));
  if (log_ != nullptr) log_->Output(0, "HID: initHIDManager end.");
}

void PedalInput::DeInit() {
  if (!initialised_) return;
  if (log_ != nullptr) log_->Output(0, "HID: deInitHIDManager start.");
  DeinitOldDev();
  // The events capture this. Clearing them here, and the destructor calls DeInit, means the source
  // holds no callback into a destroyed object.
  source_.SetEvents({});
  devices_.clear();
  initialised_ = false;
  if (log_ != nullptr) log_->Output(0, "HID: deInitHIDManager end.");
}

std::string PedalInput::DevName(std::size_t index) const {
  return index < devices_.size() ? devices_[index].product : std::string();
}

std::vector<std::string> PedalInput::DevNames() const {
  std::vector<std::string> names;
  for (const HidDeviceInfo& d : devices_) names.push_back(d.product);
  return names;
}

void PedalInput::RebuildList() {
  // stable_sort keeps the enumeration order among devices with the same location. That decides
  // which one SetWorkDevWithName picks when several devices share a product name.
  devices_ = source_.Enumerate();
  std::stable_sort(
      devices_.begin(), devices_.end(),
      [](const HidDeviceInfo& a, const HidDeviceInfo& b) { return a.location < b.location; });
}

void PedalInput::SetWorkDevWithName(const std::optional<std::string>& name) {
  if (log_ != nullptr) log_->Output(0, "HID: setWorkDevWithName start.");
  if (!initialised_) return;
  // Any open device is closed first, so a name that is not found, or no name at all, leaves no
  // work device.
  DeinitOldDev();
  if (!name) return;
  if (devices_.empty()) {
    if (log_ != nullptr) log_->Printf(0, "HID device [%s] not found (no HID devs)", name->c_str());
    return;
  }
  const auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const HidDeviceInfo& d) { return d.product == *name; });
  if (it == devices_.end()) {
    if (log_ != nullptr) log_->Printf(0, "HID device [%s] not found", name->c_str());
    return;
  }
  if (log_ != nullptr) log_->Printf(0, "HID device [%s] found", name->c_str());
  std::string why;
  if (!source_.Open(it->path, &why)) {
    if (log_ != nullptr) log_->Printf(0, "!!!HID device [%s]: %s", name->c_str(), why.c_str());
    return;
  }
  workPath_ = it->path;
  // A device that reports no input report size is read as two-byte reports. The buffer figure in
  // the log line that follows is only logged.
  reportLength_ = it->maxInputReport < 1 ? 2 : it->maxInputReport;
  if (log_ != nullptr) {
    log_->Printf(0, "HID dev rep=%d, buf=%d", static_cast<int>(reportLength_),
                 static_cast<int>(reportLength_ * 8));
  }
  // Starting from 0 ("no buttons held") means the first report with any bit set counts as a press.
  lastReport_ = 0;
  if (log_ != nullptr) log_->Output(0, "HID: setWorkDevWithName end.");
}

void PedalInput::DeinitOldDev() {
  // The listed check below only chooses the log text. The device is closed whether or not it is
  // still listed.
  if (workPath_.empty()) return;
  const bool listed = std::any_of(devices_.begin(), devices_.end(),
                                  [&](const HidDeviceInfo& d) { return d.path == workPath_; });
  if (log_ != nullptr) {
    log_->Output(
        0, listed ? "Old HID device IOHIDDeviceUnscheduleFromRunLoop" : "Old HID device not found");
  }
  source_.Close();
  workPath_.clear();
  reportLength_ = 0;
}

void PedalInput::DeviceArrived() {
  if (log_ != nullptr) log_->Output(0, "HID device arrived");
  RebuildList();
  // A pedal plugged in later is taken up; the one in use stays.
  if (settings_.IsOn("UseFootPedal") && !source_.IsOpen()) {
    SetWorkDevWithName(settings_.Text("FootPedalName"));
  }
}

void PedalInput::DeviceRemoved() {
  if (log_ != nullptr) log_->Output(0, "HID device removed");
  RebuildList();
  const bool listed = std::any_of(devices_.begin(), devices_.end(),
                                  [&](const HidDeviceInfo& d) { return d.path == workPath_; });
  // The work device is closed only when it is gone from the new list. Removing some other device
  // leaves the pedal open.
  if (!workPath_.empty() && !listed) DeinitOldDev();
}

void PedalInput::InputReport(const std::uint8_t* data, std::size_t length) {
  if (log_ != nullptr) log_->Printf(0, "HID inputReportResult: len=%d", static_cast<int>(length));
  DumpReport(log_, data, length);
  if (workPath_.empty() || reportLength_ == 0 || length < reportLength_) return;
  // Several reports back to back: the last complete one counts.
  const std::size_t last = (length / reportLength_ - 1) * reportLength_;
  const std::uint32_t v = data[last];
  const std::uint32_t w = lastReport_;
  // Acts only on a change from no bits to some bits, or from some bits to none. For example,
  // 0x00→0x05 presses buttons 1 and 3, 0x05→0x07 is skipped, and 0x05→0x00 releases buttons 1 and
  // 3.
  if (v == w || (v != 0 && w != 0)) {
    if (log_ != nullptr) log_->Output(0, "Skip rep: ");
    return;
  }
  // With no recording open, the report is dropped before lastReport_ is updated, so the next
  // report is compared with the old value.
  if (!hasRecording_ || !hasRecording_()) return;
  // v comes from one byte, so only bits 0 to 7 can differ. That gives buttons 1 to 8, numbered
  // from bit 0.
  for (int b = 0; b < 32; ++b) {
    const std::uint32_t bit = 1u << b;
    if (((v ^ w) & bit) == 0) continue;
    const int state = (v & bit) != 0 ? 1 : 0;
    if (log_ != nullptr) log_->Printf(0, "HID report button %d=%d", b + 1, state);
    if (action_) action_(b + 1, state);
  }
  if (log_ != nullptr) log_->Printf(0, "HID report 0x%X->0x%X", w, v);
  lastReport_ = v;
}
