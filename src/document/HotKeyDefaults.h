#pragma once
// The 19 configurable hot keys: entry i of the settings' HotKeys list
// belongs to the hot key with identifier i of this table. Default key codes
// are the platform's virtual key codes, all with Command and Shift (768).
//
// Constant data; any thread.

#include <array>
#include <cstddef>
#include <cstdint>

#include "search/AdsDecl.h"

struct HotKeyDefault {
  const char* keyId;        // "HKPlayStop"
  const char* displayName;  // "Play/Stop"
  std::int32_t keyCode;     // Return (36)
};

class HotKeyDefaults {
 public:
  static constexpr std::size_t kCount = 19;
  static constexpr std::int32_t kModifiers = 768;  // Command + Shift

  static const std::array<HotKeyDefault, kCount>& Table();
  // The record of one HotKeys entry: { KeyID H, KeyCode D, KeyModifiers D }.
  static const AdsDecl& EntryDecl();
};
