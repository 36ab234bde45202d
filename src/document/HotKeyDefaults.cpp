/*
 * Holds the fixed default hot key table and the record layout of one HotKeys settings entry. Both
 * are built once on first use and returned by reference.
 */
#include "document/HotKeyDefaults.h"

const std::array<HotKeyDefault, HotKeyDefaults::kCount>& HotKeyDefaults::Table() {
  // The order is the contract: entry i is settings HotKeys entry i. Sett fills missing entries and
  // takes each entry's KeyID from this table by index, so reordering the table moves saved keys
  // onto other actions.
  static constexpr std::array<HotKeyDefault, kCount> table{{
      {"HKPlayStop", "Play/Stop", 36},
      {"HKPlay", "Play", 35},
      {"HKStop", "Stop", 47},
      {"HKHome", "Go Home", 115},
      {"HKLeft", "Go Step Left", 123},
      {"HKRight", "Go Step Right", 124},
      {"HKSpeedL", "Decrease playback speed", 78},
      {"HKSpeedN", "Normal playback speed", 67},
      {"HKSpeedM", "Increase playback speed", 69},
      {"HKBMAdd", "Add bookmark", 120},
      {"HKChAll", "Play all channels", 82},
      {"HKCh1", "Play channel 1", 83},
      {"HKCh2", "Play channel 2", 84},
      {"HKCh3", "Play channel 3", 85},
      {"HKCh4", "Play channel 4", 86},
      {"HKCh5", "Play channel 5", 87},
      {"HKCh6", "Play channel 6", 88},
      {"HKCh7", "Play channel 7", 89},
      {"HKCh8", "Play channel 8", 91},
  }};
  return table;
}

const AdsDecl& HotKeyDefaults::EntryDecl() {
  // These field names must match the ones Sett uses when it writes and parses HotKeys entries
  // (KeyID, KeyCode, KeyModifiers).
  static const AdsDecl decl = AdsDecl("HotKey").Text("KeyID").Int("KeyCode").Int("KeyModifiers");
  return decl;
}
