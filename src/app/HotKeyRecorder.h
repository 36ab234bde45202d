#pragma once
// The recorder control of the hot-key table: a field that takes the next
// key pressed with its modifiers as a combination and shows it. Modifier
// keys alone are not recorded; Backspace or Delete without a modifier
// clears the combination; Tab without a modifier moves the focus on.
//
// The translation between Qt's keys and the stored combinations goes
// through the key symbols of HotKeyCodes: Qt's keys are named by the key
// symbols the desktop gives them, keypad keys by Qt's keypad modifier.
//
// Threads: the main thread.

#include <QKeyCombination>
#include <QLineEdit>
#include <optional>

#include "document/HKCombo.h"

class HotKeyRecorder : public QLineEdit {
  Q_OBJECT

 public:
  explicit HotKeyRecorder(QWidget* parent = nullptr);

  // Shows a combination (no signal).
  void SetCombo(const HKCombo& combo);
  const HKCombo& Combo() const { return combo_; }

  // The stored combination of a Qt key with its modifiers; none for a key
  // no key code stands for, or a modifier key alone.
  static std::optional<HKCombo> ComboFromKey(QKeyCombination key);
  // The Qt key of a stored combination; none for a code without one.
  static std::optional<QKeyCombination> KeyFromCombo(const HKCombo& combo);
  // What the table shows: the modifiers and the key's name ("Ctrl+Shift+P"),
  // "(None)" for a combination that is not valid.
  static QString DisplayText(const HKCombo& combo);

 signals:
  // A key was recorded (or the combination cleared).
  void ComboRecorded(const HKCombo& combo);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  HKCombo combo_;
};
