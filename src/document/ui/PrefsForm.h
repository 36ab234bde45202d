#pragma once
// The logic of the preferences window, without any widget: a private copy
// of the settings that the controls edit, the output-device and pedal
// pop-ups, the text fields' rules, the hot-key table (names, keys, the
// "ok"/"fail" status, one combination per row), the enabling of the
// controls, and Apply: the checks, the speed steps forced into range, the
// pedal device told, the copy into the global settings and their saving.
//
// The status of a row comes from whoever can try a combination with the
// system (the global hot-key manager); without one the status column stays
// empty (HasHotKeyStatus is false).
//
// Threads: the main thread. The global settings outlive the form.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/HKCombo.h"
#include "document/HotKeyDefaults.h"
#include "document/Sett.h"

class CReleaseModeDebug;
class UserDefaults;

class PrefsForm {
 public:
  // The window's tabs, in order (PrefsTab holds the index).
  enum Tab { kTabGeneral = 0, kTabAudio, kTabHotKeys, kTabPedal, kTabCount };
  static constexpr const char* kDefaultDevice = "[Default playback device]";
  static constexpr const char* kAlertTitle = "Preferences";
  static constexpr const char* kFolderAlert =
      "The folder \"%s\" does not exist or the folder name is invalid.";
  static constexpr const char* kStatusOk = "ok";
  static constexpr const char* kStatusFail = "fail";

  // Whether the system accepts a combination as a global hot key (a trial
  // registration); only asked for valid combinations.
  using HotKeyStatus = std::function<bool(const HKCombo&)>;
  // Told the pedal device to use after Apply: its name, or none.
  using PedalDevice = std::function<void(const std::optional<std::string>& name)>;

  struct Hooks {
    HotKeyStatus hotKeyStatus;  // empty: no hot-key manager
    PedalDevice pedalDevice;    // empty: no pedal manager
    // Refreshes the bookmark list when the titles option changed with a
    // recording open; empty: none open.
    std::function<void()> refreshBookmarks;
  };

  // Copies the global settings; devices: the output devices' names in the
  // device list's order; pedals: the connected HID devices' names.
  PrefsForm(Sett& global, std::vector<std::string> devices, std::vector<std::string> pedals,
            Hooks hooks, CReleaseModeDebug* log = nullptr);

  // The private copy the controls edit.
  Sett& Private() { return private_; }
  const Sett& Private() const { return private_; }
  // Replaces the private copy with the global settings (copyFromSett:).
  void CopyFromSett();

  // The tab to show first: PrefsTab, or the first when absent or out of
  // range.
  int InitialTab() const;

  // --- Output device ------------------------------------------------------
  // kDefaultDevice, then the devices.
  std::vector<std::string> DeviceItems() const;
  // The item named by PlayDev, else 0.
  int DeviceIndex() const;
  void ChooseDevice(int index);

  // --- Pedal ----------------------------------------------------------------
  // The connected pedals; a stored FootPedalName no connected device bears
  // is listed last, so that a pedal unplugged for now stays chosen.
  const std::vector<std::string>& PedalItems() const { return pedals_; }
  // The item equal to FootPedalName, else 0 (-1 with no items).
  int PedalIndex() const;
  // Both set FootPedalName to the selected item's title (absent with none).
  void SetUseFootPedal(bool on, int selected);
  void ChoosePedal(int index);

  // --- Text fields ----------------------------------------------------------
  // ThisFoldName := the text without blanks, tabs, CR and LF at its ends.
  void SetFolderText(std::string_view text);
  // StepSpeedLess / StepSpeedMore := the value rounded to hundredths.
  void SetStepSpeed(std::string_view key, double value);
  // x in hundredths, halves away from zero (± 0.499999, truncated).
  static double RoundHundredths(double x);

  // --- Hot keys -------------------------------------------------------------
  static constexpr std::size_t kRows = HotKeyDefaults::kCount;
  static std::string RowName(std::size_t row);
  // The row's combination (clear when its entry cannot be read).
  HKCombo RowCombo(std::size_t row) const;
  bool HasHotKeyStatus() const { return static_cast<bool>(hooks_.hotKeyStatus); }
  // "ok" / "fail" with UseHotkeys on and a valid combination, asked of the
  // status hook; empty otherwise and without a hook.
  std::string RowStatus(std::size_t row) const;
  // Stores a combination for the row; when it is valid, every other row
  // holding an equal one is cleared. Answers the rows cleared.
  std::vector<std::size_t> SetRowCombo(std::size_t row, const HKCombo& combo);
  void SetUseHotkeys(bool on);

  // --- Enabling -------------------------------------------------------------
  struct Enabling {
    bool folder = false;   // folder field and browse button (this-folder row)
    bool hotKeys = false;  // table and recorder
    bool pedal = false;    // pedal pop-up and pedal-button button
    bool apply = false;    // the private copy differs from the global one
  };
  Enabling GetEnabling() const;

  // --- Apply, OK, Cancel ------------------------------------------------------
  enum class ApplyResult {
    kApplied,
    kFolderMissing,  // nothing applied: alert, first tab, folder field
    kSaveFailed,     // applied but not stored: alert with the reason
  };
  // The checks and the copy into the global settings, which are then saved
  // to store. alert gets the text to show for a result other than kApplied.
  ApplyResult DoApply(UserDefaults& store, std::string* alert);
  // OK and Cancel keep the shown tab in the global settings.
  void StoreTab(int tab);

 private:
  Sett& global_;
  Sett private_;
  std::vector<std::string> devices_;
  std::vector<std::string> pedals_;
  Hooks hooks_;
  CReleaseModeDebug* log_;
};
