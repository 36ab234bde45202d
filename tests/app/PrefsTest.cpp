// The preferences window (Apply, OK and Cancel with their rules, the
// settings file surviving a restart, the hot-key recorder's translation of
// keys into stored combinations with the one-row-per-combination rule, the
// pedal-button window) and the speech-enhancement window, whose changes are
// heard at once.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <vector>

#include "AppTests.h"
#include "app/FootCtrlDlg.h"
#include "app/HotKeyRecorder.h"
#include "app/Preferences.h"
#include "app/QAVDocumentController.h"
#include "app/QMTWindowController.h"
#include "app/QtDispatcher.h"
#include "app/SpeechEnhDlg.h"
#include "document/Document.h"
#include "document/HotKeyDefaults.h"
#include "document/Sett.h"
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/SynthDescription.h"
#include "platform/FileUserDefaults.h"
#include "platform/NullOutput.h"
#include "support/TempDir.h"

Q_DECLARE_METATYPE(HKCombo)

namespace {

// Every test that starts from this gets the documented default values, so a single click on a
// checkbox flips a known on or off state that the later IsOn checks rely on.
Sett Defaulted() {
  Sett s;
  s.ApplyDefaults();
  return s;
}

// The amplitude of one frequency (cycles per sample) in x[from, to)
// (Goertzel).
double Amplitude(const std::vector<float>& x, std::size_t from, std::size_t to, double cycles) {
  // Goertzel recurrence: each sample updates two running states, and only the bin at w is
  // measured. At 48000 samples per second, 300 Hz gives cycles = 0.00625 and w ≈ 0.0393 radians.
  const double w = 2 * M_PI * cycles;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // This is the squared magnitude of the frequency bin. Rounding can push it slightly below zero,
  // and the max keeps sqrt defined.
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  // A steady sine of amplitude A over N samples gives a magnitude of about A·N/2, so
  // 2·sqrt(power)/N returns A itself.
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(to - from);
}

}  // namespace

class PrefsTest : public QObject {
  Q_OBJECT

 private slots:
  void ApplyOkAndCancelFollowTheRules();
  void AppliedPreferencesSurviveARestart();
  void TheRecorderTranslatesKeysIntoStoredCombinations_data();
  void TheRecorderTranslatesKeysIntoStoredCombinations();
  void TheHotKeyTableKeepsOneRowPerCombinationAndShowsStatuses();
  void ThePedalButtonWindowEditsACopy();
  void ASpeechChangeIsHeardAtOnce();

 private:
  TempDir dir_;
};

void PrefsTest::ApplyOkAndCancelFollowTheRules() {
  Sett global = Defaulted();
  FileUserDefaults store(dir_.File("rules.conf"));
  // The window edits a copy of global and writes to store. The single device name becomes the
  // popup's second entry, after the default-device item. The empty pedal-name list and empty hooks
  // leave the pedal and hot-key status features without data.
  Preferences prefs(global, store, {"Speakers"}, {}, {});
  std::vector<QString> alerts;
  // Recording alerts instead of showing a box keeps the test from blocking and lets it compare the
  // exact text.
  prefs.SetAlertPresenter(
      [&](const QString& title, const QString& text) { alerts.push_back(title + ": " + text); });
  prefs.show();
  QVERIFY(prefs.windowTitle().endsWith(QStringLiteral("Preferences")));
  // A fresh window has nothing to apply, and the controls that depend on a choice stay disabled
  // until that choice is made.
  QVERIFY(!prefs.ApplyButton()->isEnabled());
  QVERIFY(!prefs.FolderField()->isEnabled());
  QVERIFY(!prefs.HotKeyTable()->isEnabled());
  QVERIFY(!prefs.PedalButtonsButton()->isEnabled());
  QCOMPARE(prefs.DevicePopUp()->itemText(0), QStringLiteral("[Default playback device]"));

  // A change enables Apply; the this-folder choice enables its field.
  prefs.Check("RetainSpeed")->click();
  QVERIFY(prefs.ApplyButton()->isEnabled());
  // In the folder choice group, id 1 is the this-folder option. Choosing it is what enables the
  // text field.
  prefs.FolderChoice()->button(1)->click();
  QVERIFY(prefs.FolderField()->isEnabled());
  // The padding matters: the alert quotes the folder without the spaces, so the window trims the
  // text before checking it.
  prefs.FolderField()->setText(QStringLiteral("  /no/such/folder "));

  // OK with a folder that is not one: the alert, the first tab, still open.
  prefs.Tabs()->setCurrentIndex(PrefsForm::kTabAudio);
  // Return activates the window's default button, OK.
  QTest::keyClick(&prefs, Qt::Key_Return);
  QCOMPARE(alerts.size(), std::size_t{1});
  QCOMPARE(alerts[0], QStringLiteral("Preferences: The folder \"/no/such/folder\" does not exist "
                                     "or the folder name is invalid."));
  QVERIFY(prefs.isVisible());
  QCOMPARE(prefs.Tabs()->currentIndex(), int{PrefsForm::kTabGeneral});
  // The refused OK applied nothing. RetainSpeed, on by default and clicked off only in the copy,
  // is still on, and nothing was written to the store.
  QVERIFY(global.IsOn("RetainSpeed"));
  QVERIFY(!store.Get(Sett::kDefaultsKey).has_value());

  // An existing folder: Apply stores, and leaves nothing to apply.
  prefs.FolderField()->setText(QString::fromStdString(dir_.Path().string()));
  prefs.SpeedField("StepSpeedMore")->setValue(0.25);
  // The same earlier edits now pass. The alert count stays at one, and the copy is pushed into
  // global and saved.
  prefs.ApplyButton()->click();
  QCOMPARE(alerts.size(), std::size_t{1});
  QVERIFY(!global.IsOn("RetainSpeed"));
  QCOMPARE(global.Text("ThisFoldName"), dir_.Path().string());
  QCOMPARE(global.Double("StepSpeedMore"), 0.25);
  // After applying, the copy equals global again, so Apply is disabled until the next change.
  QVERIFY(!prefs.ApplyButton()->isEnabled());
  QVERIFY(store.Get(Sett::kDefaultsKey).has_value());

  // Cancel drops the copy and keeps the tab.
  prefs.Tabs()->setCurrentIndex(PrefsForm::kTabPedal);
  prefs.Check("LoadLastFile")->click();
  // Cancel drops the LoadLastFile change, but the current tab is still written to PrefsTab in
  // global.
  prefs.reject();
  QVERIFY(!prefs.isVisible());
  QCOMPARE(prefs.result(), int{QDialog::Rejected});
  QVERIFY(!global.IsOn("LoadLastFile"));
  QCOMPARE(global.Int("PrefsTab"), int{PrefsForm::kTabPedal});

  // The next window opens on that tab; OK applies and closes.
  Preferences again(global, store, {}, {}, {});
  QCOMPARE(again.Tabs()->currentIndex(), int{PrefsForm::kTabPedal});
  again.show();
  again.Check("UseLimiter")->click();
  again.accept();
  QCOMPARE(again.result(), int{QDialog::Accepted});
  // UseLimiter is on by default. The click turned it off in the copy and accept applied that, so
  // OK works like Apply followed by closing.
  QVERIFY(!global.IsOn("UseLimiter"));
}

void PrefsTest::AppliedPreferencesSurviveARestart() {
  const std::string path = dir_.File("restart.conf");
  {
    // Nothing has been written to this path yet. Whatever Load gives here is the starting state
    // that the checks after the restart build on.
    Sett global;
    FileUserDefaults store(path);
    global.Load(store);
    Preferences prefs(global, store, {"Speakers", "USB Headset"}, {}, {});
    prefs.show();
    // Index 0 is the default-device item, so with the list {"Speakers", "USB Headset"} index 2
    // selects "USB Headset".
    prefs.DevicePopUp()->setCurrentIndex(2);
    // Qt sends activated only for user interaction, not for setCurrentIndex, so the handler is run
    // by emitting the signal here.
    emit prefs.DevicePopUp()->activated(2);
    prefs.Check("UseHotkeys")->click();
    // The selected row is the one the recorder writes into.
    prefs.HotKeyTable()->selectRow(3);
    QTest::keyClick(prefs.Recorder(), Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier);
    prefs.Check("UseVADforAGC")->click();
    // Accept stores the settings, and the end of the block destroys the window and the store as a
    // process exit would.
    prefs.accept();
    QCOMPARE(prefs.result(), int{QDialog::Accepted});
  }
  // A new run reads the file.
  FileUserDefaults store(path);
  Sett loaded;
  loaded.Load(store);
  QCOMPARE(loaded.Text("PlayDev"), std::string("USB Headset"));
  QVERIFY(loaded.IsOn("UseHotkeys"));
  QVERIFY(!loaded.IsOn("UseVADforAGC"));
  // Row 3 holds Ctrl+Alt+F5. The expected modifier value combines the 256 the data table pairs
  // with Ctrl and the 2048 that its Meta+Alt row also carries.
  QCOMPARE(loaded.GetHotKey(3), std::optional<HKCombo>(HKCombo(0x60, 256 | 2048)));
  QCOMPARE(loaded.GetHotKey(4), std::optional<HKCombo>(HKCombo(123, 768)));  // untouched

  // The window shows them again.
  Preferences prefs(loaded, store, {"Speakers", "USB Headset"}, {}, {});
  QCOMPARE(prefs.DevicePopUp()->currentIndex(), 2);
  // The key column shows the platform's native text, so the expected string is built the same way.
  QCOMPARE(prefs.HotKeyTable()->item(3, Preferences::kColKey)->text(),
           QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F5).toString(QKeySequence::NativeText));
}

void PrefsTest::TheRecorderTranslatesKeysIntoStoredCombinations_data() {
  // Each row gives the Qt key and modifiers pressed, then the stored key code and classic modifier
  // value expected for them.
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<qint64>("code");
  QTest::addColumn<qint64>("classic");
  const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
  QTest::newRow("Ctrl+Shift+P") << int{Qt::Key_P} << ctrlShift << qint64{35} << qint64{768};
  QTest::newRow("Ctrl+Shift+Return")
      << int{Qt::Key_Return} << ctrlShift << qint64{36} << qint64{768};
  // "!" gets a different code from the plain 8 row. The KeypadModifier row shows that the keypad 8
  // gets yet another code.
  QTest::newRow("Ctrl+Shift+!") << int{Qt::Key_Exclam} << ctrlShift << qint64{18} << qint64{768};
  QTest::newRow("Ctrl+Shift+keypad 8")
      << int{Qt::Key_8} << int{ctrlShift | Qt::KeypadModifier} << qint64{91} << qint64{768};
  QTest::newRow("Ctrl+8") << int{Qt::Key_8} << int{Qt::ControlModifier} << qint64{28}
                          << qint64{256};
  QTest::newRow("Meta+Alt+Home") << int{Qt::Key_Home} << int{Qt::MetaModifier | Qt::AltModifier}
                                 << qint64{115} << qint64{4096 + 2048};
  QTest::newRow("Ctrl+F20") << int{Qt::Key_F20} << int{Qt::ControlModifier} << qint64{90}
                            << qint64{256};
  // With no modifier held, the classic value is 0.
  QTest::newRow("P alone") << int{Qt::Key_P} << 0 << qint64{35} << qint64{0};
  QTest::newRow("Ctrl+Tab") << int{Qt::Key_Tab} << int{Qt::ControlModifier} << qint64{48}
                            << qint64{256};
}

void PrefsTest::TheRecorderTranslatesKeysIntoStoredCombinations() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(qint64, code);
  QFETCH(qint64, classic);
  HotKeyRecorder recorder;
  recorder.show();
  std::vector<HKCombo> recorded;
  connect(&recorder, &HotKeyRecorder::ComboRecorded, this,
          [&](const HKCombo& c) { recorded.push_back(c); });
  // A modifier key alone records nothing.
  QTest::keyClick(&recorder, Qt::Key_Shift, Qt::ShiftModifier);
  QVERIFY(recorded.empty());
  // The data columns hold ints, so they are cast back to Qt's key and modifier types.
  QTest::keyClick(&recorder, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(recorded.size(), std::size_t{1});
  QCOMPARE(recorded[0], HKCombo(code, classic));
  // The stored combination names the key again (the unshifted one).
  const HKCombo stored(code, classic);
  // Turning the combination back into a key can give the unshifted key. Converting that key again
  // must yield the identical stored combination.
  const std::optional<QKeyCombination> back = HotKeyRecorder::KeyFromCombo(stored);
  QVERIFY(back.has_value());
  QCOMPARE(HotKeyRecorder::ComboFromKey(*back), std::optional<HKCombo>(stored));
  QCOMPARE(recorder.text(), HotKeyRecorder::DisplayText(stored));
  // For combinations the type itself rejects, the recorder still reports them but shows "(None)".
  if (!stored.IsValid()) QCOMPARE(recorder.text(), QStringLiteral("(None)"));
  // Backspace clears.
  QTest::keyClick(&recorder, Qt::Key_Backspace);
  // Clearing emits a second signal, so back() is the Clear and the recorded combination stays
  // first.
  QCOMPARE(recorded.back(), HKCombo::Clear());
}

void PrefsTest::TheHotKeyTableKeepsOneRowPerCombinationAndShowsStatuses() {
  // Every default combination shows as its keys.
  for (const HotKeyDefault& d : HotKeyDefaults::Table()) {
    // All defaults share the same modifiers, so only the key code differs per entry. QVERIFY2
    // names the failing entry by its keyId.
    const HKCombo c(d.keyCode, HotKeyDefaults::kModifiers);
    QVERIFY2(HotKeyRecorder::KeyFromCombo(c).has_value(), d.keyId);
    QVERIFY(HotKeyRecorder::DisplayText(c).contains(QLatin1String("Ctrl+Shift+")));
  }
  // A code with no Qt key still gets a readable name, made from the modifiers plus "Key" and the
  // number.
  QCOMPARE(HotKeyRecorder::DisplayText(HKCombo(10, 768)), QStringLiteral("Ctrl+Shift+Key 10"));

  Sett global = Defaulted();
  FileUserDefaults store(dir_.File("table.conf"));
  {
    // Without a hot-key manager: no status column, and the window says so.
    Preferences prefs(global, store, {}, {}, {});
    prefs.show();
    QVERIFY(prefs.HotKeyTable()->isColumnHidden(Preferences::kColStat));
    QVERIFY(!prefs.HotKeyNote()->isHidden());
  }
  PrefsForm::Hooks hooks;
  // The hook judges only the key code and ignores the modifiers.
  hooks.hotKeyStatus = [](const HKCombo& c) { return c.KeyCode() != 120; };  // F2 is taken
  Preferences prefs(global, store, {}, {}, hooks);
  prefs.show();
  QTableWidget* table = prefs.HotKeyTable();
  QVERIFY(prefs.HotKeyNote()->isHidden());
  QCOMPARE(table->rowCount(), 19);
  QCOMPARE(table->item(0, Preferences::kColName)->text(), QStringLiteral("Play/Stop"));
  // Statuses stay blank while UseHotkeys is off, which it is by default.
  QCOMPARE(table->item(0, Preferences::kColStat)->text(), QString());  // hot keys off
  prefs.Check("UseHotkeys")->click();
  QCOMPARE(table->item(0, Preferences::kColStat)->text(), QStringLiteral("ok"));
  // Row 9's default has key code 120, as the last check shows, so the hook reports it as failing.
  QCOMPARE(table->item(9, Preferences::kColStat)->text(), QStringLiteral("fail"));

  // Play (row 1) gets the keys of Add bookmark (row 9): row 9 is cleared.
  table->selectRow(1);
  QVERIFY(prefs.Recorder()->isEnabled());
  QCOMPARE(prefs.Recorder()->text(), table->item(1, Preferences::kColKey)->text());
  // Ctrl+Shift+F2 is row 9's combination. Since each combination may sit on one row only, taking
  // it for row 1 clears row 9, and the failing status moves with it.
  QTest::keyClick(prefs.Recorder(), Qt::Key_F2, Qt::ControlModifier | Qt::ShiftModifier);
  QCOMPARE(table->item(1, Preferences::kColKey)->text(),
           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F2).toString(QKeySequence::NativeText));
  QCOMPARE(table->item(1, Preferences::kColStat)->text(), QStringLiteral("fail"));
  QCOMPARE(table->item(9, Preferences::kColKey)->text(), QStringLiteral("(None)"));
  QCOMPARE(table->item(9, Preferences::kColStat)->text(), QString());
  QVERIFY(prefs.ApplyButton()->isEnabled());
  prefs.reject();
  // All of this happened in the window's copy, so Cancel leaves row 9's combination in global
  // unchanged.
  QCOMPARE(global.GetHotKey(9), std::optional<HKCombo>(HKCombo(120, 768)));  // not applied
}

void PrefsTest::ThePedalButtonWindowEditsACopy() {
  Sett copy = Defaulted();
  {
    // This dialog edits the Sett it is given directly, and the block's end destroys it after
    // accept.
    FootCtrlDlg dialog(copy);
    dialog.show();
    QVERIFY(dialog.Field(FootCtrlForm::kStepBack)->isEnabled());
    QVERIFY(!dialog.Field(FootCtrlForm::kForwardSpeed)->isEnabled());
    // Which field is enabled follows the chosen action. Action 4 enables the forward-speed field
    // and disables step-back.
    dialog.RadioSel()->button(4)->click();
    QVERIFY(dialog.Field(FootCtrlForm::kForwardSpeed)->isEnabled());
    QVERIFY(!dialog.Field(FootCtrlForm::kStepBack)->isEnabled());
    dialog.Field(FootCtrlForm::kForwardSpeed)->setValue(2.25);
    dialog.ButtType()->button(1)->click();  // button 2: play, then step back
    // Switching buttons loads that button's stored action and values: action 2 and a 2-second
    // play-step-back from the defaults.
    QCOMPARE(dialog.RadioSel()->checkedId(), 2);
    QCOMPARE(dialog.Field(FootCtrlForm::kPlayStepBack)->value(), 2.0);
    dialog.Field(FootCtrlForm::kPlayStepBack)->setValue(3.5);
    dialog.accept();
  }
  // FootOpt holds one record per pedal button. Index 0 is button 1, so the second button's edit
  // lands in index 1.
  const AdsArrayRef foot = copy.Record().Array("FootOpt");
  QCOMPARE(foot.RecordAt(0).Field("Action").Int(), 4);
  QCOMPARE(foot.RecordAt(0).Field("ForwardSpeed").Double(), 2.25);
  QCOMPARE(foot.RecordAt(1).Field("PlayStepBackSec").Double(), 3.5);

  // From the preferences: OK of the pedal window reaches the private copy
  // only; Cancel of the pedal window changes nothing.
  Sett global = Defaulted();
  FileUserDefaults store(dir_.File("pedal.conf"));
  // The one pedal name is copied into the copy's FootPedalName when the pedal checkbox is turned
  // on.
  Preferences prefs(global, store, {}, {"VEC USB Footpedal"}, {});
  bool answer = false;
  // This replaces the pedal window. It edits the copy it is handed, and its return value says
  // whether that edit was accepted. The default for record 2 is 1.5.
  prefs.SetPedalButtons([&](Sett& c) {
    c.Record().Array("FootOpt").RecordAt(2).Field("ForwardSpeed").SetDouble(2.0);
    return answer;
  });
  prefs.show();
  prefs.Check("UseFootPedal")->click();
  QVERIFY(prefs.PedalButtonsButton()->isEnabled());
  QCOMPARE(prefs.Form().Private().Text("FootPedalName"), std::string("VEC USB Footpedal"));
  prefs.PedalButtonsButton()->click();
  // With a false answer, the edit to record 2 is lost. The window hands over a scratch copy and
  // keeps it only on true.
  QCOMPARE(
      prefs.Form().Private().Record().Array("FootOpt").RecordAt(2).Field("ForwardSpeed").Double(),
      1.5);
  answer = true;
  prefs.PedalButtonsButton()->click();
  QCOMPARE(
      prefs.Form().Private().Record().Array("FootOpt").RecordAt(2).Field("ForwardSpeed").Double(),
      2.0);
  // Even an accepted pedal edit stays in the private copy until the preferences themselves are
  // accepted.
  QCOMPARE(global.Record().Array("FootOpt").RecordAt(2).Field("ForwardSpeed").Double(), 1.5);
  prefs.accept();
  QCOMPARE(global.Record().Array("FootOpt").RecordAt(2).Field("ForwardSpeed").Double(), 2.0);
  QVERIFY(global.IsOn("UseFootPedal"));
}

void PrefsTest::ASpeechChangeIsHeardAtOnce() {
  // Two microphones, one with a low tone and one with a high one; no
  // processing until the window turns the tone stage on with its full
  // tilt: -12 dB below 750 Hz, +11.5 dB at 2800 Hz.
  const std::string description = dir_.Write("tone.json", R"({
    "version": {"major": 24, "minor": 0},
    "format": {"channels": [{"name": "Judge", "tone": {"hz": 300, "at": 0, "seconds": 8}},
                            {"name": "Clerk", "tone": {"hz": 2800, "at": 0, "seconds": 8}}]},
    "audio": {"duration": 8, "indexStep": 1}})");
  RecordingWriter writer;
  std::string error;
  // The JSON description is turned into recording data in the writer, and the writer then saves it
  // as a .ksf file.
  QVERIFY(SynthDescription::ApplyFile(description, writer, &error));
  const std::string path = dir_.File("tone.ksf");
  QVERIFY(writer.WriteFile(path, &error));

  Sett settings = Defaulted();
  // With gain control, noise reduction and the limiter off, only the tone stage differs between
  // the audio before and after the change.
  settings.SetInt("UseAGC", 0);
  settings.SetInt("UseNoise", 0);
  settings.SetInt("UseLimiter", 0);  // levels as they are
  QtDispatcher dispatcher;
  NullOutput* output = nullptr;
  QAVDocumentController controller(
      settings, dispatcher,
      [&output](std::string*) -> std::unique_ptr<AudioOutput> {
        NullOutput::Options options;
        options.captureFrames = 48000 * 10;
        auto made = std::make_unique<NullOutput>(options);
        // The controller keeps ownership through the unique_ptr. The raw pointer only lets the
        // test read the captured frames.
        output = made.get();
        return made;
      },
      nullptr);
  QMTWindowController window(controller, nullptr);
  // The controller is linked to this window before the document is opened.
  controller.SetWindow(&window);
  COneErrInfo err;
  QVERIFY(controller.OpenDocumentWithContentsOfURL(path, &err));
  Document& doc = controller.Shell();
  // The output factory runs while the document opens, so the pointer is filled by now.
  QVERIFY(output != nullptr);
  // The format gives a floating rate, and adding 0.5 rounds it: 47999.9 becomes 48000.
  const auto rate = static_cast<std::size_t>(doc.Decoder()->Format().sampleRate + 0.5);

  // The callback is how a slider or checkbox change reaches the playing audio without stopping it.
  SpeechEnhDlg speech(settings, [&window] { window.SpeechParamsChanged(); });
  speech.show();
  QVERIFY(!speech.CheckTone()->isChecked());
  QVERIFY(!speech.SliderTone()->isEnabled());
  window.OnPlayStop();
  // qWaitFor runs the event loop while waiting, so playback advances. More than two seconds of
  // unprocessed audio must pile up first.
  QVERIFY(QTest::qWaitFor([&] { return output->CapturedFrames() > 2 * rate; }, 10000));
  speech.CheckTone()->click();
  QVERIFY(speech.SliderTone()->isEnabled());
  // The slider's last step is the full tilt, which is stored as ToneDB 12.
  speech.SliderTone()->setValue(SpeechEnhDlg::kToneSteps);
  // The frame count at the change splits the capture into its unprocessed and processed parts.
  const std::size_t changedAt = output->CapturedFrames();
  QVERIFY(QTest::qWaitFor([&] { return output->CapturedFrames() > changedAt + 2 * rate; }, 10000));
  window.OnPlayStop();
  QVERIFY(settings.IsOn("UseTone"));
  QCOMPARE(settings.Double("ToneDB"), 12.0);
  QVERIFY(speech.BtnRestoreDef()->isEnabled());

  // The high tone against the low one, before and after: the tilt of
  // 23.5 dB. (A seek inside a steady tone makes each channel's decoded
  // level wander for a while, so the margin is wide.)
  const std::vector<float> heard = output->Captured(0);
  const auto tilt = [&](std::size_t from, std::size_t to) {
    return 20 * std::log10(Amplitude(heard, from, to, 2800.0 / static_cast<double>(rate)) /
                           Amplitude(heard, from, to, 300.0 / static_cast<double>(rate)));
  };
  // The first half-second is skipped. At 48000 Hz, "after" is the one-second window from changedAt
  // + 24000 to changedAt + 72000, which gives the change time to take hold.
  const double before = tilt(rate / 2, changedAt);
  const double after = tilt(changedAt + rate / 2, changedAt + 3 * rate / 2);
  // Only 14 of the expected 23.5 dB rise is required, and the message shows both levels if the
  // check fails.
  QVERIFY2(after - before > 14.0,
           qPrintable(QStringLiteral("%1 dB -> %2 dB").arg(before).arg(after)));

  // Restore Defaults turns the tone off again and disables itself.
  speech.BtnRestoreDef()->click();
  QVERIFY(!settings.IsOn("UseTone"));
  // Restore Defaults also turns back on the gain control and noise reduction that were switched
  // off above, and with nothing differing from the defaults, its button disables.
  QVERIFY(settings.IsOn("UseAGC") && settings.IsOn("UseNoise"));
  QVERIFY(!speech.BtnRestoreDef()->isEnabled());
  QCOMPARE(speech.TxtNoise()->text(), QStringLiteral("80%"));
}

// QTest::qExec runs every private slot of the object in turn, reading test options from argv, and
// returns nonzero when any of them failed.
int RunPrefsTests(int argc, char** argv) {
  PrefsTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "PrefsTest.moc"
