/*
 * A read-only line edit that records the next key press as an HKCombo and shows it with Qt's
 * native key text. Presses pass from event and keyPressEvent through ComboFromKey, which turns the
 * Qt key into a key symbol by the tables here and the modifiers into HotKeyCodes masks;
 * KeyFromCombo goes the other way for DisplayText. Each recorded or cleared combination is stored,
 * shown and sent with ComboRecorded.
 */
#include "app/HotKeyRecorder.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <cstdint>

#include "document/ui/HotKeyCodes.h"

namespace {

// One row of a Qt key and its key symbol, looked up in both directions.
struct KeyRow {
  Qt::Key key;
  std::uint32_t keysym;
};

// Keys outside the printable range, by their X11 key symbols.
constexpr KeyRow kSpecial[] = {
    {Qt::Key_Return, 0xFF0D},
    {Qt::Key_Tab, 0xFF09},
    {Qt::Key_Backtab, 0xFE20},
    {Qt::Key_Backspace, 0xFF08},
    {Qt::Key_Escape, 0xFF1B},
    {Qt::Key_Delete, 0xFFFF},
    {Qt::Key_Insert, 0xFF63},
    {Qt::Key_Help, 0xFF6A},
    {Qt::Key_Home, 0xFF50},
    {Qt::Key_End, 0xFF57},
    {Qt::Key_PageUp, 0xFF55},
    {Qt::Key_PageDown, 0xFF56},
    {Qt::Key_Left, 0xFF51},
    {Qt::Key_Right, 0xFF53},
    {Qt::Key_Up, 0xFF52},
    {Qt::Key_Down, 0xFF54},
    {Qt::Key_NumLock, 0xFF7F},
    {Qt::Key_Clear, 0xFF7F},
    {Qt::Key_Enter, 0xFF8D},
    {Qt::Key_VolumeUp, 0x1008FF13},
    {Qt::Key_VolumeDown, 0x1008FF11},
    {Qt::Key_VolumeMute, 0x1008FF12},
};

// Keypad keys (Qt reports them with the keypad modifier).
constexpr KeyRow kKeypad[] = {
    {Qt::Key_0, 0xFFB0},     {Qt::Key_1, 0xFFB1},        {Qt::Key_2, 0xFFB2},
    {Qt::Key_3, 0xFFB3},     {Qt::Key_4, 0xFFB4},        {Qt::Key_5, 0xFFB5},
    {Qt::Key_6, 0xFFB6},     {Qt::Key_7, 0xFFB7},        {Qt::Key_8, 0xFFB8},
    {Qt::Key_9, 0xFFB9},     {Qt::Key_Asterisk, 0xFFAA}, {Qt::Key_Plus, 0xFFAB},
    {Qt::Key_Minus, 0xFFAD}, {Qt::Key_Period, 0xFFAE},   {Qt::Key_Slash, 0xFFAF},
    {Qt::Key_Equal, 0xFFBD}, {Qt::Key_Enter, 0xFF8D},    {Qt::Key_Clear, 0xFF7F},
};

// F1 to F20 have consecutive key symbols from kKeysymF1, so Key_F5 maps to kKeysymF1 + 4 and back.
constexpr int kFunctionKeys = 20;  // F1 ... F20 have key codes
constexpr std::uint32_t kKeysymF1 = 0xFFBE;

// Qt's modifier flags and the HotKeyCodes mask bits, used in both directions; the keypad modifier
// has no bit, so it never reaches a stored combination.
constexpr struct {
  Qt::KeyboardModifier qt;
  std::uint32_t mask;
} kModifiers[] = {
    {Qt::ControlModifier, HotKeyCodes::kControlMask},
    {Qt::ShiftModifier, HotKeyCodes::kShiftMask},
    {Qt::AltModifier, HotKeyCodes::kAltMask},
    {Qt::MetaModifier, HotKeyCodes::kSuperMask},
};

bool IsModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    // A key Qt cannot name is ignored the same way as a modifier pressed alone.
    case Qt::Key_unknown:
      return true;
    default:
      return false;
  }
}

std::optional<std::uint32_t> KeysymOf(QKeyCombination key) {
  const int k = key.key();
  // The keypad table is searched only with the keypad modifier; a keypad key not in it falls
  // through to the ordinary rows.
  if (key.keyboardModifiers().testFlag(Qt::KeypadModifier)) {
    for (const KeyRow& r : kKeypad) {
      if (r.key == k) return r.keysym;
    }
  }
  // Qt's key values in this range are the character codes, so Key_A becomes 'a' and Key_Plus stays
  // as it is.
  if (k >= Qt::Key_Space && k <= Qt::Key_AsciiTilde) {
    // Qt names letters by their capitals, the desktop by the small ones.
    return k >= Qt::Key_A && k <= Qt::Key_Z ? static_cast<std::uint32_t>(k - Qt::Key_A + 'a')
                                            : static_cast<std::uint32_t>(k);
  }
  if (k >= Qt::Key_F1 && k < Qt::Key_F1 + kFunctionKeys) {
    return kKeysymF1 + static_cast<std::uint32_t>(k - Qt::Key_F1);
  }
  for (const KeyRow& r : kSpecial) {
    if (r.key == k) return r.keysym;
  }
  return std::nullopt;
}

}  // namespace

HotKeyRecorder::HotKeyRecorder(QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  setPlaceholderText(tr("Press a key combination"));
  setText(DisplayText(combo_));
}

void HotKeyRecorder::SetCombo(const HKCombo& combo) {
  combo_ = combo;
  setText(DisplayText(combo_));
}

std::optional<HKCombo> HotKeyRecorder::ComboFromKey(QKeyCombination key) {
  // A modifier alone yields nothing, so pressing Ctrl before the letter does not record Ctrl by
  // itself.
  if (IsModifierKey(key.key())) return std::nullopt;
  const std::optional<std::uint32_t> keysym = KeysymOf(key);
  if (!keysym) return std::nullopt;
  std::uint32_t mask = 0;
  for (const auto& m : kModifiers) {
    if (key.keyboardModifiers().testFlag(m.qt)) mask |= m.mask;
  }
  return HotKeyCodes::ComboFor(*keysym, mask);
}

std::optional<QKeyCombination> HotKeyRecorder::KeyFromCombo(const HKCombo& combo) {
  const std::optional<std::uint32_t> keysym = HotKeyCodes::KeysymForCode(combo.KeyCode());
  if (!keysym) return std::nullopt;
  Qt::KeyboardModifiers mods;
  const std::uint32_t mask = HotKeyCodes::MaskFromClassic(combo.Modifiers());
  for (const auto& m : kModifiers) {
    if ((mask & m.mask) != 0) mods |= m.qt;
  }
  // Keypad keys first: their symbols lie among the special ones too.
  for (const KeyRow& r : kKeypad) {
    // Key_Enter's symbol is in both tables, so it comes back as keypad Enter.
    if (r.keysym == *keysym) return QKeyCombination(mods | Qt::KeypadModifier, r.key);
  }
  if (*keysym >= 'a' && *keysym <= 'z') {
    return QKeyCombination(mods, static_cast<Qt::Key>(Qt::Key_A + static_cast<int>(*keysym - 'a')));
  }
  // After the letters, the remaining printable symbols are Qt's own key values, the reverse of
  // KeysymOf.
  if (*keysym >= ' ' && *keysym <= '~') return QKeyCombination(mods, static_cast<Qt::Key>(*keysym));
  if (*keysym >= kKeysymF1 && *keysym < kKeysymF1 + kFunctionKeys) {
    return QKeyCombination(
        mods, static_cast<Qt::Key>(Qt::Key_F1 + static_cast<int>(*keysym - kKeysymF1)));
  }
  for (const KeyRow& r : kSpecial) {
    if (r.keysym == *keysym) return QKeyCombination(mods, r.key);
  }
  return std::nullopt;
}

QString HotKeyRecorder::DisplayText(const HKCombo& combo) {
  if (!combo.IsValid()) return tr("(None)");
  if (const std::optional<QKeyCombination> key = KeyFromCombo(combo)) {
    return QKeySequence(*key).toString(QKeySequence::NativeText);
  }
  // A code this keyboard has no name for: the modifiers and the number.
  const std::optional<QKeyCombination> mods = KeyFromCombo(HKCombo(0, combo.Modifiers()));
  // The modifiers are drawn with A and its last character is cut off, leaving for example "Ctrl+";
  // a code 200 with no Qt key then shows "Ctrl+Key 200", or just "Key 200" if code 0 gives no Qt
  // key either.
  QString text = mods ? QKeySequence(QKeyCombination(mods->keyboardModifiers(), Qt::Key_A))
                            .toString(QKeySequence::NativeText)
                      : QString();
  text.chop(1);  // the stand-in key
  return text + tr("Key %1").arg(combo.KeyCode());
}

bool HotKeyRecorder::event(QEvent* event) {
  // Tab with a modifier is a combination, not a move of the focus.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Shift is left out of the test, so Tab and Shift+Tab still move the focus through
    // QLineEdit::event, while Ctrl+Tab is recorded.
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
        (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) != Qt::NoModifier) {
      keyPressEvent(key);
      return true;
    }
  }
  return QLineEdit::event(event);
}

void HotKeyRecorder::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is ignored here, so keypad Delete also clears.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier &&
      (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
    SetCombo(HKCombo::Clear());
    emit ComboRecorded(combo_);
    event->accept();
    return;
  }
  const std::optional<HKCombo> combo = ComboFromKey(event->keyCombination());
  // The event is accepted even when no combination results, so the key is not passed on to the
  // parent widget.
  event->accept();
  if (!combo) return;
  SetCombo(*combo);
  emit ComboRecorded(combo_);
}

void HotKeyRecorder::keyReleaseEvent(QKeyEvent* event) {
  // Releases are accepted here so that nothing else handles them.
  event->accept();
}
