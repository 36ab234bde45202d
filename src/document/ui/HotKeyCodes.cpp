/*
 * Answers every lookup by scanning three constant tables from the start. kKeys gives each physical
 * key code its unshifted X11 symbol and, where needed, the name the desktop writes. kAliases adds
 * the shifted symbols and Help as further symbols of the same codes. kModifiers pairs each classic
 * modifier bit with one X11 mask. ComboFor chains CodeForKeysym and ClassicFromMask, while
 * TriggerText reads only kKeys.
 */
#include "document/ui/HotKeyCodes.h"

namespace {

// One symbol of one key. code is the stored virtual key code and keysym the X11 symbol. name stays
// null when the symbol prints as itself, and TriggerText then writes the character instead of a
// name.
struct Row {
  std::int64_t code;
  std::uint32_t keysym;
  // The symbol's X11 name where it is not the character itself.
  const char* name = nullptr;
};

// The physical keys, by their code, with the unshifted symbol of a US
// layout. Numbers and names of key symbols as X11 defines them; the
// keypad's Clear sits where Num_Lock is, the Help key where Insert is.
constexpr Row kKeys[] = {
    {0x00, 'a'},
    {0x01, 's'},
    {0x02, 'd'},
    {0x03, 'f'},
    {0x04, 'h'},
    {0x05, 'g'},
    {0x06, 'z'},
    {0x07, 'x'},
    {0x08, 'c'},
    {0x09, 'v'},
    {0x0B, 'b'},
    {0x0C, 'q'},
    {0x0D, 'w'},
    {0x0E, 'e'},
    {0x0F, 'r'},
    {0x10, 'y'},
    {0x11, 't'},
    {0x12, '1'},
    {0x13, '2'},
    {0x14, '3'},
    {0x15, '4'},
    {0x16, '6'},
    {0x17, '5'},
    {0x18, '=', "equal"},
    {0x19, '9'},
    {0x1A, '7'},
    {0x1B, '-', "minus"},
    {0x1C, '8'},
    {0x1D, '0'},
    {0x1E, ']', "bracketright"},
    {0x1F, 'o'},
    {0x20, 'u'},
    {0x21, '[', "bracketleft"},
    {0x22, 'i'},
    {0x23, 'p'},
    {0x24, 0xFF0D, "Return"},
    {0x25, 'l'},
    {0x26, 'j'},
    {0x27, '\'', "apostrophe"},
    {0x28, 'k'},
    {0x29, ';', "semicolon"},
    {0x2A, '\\', "backslash"},
    {0x2B, ',', "comma"},
    {0x2C, '/', "slash"},
    {0x2D, 'n'},
    {0x2E, 'm'},
    {0x2F, '.', "period"},
    {0x30, 0xFF09, "Tab"},
    {0x31, ' ', "space"},
    {0x32, '`', "grave"},
    {0x33, 0xFF08, "BackSpace"},
    {0x35, 0xFF1B, "Escape"},
    {0x40, 0xFFCE, "F17"},
    {0x41, 0xFFAE, "KP_Decimal"},
    {0x43, 0xFFAA, "KP_Multiply"},
    {0x45, 0xFFAB, "KP_Add"},
    {0x47, 0xFF7F, "Num_Lock"},
    {0x48, 0x1008FF13, "XF86AudioRaiseVolume"},
    {0x49, 0x1008FF11, "XF86AudioLowerVolume"},
    {0x4A, 0x1008FF12, "XF86AudioMute"},
    {0x4B, 0xFFAF, "KP_Divide"},
    {0x4C, 0xFF8D, "KP_Enter"},
    {0x4E, 0xFFAD, "KP_Subtract"},
    {0x4F, 0xFFCF, "F18"},
    {0x50, 0xFFD0, "F19"},
    {0x51, 0xFFBD, "KP_Equal"},
    {0x52, 0xFFB0, "KP_0"},
    {0x53, 0xFFB1, "KP_1"},
    {0x54, 0xFFB2, "KP_2"},
    {0x55, 0xFFB3, "KP_3"},
    {0x56, 0xFFB4, "KP_4"},
    {0x57, 0xFFB5, "KP_5"},
    {0x58, 0xFFB6, "KP_6"},
    {0x59, 0xFFB7, "KP_7"},
    {0x5A, 0xFFD1, "F20"},
    {0x5B, 0xFFB8, "KP_8"},
    {0x5C, 0xFFB9, "KP_9"},
    {0x60, 0xFFC2, "F5"},
    {0x61, 0xFFC3, "F6"},
    {0x62, 0xFFC4, "F7"},
    {0x63, 0xFFC0, "F3"},
    {0x64, 0xFFC5, "F8"},
    {0x65, 0xFFC6, "F9"},
    {0x67, 0xFFC8, "F11"},
    {0x69, 0xFFCA, "F13"},
    {0x6A, 0xFFCD, "F16"},
    {0x6B, 0xFFCB, "F14"},
    {0x6D, 0xFFC7, "F10"},
    {0x6F, 0xFFC9, "F12"},
    {0x71, 0xFFCC, "F15"},
    {0x72, 0xFF63, "Insert"},
    {0x73, 0xFF50, "Home"},
    {0x74, 0xFF55, "Prior"},
    {0x75, 0xFFFF, "Delete"},
    {0x76, 0xFFC1, "F4"},
    {0x77, 0xFF57, "End"},
    {0x78, 0xFFBF, "F2"},
    {0x79, 0xFF56, "Next"},
    {0x7A, 0xFFBE, "F1"},
    {0x7B, 0xFF51, "Left"},
    {0x7C, 0xFF53, "Right"},
    {0x7D, 0xFF54, "Down"},
    {0x7E, 0xFF52, "Up"},
};

// Other symbols of the same keys: shifted ones of a US layout, Help.
constexpr Row kAliases[] = {
    {0x12, '!'},    {0x13, '@'}, {0x14, '#'}, {0x15, '$'},    {0x17, '%'}, {0x16, '^'},
    {0x1A, '&'},    {0x1C, '*'}, {0x19, '('}, {0x1D, ')'},    {0x1B, '_'}, {0x18, '+'},
    {0x21, '{'},    {0x1E, '}'}, {0x2A, '|'}, {0x29, ':'},    {0x27, '"'}, {0x2B, '<'},
    {0x2F, '>'},    {0x2C, '?'}, {0x32, '~'}, {0x30, 0xFE20},  // ISO_Left_Tab (Shift+Tab)
    {0x72, 0xFF6A},                                            // Help
};

// Each classic bit maps to exactly one mask in both directions. Command goes to Ctrl and Control
// to Super, so for example classic 256|512 (Command+Shift) becomes mask 4|1 = 5.
constexpr struct {
  std::int64_t classic;
  std::uint32_t mask;
} kModifiers[] = {
    {HKCombo::kCommand, HotKeyCodes::kControlMask},
    {HKCombo::kShift, HotKeyCodes::kShiftMask},
    {HKCombo::kOption, HotKeyCodes::kAltMask},
    {HKCombo::kControl, HotKeyCodes::kSuperMask},
};

}  // namespace

// kKeys is searched before kAliases. For example, 'A' is first lowered to 'a' and returns 0x00,
// while '!' misses kKeys and returns 0x12 from kAliases.
std::optional<std::int64_t> HotKeyCodes::CodeForKeysym(std::uint32_t keysym) {
  // Upper-case letters name the letter keys.
  if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
  for (const Row& r : kKeys) {
    if (r.keysym == keysym) return r.code;
  }
  for (const Row& r : kAliases) {
    if (r.keysym == keysym) return r.code;
  }
  return std::nullopt;
}

// Only kKeys is searched, so the answer is the unshifted symbol. For code 0x72 this is Insert and
// never the Help alias.
std::optional<std::uint32_t> HotKeyCodes::KeysymForCode(std::int64_t code) {
  for (const Row& r : kKeys) {
    if (r.code == code) return r.keysym;
  }
  return std::nullopt;
}

// Mask bits outside the four in kModifiers add nothing. For example, mask 1|8|16 gives
// Shift|Option = 512|2048 = 2560, and the 16 is dropped.
std::int64_t HotKeyCodes::ClassicFromMask(std::uint32_t mask) {
  std::int64_t classic = 0;
  for (const auto& m : kModifiers) {
    if ((mask & m.mask) != 0) classic |= m.classic;
  }
  return classic;
}

std::uint32_t HotKeyCodes::MaskFromClassic(std::int64_t classic) {
  std::uint32_t mask = 0;
  // A negative value has every high bit set and would otherwise match all four modifiers; it
  // yields no mask at all instead.
  if (classic < 0) return mask;
  for (const auto& m : kModifiers) {
    if ((classic & m.classic) != 0) mask |= m.mask;
  }
  return mask;
}

// Returns none as soon as the symbol has no code. Unknown mask bits do not make it fail; they are
// simply dropped.
std::optional<HKCombo> HotKeyCodes::ComboFor(std::uint32_t keysym, std::uint32_t mask) {
  const std::optional<std::int64_t> code = CodeForKeysym(keysym);
  if (!code) return std::nullopt;
  return HKCombo(*code, ClassicFromMask(mask));
}

std::string HotKeyCodes::TriggerText(std::uint32_t keysym, std::uint32_t mask) {
  // The loop has no break, so the last matching row of kKeys wins. Symbols that appear only in
  // kAliases, such as '!', produce "".
  const Row* key = nullptr;
  for (const Row& r : kKeys) {
    if (r.keysym == keysym) key = &r;
  }
  if (key == nullptr) return {};
  std::string text;
  // This array's order, not the order of the bits, fixes the prefix order. For example, mask 5
  // with the Return symbol 0xFF0D gives "SHIFT+CTRL+Return".
  constexpr struct {
    std::uint32_t mask;
    const char* name;
  } kNames[] = {
      {kShiftMask, "SHIFT"}, {kControlMask, "CTRL"}, {kAltMask, "ALT"}, {kSuperMask, "LOGO"}};
  for (const auto& m : kNames) {
    if ((mask & m.mask) != 0) text.append(m.name).push_back('+');
  }
  if (key->name != nullptr) {
    text += key->name;
  } else {
    // Rows without a name are letters and digits, so their symbol's single byte is the character
    // itself.
    text.push_back(static_cast<char>(key->keysym));
  }
  return text;
}
