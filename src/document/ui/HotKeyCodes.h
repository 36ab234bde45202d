#pragma once
// The translation between the hot-key combinations the settings store
// (the platform's virtual key codes of the physical keys of a US keyboard
// and the classic modifier bits) and the X11 key symbols and modifier masks
// a Linux desktop names keys with.
//
// Key codes: one row per physical key; the shifted symbols of a US layout
// ("!" on the 1 key, upper-case letters, ...) name the same key, so a
// combination recorded with Shift held keeps the key's code. Keypad keys
// have codes of their own (keypad 0 is 82, the 0 key 29).
//
// Modifiers: Command (256) is the desktop's Ctrl key, Shift (512) Shift,
// Option (2048) Alt, Control (4096) the Super key: the primary shortcut
// modifier stays the primary one, so the defaults (Command+Shift) become
// Ctrl+Shift.
//
// Pure functions over constant tables; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "document/HKCombo.h"

class HotKeyCodes {
 public:
  // X11 modifier masks.
  static constexpr std::uint32_t kShiftMask = 1;
  static constexpr std::uint32_t kControlMask = 4;
  static constexpr std::uint32_t kAltMask = 8;     // Mod1
  static constexpr std::uint32_t kSuperMask = 64;  // Mod4
  static constexpr std::uint32_t kModifierMasks = kShiftMask | kControlMask | kAltMask | kSuperMask;

  // The key code of a key symbol, or none for a key no code stands for.
  static std::optional<std::int64_t> CodeForKeysym(std::uint32_t keysym);
  // The key symbol of a key code (the unshifted one), or none.
  static std::optional<std::uint32_t> KeysymForCode(std::int64_t code);

  // Classic bits from the masks (other mask bits are ignored), and back
  // (other classic bits are ignored).
  static std::int64_t ClassicFromMask(std::uint32_t mask);
  static std::uint32_t MaskFromClassic(std::int64_t classic);

  // The stored combination of a key symbol with modifier masks, or none
  // when the key has no code.
  static std::optional<HKCombo> ComboFor(std::uint32_t keysym, std::uint32_t mask);

  // A key symbol with modifier masks as the desktop's shortcut settings
  // write it ("CTRL+SHIFT+Return": SHIFT, CTRL, ALT, LOGO, then the key
  // symbol's X11 name), or "" for a symbol no key code stands for.
  static std::string TriggerText(std::uint32_t keysym, std::uint32_t mask);
};
