/*
 * Backs the preferences window with a private copy of the settings that every setter edits. The
 * global settings stay untouched until DoApply. The pop-up indices map onto the device and pedal
 * lists, and each hot-key row keeps one combination. GetEnabling compares the copy with the global
 * settings to decide whether Apply is lit. DoApply validates the copy, tells the hooks, copies it
 * into the global settings, reads the result back so both agree, and saves.
 */
#include "document/ui/PrefsForm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "WinCommon/COneErrInfo.h"
#include "WinCommon/CReleaseModeDebug.h"
#include "platform/UserDefaults.h"
#include "platform/UserFolders.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

PrefsForm::PrefsForm(Sett& global, std::vector<std::string> devices,
                     std::vector<std::string> pedals, Hooks hooks, CReleaseModeDebug* log)
    : global_(global),
      devices_(std::move(devices)),
      pedals_(std::move(pedals)),
      hooks_(std::move(hooks)),
      log_(log != nullptr ? log : &CReleaseModeDebug::Silent()) {
  // The private copy is filled first because the pedal name below is read from it. With no log
  // given, log_ points to CReleaseModeDebug::Silent() and is never null.
  CopyFromSett();
  const std::string stored = private_.Text("FootPedalName");
  // The stored name is appended only when no connected pedal bears it, so PedalIndex can still
  // select it.
  if (!stored.empty() && std::find(pedals_.begin(), pedals_.end(), stored) == pedals_.end()) {
    pedals_.push_back(stored);
  }
}

void PrefsForm::CopyFromSett() {
  private_.CopyFrom(global_);
}

int PrefsForm::InitialTab() const {
  if (!private_.Has("PrefsTab")) return kTabGeneral;
  const std::int32_t tab = private_.Int("PrefsTab");
  return tab >= 0 && tab < kTabCount ? tab : kTabGeneral;
}

std::vector<std::string> PrefsForm::DeviceItems() const {
  // Index 0 is always the default entry, so device i of devices_ sits at item i + 1.
  std::vector<std::string> items{kDefaultDevice};
  items.insert(items.end(), devices_.begin(), devices_.end());
  return items;
}

int PrefsForm::DeviceIndex() const {
  const std::string wanted = private_.Text("PlayDev");
  // An empty PlayDev, or a name that no device bears, selects the default entry.
  if (wanted.empty()) return 0;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i] == wanted) return static_cast<int>(i) + 1;
  }
  return 0;
}

void PrefsForm::ChooseDevice(int index) {
  // Index 0, or one beyond the list, empties PlayDev, which stands for the default device.
  if (index <= 0 || static_cast<std::size_t>(index) > devices_.size()) {
    private_.SetText("PlayDev", "");
  } else {
    private_.SetText("PlayDev", devices_[static_cast<std::size_t>(index) - 1]);
  }
}

int PrefsForm::PedalIndex() const {
  if (pedals_.empty()) return -1;
  const std::string wanted = private_.Text("FootPedalName");
  for (std::size_t i = 0; i < pedals_.size(); ++i) {
    if (pedals_[i] == wanted) return static_cast<int>(i);
  }
  // A name not in the list still selects the first item; -1 above is kept for an empty pop-up.
  return 0;
}

void PrefsForm::SetUseFootPedal(bool on, int selected) {
  private_.SetInt("UseFootPedal", on ? 1 : 0);
  ChoosePedal(selected);
}

void PrefsForm::ChoosePedal(int index) {
  if (index >= 0 && static_cast<std::size_t>(index) < pedals_.size()) {
    private_.SetText("FootPedalName", pedals_[static_cast<std::size_t>(index)]);
  } else {
    private_.Clear("FootPedalName");  // no item: no title
  }
}

void PrefsForm::SetFolderText(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  private_.SetText("ThisFoldName", text);
}

double PrefsForm::RoundHundredths(double x) {
  const double h = x / 0.01;
  // Worked example: 1.237 gives 123.7; adding 0.499999 and truncating gives 124, so the result is
  // 1.24. -1.237 likewise gives -1.24.
  return std::trunc(h >= 0 ? h + 0.499999 : h - 0.499999) * 0.01;
}

void PrefsForm::SetStepSpeed(std::string_view key, double value) {
  private_.SetDouble(key, RoundHundredths(value));
}

std::string PrefsForm::RowName(std::size_t row) {
  // A row outside the table has no name.
  return row < kRows ? HotKeyDefaults::Table()[row].displayName : std::string();
}

HKCombo PrefsForm::RowCombo(std::size_t row) const {
  return private_.GetHotKey(row).value_or(HKCombo::Clear());
}

std::string PrefsForm::RowStatus(std::size_t row) const {
  if (!hooks_.hotKeyStatus || !private_.IsOn("UseHotkeys")) return {};
  const HKCombo combo = RowCombo(row);
  if (combo.IsClear() || !combo.IsValid()) return {};
  // The hook is asked afresh on every call. With hot keys off, or with a cleared or invalid
  // combination, it is not asked at all.
  return hooks_.hotKeyStatus(combo) ? kStatusOk : kStatusFail;
}

std::vector<std::size_t> PrefsForm::SetRowCombo(std::size_t row, const HKCombo& combo) {
  std::vector<std::size_t> cleared;
  if (row >= kRows) return cleared;
  // The combination is stored even when it is clear or invalid; only the search for duplicates is
  // skipped then.
  private_.SetHotKey(combo, row);
  if (combo.IsClear() || !combo.IsValid()) return cleared;
  for (std::size_t other = 0; other < kRows; ++other) {
    // Worked example: giving row 2 the combination that row 0 holds clears row 0 and returns {0}.
    if (other != row && RowCombo(other) == combo) {
      private_.SetHotKey(HKCombo::Clear(), other);
      cleared.push_back(other);
    }
  }
  return cleared;
}

void PrefsForm::SetUseHotkeys(bool on) {
  private_.SetInt("UseHotkeys", on ? 1 : 0);
}

PrefsForm::Enabling PrefsForm::GetEnabling() const {
  Enabling e;
  e.folder = private_.IsOn("UseThisFold");
  e.hotKeys = private_.IsOn("UseHotkeys");
  e.pedal = private_.IsOn("UseFootPedal");
  e.apply = !private_.SameAs(global_);
  return e;
}

PrefsForm::ApplyResult PrefsForm::DoApply(UserDefaults& store, std::string* alert) {
  // 1. A chosen folder that is not one stops everything.
  if (private_.IsOn("UseThisFold") && !UserFolders::IsFolder(private_.Text("ThisFoldName"))) {
    if (alert != nullptr) {
      const std::string name = private_.Text("ThisFoldName");
      // The 128 bytes beyond the name leave room for the rest of kFolderAlert.
      std::vector<char> text(name.size() + 128);
      std::snprintf(text.data(), text.size(), kFolderAlert, name.c_str());
      *alert = text.data();
    }
    return ApplyResult::kFolderMissing;
  }
  // 2. The speed steps into their ranges.
  const double less = private_.Double("StepSpeedLess");
  // The negated range test also resets a NaN, which fails every comparison, to the default.
  if (!(less >= Sett::kStepLessMin && less <= Sett::kStepLessMax))
    private_.SetDouble("StepSpeedLess", Sett::kStepLessDefault);
  const double more = private_.Double("StepSpeedMore");
  if (!(more >= Sett::kStepMoreMin && more <= Sett::kStepMoreMax))
    private_.SetDouble("StepSpeedMore", Sett::kStepMoreDefault);
  // 3. The pedal device.
  if (hooks_.pedalDevice) {
    // With the pedal option off, the hook gets no name.
    hooks_.pedalDevice(private_.IsOn("UseFootPedal")
                           ? std::optional<std::string>(private_.Text("FootPedalName"))
                           : std::nullopt);
  }
  // 4. The bookmark titles option.
  if (hooks_.refreshBookmarks &&
      private_.IsOn("BMTitlesFromFile") != global_.IsOn("BMTitlesFromFile")) {
    // The comparison has to come before the copy below, which makes both sides equal.
    hooks_.refreshBookmarks();
  }
  // 5. Into the global settings, stored at once.
  global_.CopyFrom(private_);
  // Apply again leaves the window without differences: the private copy
  // takes what the defaults made of it.
  private_.CopyFrom(global_);
  COneErrInfo err(log_);
  const bool saved = global_.Save(store, &err);
  // A password in the record went to the password store as it was saved.
  if (private_.Text(Sett::kPasswordKey) != global_.Text(Sett::kPasswordKey)) {
    private_.SetText(Sett::kPasswordKey, global_.Text(Sett::kPasswordKey));
  }
  // The log gets the settings without the server password.
  Sett shown(global_);
  // A copy is logged so that the global settings keep the real password.
  if (shown.Has("VEXPsw") && !shown.Text("VEXPsw").empty()) shown.SetText("VEXPsw", "(hidden)");
  // This line is written whether or not the save succeeded.
  log_->Printf(0, "ApplyPrefs=[%s]", shown.ToText(true).c_str());
  if (!saved) {
    err.LogReport();
    if (alert != nullptr) {
      *alert = "The preferences cannot be stored: " + err.GetText();
    }
    // The global settings already hold the new values here; only storing them failed.
    return ApplyResult::kSaveFailed;
  }
  return ApplyResult::kApplied;
}

void PrefsForm::StoreTab(int tab) {
  global_.SetInt("PrefsTab", tab);
  // The copy does not differ in the tab alone.
  private_.SetInt("PrefsTab", tab);
}
