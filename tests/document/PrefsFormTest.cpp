// The preferences window's logic (the pop-ups, the text fields, the hot-key
// table with its one-combination-per-row rule and its statuses, the
// enabling and Apply), the pedal-button window's logic, and the translation
// of stored hot keys to the desktop's key symbols.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document/HotKeyDefaults.h"
#include "document/Sett.h"
#include "document/SettingsHome.h"
#include "document/ui/FootCtrlForm.h"
#include "document/ui/HotKeyCodes.h"
#include "document/ui/PrefsForm.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/SecretStoreSession.h"
#include "support/RecordingLog.h"

namespace {

class PrefsFormTest : public SettingsHome {
 protected:
  void SetUp() override {
    SettingsHome::SetUp();
    // A password saved with the settings goes to a store of this test's own.
    previous_ = SecretStore::SetShared(std::make_unique<SecretStoreSession>());
    global_.ApplyDefaults();
  }
  void TearDown() override {
    SecretStore::SetShared(std::move(previous_));
    SettingsHome::TearDown();
  }
  PrefsForm Form(PrefsForm::Hooks hooks = {}, std::vector<std::string> pedals = {}) {
    return PrefsForm(global_, {"Speakers", "USB Headset"}, std::move(pedals), std::move(hooks),
                     &log_);
  }

  Sett global_;
  MemoryUserDefaults store_;
  RecordingLog log_;
  std::unique_ptr<SecretStore> previous_;
};

TEST_F(PrefsFormTest, DevicePopUpSelectsByNameAndStoresTheChoice) {
  global_.SetText("PlayDev", "USB Headset");
  PrefsForm form = Form();
  EXPECT_EQ(form.DeviceItems(),
            (std::vector<std::string>{"[Default playback device]", "Speakers", "USB Headset"}));
  EXPECT_EQ(form.DeviceIndex(), 2);
  form.ChooseDevice(1);
  EXPECT_EQ(form.Private().Text("PlayDev"), "Speakers");
  form.ChooseDevice(0);
  EXPECT_EQ(form.Private().Text("PlayDev"), "");
  // A device that is gone: the default item is shown.
  form.Private().SetText("PlayDev", "HDMI");
  EXPECT_EQ(form.DeviceIndex(), 0);
}

TEST_F(PrefsFormTest, TextFieldsAreTrimmedAndRounded) {
  PrefsForm form = Form();
  form.SetFolderText(" \t/srv/hearings\r\n");
  EXPECT_EQ(form.Private().Text("ThisFoldName"), "/srv/hearings");
  const struct {
    double in, out;
  } cases[] = {{0.126, 0.13}, {0.1249, 0.12}, {0.3, 0.3}, {-0.126, -0.13}, {0.0051, 0.01}};
  for (const auto& c : cases) {
    form.SetStepSpeed("StepSpeedMore", c.in);
    EXPECT_NEAR(form.Private().Double("StepSpeedMore"), c.out, 1e-9) << c.in;
  }
}

TEST_F(PrefsFormTest, ACombinationBelongsToOneRowOnly) {
  PrefsForm form = Form();
  EXPECT_EQ(PrefsForm::RowName(0), "Play/Stop");
  EXPECT_EQ(PrefsForm::RowName(18), "Play channel 8");
  const HKCombo f2 = form.RowCombo(9);  // Add bookmark: F2 with Command+Shift
  EXPECT_EQ(f2, HKCombo(120, 768));

  // Giving Play the Add-bookmark keys takes them from Add bookmark.
  EXPECT_EQ(form.SetRowCombo(1, f2), (std::vector<std::size_t>{9}));
  EXPECT_EQ(form.RowCombo(1), f2);
  EXPECT_TRUE(form.RowCombo(9).IsClear());
  // The same key with other modifiers is another combination.
  EXPECT_TRUE(form.SetRowCombo(9, HKCombo(120, 256)).empty());
  // A combination that cannot be registered (no modifier) clears nothing.
  form.SetRowCombo(2, HKCombo(35, 0));
  EXPECT_TRUE(form.SetRowCombo(3, HKCombo(35, 0)).empty());
  EXPECT_EQ(form.RowCombo(2), HKCombo(35, 0));
  // Rows past the table are ignored.
  EXPECT_TRUE(form.SetRowCombo(19, f2).empty());
  EXPECT_EQ(form.RowCombo(1), f2);
}

TEST_F(PrefsFormTest, StatusesComeFromTheManagerOnlyWithHotKeysOn) {
  // Without a manager there is no status at all.
  {
    PrefsForm form = Form();
    form.SetUseHotkeys(true);
    EXPECT_FALSE(form.HasHotKeyStatus());
    EXPECT_EQ(form.RowStatus(0), "");
  }
  std::vector<HKCombo> asked;
  PrefsForm::Hooks hooks;
  hooks.hotKeyStatus = [&](const HKCombo& c) {
    asked.push_back(c);
    return c.KeyCode() != 36;  // Return is taken by another program
  };
  PrefsForm form = Form(hooks);
  EXPECT_EQ(form.RowStatus(0), "");  // UseHotkeys is off
  EXPECT_TRUE(asked.empty());
  form.SetUseHotkeys(true);
  EXPECT_EQ(form.RowStatus(0), "fail");
  EXPECT_EQ(form.RowStatus(1), "ok");
  form.SetRowCombo(1, HKCombo(35, 0));  // not valid: not asked, no status
  asked.clear();
  EXPECT_EQ(form.RowStatus(1), "");
  form.SetRowCombo(1, HKCombo::Clear());
  EXPECT_EQ(form.RowStatus(1), "");
  EXPECT_TRUE(asked.empty());
}

TEST_F(PrefsFormTest, EnablingFollowsTheSwitchesAndTheDifference) {
  global_.SetInt("UseHotkeys", 0);
  global_.SetInt("UseFootPedal", 0);
  PrefsForm form = Form();
  PrefsForm::Enabling e = form.GetEnabling();
  EXPECT_FALSE(e.folder || e.hotKeys || e.pedal || e.apply);
  form.Private().SetInt("UseThisFold", 1);
  form.SetUseHotkeys(true);
  form.SetUseFootPedal(true, -1);
  e = form.GetEnabling();
  EXPECT_TRUE(e.folder && e.hotKeys && e.pedal && e.apply);
  // Back as it was: nothing to apply.
  form.Private().SetInt("UseThisFold", 0);
  form.SetUseHotkeys(false);
  form.SetUseFootPedal(false, -1);
  EXPECT_FALSE(form.GetEnabling().apply);
}

TEST_F(PrefsFormTest, PedalPopUpKeepsAStoredPedalThatIsNotConnected) {
  global_.SetText("FootPedalName", "VEC USB Footpedal");
  PrefsForm form = Form({}, {"Keyboard Buttons", "Another Pedal"});
  EXPECT_EQ(form.PedalItems(),
            (std::vector<std::string>{"Keyboard Buttons", "Another Pedal", "VEC USB Footpedal"}));
  EXPECT_EQ(form.PedalIndex(), 2);
  form.SetUseFootPedal(true, form.PedalIndex());
  EXPECT_EQ(form.Private().Text("FootPedalName"), "VEC USB Footpedal");
  form.ChoosePedal(1);
  EXPECT_EQ(form.Private().Text("FootPedalName"), "Another Pedal");
}

TEST_F(PrefsFormTest, ApplyRefusesAFolderThatIsNotOne) {
  PrefsForm form = Form();
  form.Private().SetInt("UseThisFold", 1);
  form.SetFolderText("/no/such/folder");
  form.Private().SetInt("RetainSpeed", 0);
  std::string alert;
  EXPECT_EQ(form.DoApply(store_, &alert), PrefsForm::ApplyResult::kFolderMissing);
  EXPECT_EQ(alert, "The folder \"/no/such/folder\" does not exist or the folder name is invalid.");
  EXPECT_TRUE(global_.IsOn("RetainSpeed"));  // nothing applied
  EXPECT_EQ(store_.Writes(), 0);
  EXPECT_EQ(log_.Count("ApplyPrefs="), 0);

  // The same folder is fine while the last folder is used.
  form.Private().SetInt("UseThisFold", 0);
  EXPECT_EQ(form.DoApply(store_, &alert), PrefsForm::ApplyResult::kApplied);
  EXPECT_FALSE(global_.IsOn("RetainSpeed"));
}

TEST_F(PrefsFormTest, ApplyForcesTheStepsTellsThePedalAndStores) {
  std::vector<std::string> pedalCalls;
  int refreshed = 0;
  PrefsForm::Hooks hooks;
  hooks.pedalDevice = [&](const std::optional<std::string>& name) {
    pedalCalls.push_back(name ? *name : "(none)");
  };
  hooks.refreshBookmarks = [&] { ++refreshed; };
  global_.SetText("VEXPsw", "secret");
  PrefsForm form = Form(hooks, {"VEC USB Footpedal"});
  const std::string folder = std::filesystem::temp_directory_path().string();
  form.Private().SetInt("UseThisFold", 1);
  form.SetFolderText(folder);
  form.SetStepSpeed("StepSpeedLess", 0.75);  // outside 0.01 ... 0.5
  form.SetStepSpeed("StepSpeedMore", 0.25);
  form.SetRowCombo(0, HKCombo(122, 4096));
  std::string alert;
  ASSERT_EQ(form.DoApply(store_, &alert), PrefsForm::ApplyResult::kApplied);
  EXPECT_EQ(pedalCalls, (std::vector<std::string>{"(none)"}));
  EXPECT_EQ(refreshed, 0);  // the titles option did not change
  EXPECT_DOUBLE_EQ(global_.Double("StepSpeedLess"), 0.1);
  EXPECT_DOUBLE_EQ(global_.Double("StepSpeedMore"), 0.25);
  EXPECT_EQ(global_.Text("ThisFoldName"), folder);
  EXPECT_EQ(global_.GetHotKey(0), HKCombo(122, 4096));
  EXPECT_FALSE(form.GetEnabling().apply);  // nothing left to apply

  // What was stored is what a restart loads; the password is in the store.
  EXPECT_EQ(global_.Text("VEXPsw"), "");
  EXPECT_EQ(global_.ServerPassword(SecretStore::Shared(), nullptr), "secret");
  ASSERT_EQ(store_.Writes(), 1);
  Sett loaded;
  loaded.Load(store_);
  // The empty marker left where the password was is not read back as an item.
  EXPECT_FALSE(loaded.Has("VEXPsw") && !loaded.Text("VEXPsw").empty());
  loaded.SetText("VEXPsw", "");
  EXPECT_TRUE(loaded.SameAs(global_));
  EXPECT_EQ(loaded.GetHotKey(0), HKCombo(122, 4096));
  // The log line has the stored text, without the server password.
  ASSERT_EQ(log_.Count("ApplyPrefs=["), 1);
  EXPECT_EQ(log_.Count("secret"), 0);
  EXPECT_EQ(log_.Count("StepSpeedLess"), 1);

  // The pedal when it is used; the bookmark list when the titles change.
  form.SetUseFootPedal(true, 0);
  form.Private().SetInt("BMTitlesFromFile", 0);
  ASSERT_EQ(form.DoApply(store_, &alert), PrefsForm::ApplyResult::kApplied);
  EXPECT_EQ(pedalCalls, (std::vector<std::string>{"(none)", "VEC USB Footpedal"}));
  EXPECT_EQ(refreshed, 1);
}

TEST_F(PrefsFormTest, ApplyThatCannotStoreSaysWhy) {
  PrefsForm form = Form();
  form.Private().SetInt("LoadLastFile", 1);
  store_.FailNextFlush();
  std::string alert;
  EXPECT_EQ(form.DoApply(store_, &alert), PrefsForm::ApplyResult::kSaveFailed);
  EXPECT_NE(alert.find("cannot be stored"), std::string::npos) << alert;
  EXPECT_TRUE(global_.HasUnsavedChanges());
}

TEST_F(PrefsFormTest, TheTabIsKeptAndAStrayOneGivesTheFirst) {
  {
    PrefsForm form = Form();
    EXPECT_EQ(form.InitialTab(), PrefsForm::kTabGeneral);
    form.StoreTab(PrefsForm::kTabHotKeys);
    EXPECT_FALSE(form.GetEnabling().apply);
  }
  EXPECT_EQ(Form().InitialTab(), PrefsForm::kTabHotKeys);
  global_.SetInt("PrefsTab", 9);
  EXPECT_EQ(Form().InitialTab(), PrefsForm::kTabGeneral);
}

TEST(FootCtrlFormTest, SwitchingButtonsStoresTheShownOne) {
  Sett s;
  s.ApplyDefaults();
  FootCtrlForm form(s);
  EXPECT_EQ(form.Button(), 0);
  EXPECT_EQ(form.action, 0);
  EXPECT_DOUBLE_EQ(form.numbers[FootCtrlForm::kStepBack], 5.0);
  form.action = 3;
  form.numbers[FootCtrlForm::kStepForward] = 12.5;
  form.SwitchButton(2);
  EXPECT_EQ(form.action, 4);  // button 3's default
  EXPECT_DOUBLE_EQ(form.numbers[FootCtrlForm::kForwardSpeed], 1.5);
  const AdsRecordRef first = s.Record().Array("FootOpt").RecordAt(0);
  EXPECT_EQ(first.Field("Action").Int(), 3);
  EXPECT_DOUBLE_EQ(first.Field("StepForwardSec").Double(), 12.5);

  // An element without values shows row 0 and zeros.
  s.Record().Array("FootOpt").RecordAt(1).Field("Action").Clear();
  s.Record().Array("FootOpt").RecordAt(1).Field("ForwardSpeed").Clear();
  form.SwitchButton(1);
  EXPECT_EQ(form.action, 0);
  EXPECT_DOUBLE_EQ(form.numbers[FootCtrlForm::kForwardSpeed], 0.0);
}

TEST(FootCtrlFormTest, EachActionEnablesItsFields) {
  using F = FootCtrlForm;
  const struct {
    int action;
    std::vector<F::Field> enabled;
  } cases[] = {{0, {F::kStepBack}},
               {1, {}},
               {2, {F::kPlayStepBack}},
               {3, {F::kStepForward}},
               {4, {F::kForwardSpeed, F::kForwardWithBack}}};
  for (const auto& c : cases) {
    for (std::size_t f = 0; f < F::kFields; ++f) {
      const auto field = static_cast<F::Field>(f);
      const bool expected = std::find(c.enabled.begin(), c.enabled.end(), field) != c.enabled.end();
      EXPECT_EQ(F::FieldEnabled(c.action, field), expected) << c.action << " " << f;
    }
  }
}

TEST(HotKeyCodesTest, KeySymbolsAndCodesTranslateBothWays) {
  const struct {
    std::uint32_t keysym;
    std::int64_t code;
  } cases[] = {
      {0xFF0D, 36},                                              // Return
      {'p', 35},     {'P', 35},     {'.', 47},    {'>', 47},     // Shift+period is the same key
      {0xFF50, 115},                                             // Home
      {0xFF51, 123}, {0xFF53, 124},                              // arrows
      {0xFFAD, 78},  {0xFFAA, 67},  {0xFFAB, 69},                // keypad - * +
      {0xFFBF, 120},                                             // F2
      {0xFFB0, 82},  {0xFFB7, 89},  {0xFFB8, 91}, {0xFFB9, 92},  // keypad 0, 7, 8, 9
      {'0', 29},     {'!', 18},     {'a', 0},     {0xFFD1, 90},  // F20
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HotKeyCodes::CodeForKeysym(c.keysym), c.code) << std::hex << c.keysym;
  }
  EXPECT_FALSE(HotKeyCodes::CodeForKeysym(0xE9).has_value());  // no key code for é
  // Every default key has a symbol that names it again.
  for (const HotKeyDefault& d : HotKeyDefaults::Table()) {
    const std::optional<std::uint32_t> keysym = HotKeyCodes::KeysymForCode(d.keyCode);
    ASSERT_TRUE(keysym.has_value()) << d.keyId;
    EXPECT_EQ(HotKeyCodes::CodeForKeysym(*keysym), d.keyCode) << d.keyId;
  }
  EXPECT_FALSE(HotKeyCodes::KeysymForCode(10).has_value());  // the ISO section key
  EXPECT_FALSE(HotKeyCodes::KeysymForCode(-1).has_value());
}

TEST(HotKeyCodesTest, ModifiersTranslateBothWays) {
  using H = HotKeyCodes;
  EXPECT_EQ(H::ClassicFromMask(H::kControlMask | H::kShiftMask), 768);
  EXPECT_EQ(H::ClassicFromMask(H::kAltMask | H::kSuperMask), 2048 + 4096);
  EXPECT_EQ(H::ClassicFromMask(16 | 2), 0);  // NumLock and CapsLock are no modifiers
  EXPECT_EQ(H::MaskFromClassic(768), H::kControlMask | H::kShiftMask);
  EXPECT_EQ(H::MaskFromClassic(-1), 0u);
  for (std::int64_t classic = 0; classic < 8192; classic += 256) {
    const std::int64_t known = classic & (256 | 512 | 2048 | 4096);
    EXPECT_EQ(H::ClassicFromMask(H::MaskFromClassic(classic)), known) << classic;
  }
  EXPECT_EQ(H::ComboFor('p', H::kControlMask | H::kShiftMask), HKCombo(35, 768));
  EXPECT_FALSE(H::ComboFor(0xE9, H::kControlMask).has_value());
}

// The desktop portal's shortcut settings name keys by their X11 symbol
// names: a name that is off binds a different key or none.
TEST(HotKeyCodesTest, TriggerTextsNameTheKeysAsTheDesktopDoes) {
  using H = HotKeyCodes;
  const struct {
    std::uint32_t keysym;
    std::uint32_t mask;
    const char* text;
  } cases[] = {
      {0xFF0D, H::kControlMask | H::kShiftMask, "SHIFT+CTRL+Return"},
      {'p', H::kControlMask, "CTRL+p"},
      {'.', H::kAltMask | H::kSuperMask, "ALT+LOGO+period"},
      {'\\', 0, "backslash"},
      {0xFFAB, H::kShiftMask | 16 | 2, "SHIFT+KP_Add"},  // the locks are no modifiers
      {0xFFB9, 0, "KP_9"},
      {0xFFD1, 0, "F20"},
      {0x1008FF13, 0, "XF86AudioRaiseVolume"},
      {0xE9, H::kControlMask, ""},  // no key of its own
  };
  for (const auto& c : cases) EXPECT_EQ(H::TriggerText(c.keysym, c.mask), c.text) << c.text;
  // Every default combination has a name.
  for (const HotKeyDefault& d : HotKeyDefaults::Table()) {
    EXPECT_NE(H::TriggerText(*H::KeysymForCode(d.keyCode), 0), "") << d.keyId;
  }
}

}  // namespace
