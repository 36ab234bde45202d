#pragma once
// A key combination for a global hot key: a virtual key code and the classic
// modifier bits (Command 256, Shift 512, Option 2048, Control 4096), as the
// settings store them. (-1, -1) is the clear combination. Its display text
// comes from the window's shortcut editor.
//
// Plain value; any thread.

#include <cstdint>

class HKCombo {
 public:
  static constexpr std::int64_t kCommand = 256;
  static constexpr std::int64_t kShift = 512;
  static constexpr std::int64_t kOption = 2048;
  static constexpr std::int64_t kControl = 4096;

  // The clear combination.
  HKCombo() = default;
  HKCombo(std::int64_t keyCode, std::int64_t modifiers)
      : keyCode_(keyCode), modifiers_(modifiers) {}
  static HKCombo Clear() { return HKCombo(); }

  std::int64_t KeyCode() const { return keyCode_; }
  std::int64_t Modifiers() const { return modifiers_; }
  // Clear when the key code is -1.
  bool IsClear() const { return keyCode_ == -1; }
  // Valid for registration: a key code of 0 or more and at least one
  // modifier (a global hot key always needs one).
  bool IsValid() const { return keyCode_ >= 0 && modifiers_ > 0; }

  bool operator==(const HKCombo&) const = default;

 private:
  std::int64_t keyCode_ = -1;
  std::int64_t modifiers_ = -1;
};
