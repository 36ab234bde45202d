// The global hot keys as the application has them, on a private Xvfb typed
// on with xdotool (skipped where either is missing): with another client's
// window in front, the settings' Play/Stop combination plays and stops the
// shell document; a combination another client holds shows "fail" in the
// preferences' hot-key table.

#include <QTableWidget>
#include <QTest>
#include <cstdlib>

#include "AppShell.h"
#include "AppTests.h"
#include "Engine/AreaRecording.h"
#include "WinCommon/RMDMac.h"
#include "app/HKActions.h"
#include "app/HKManager.h"
#include "app/Preferences.h"
#include "document/Transport.h"
#include "platform/FileUserDefaults.h"
#include "support/TempDir.h"
#include "support/XvfbServer.h"

#ifdef QEB_TEST_X11
#include <xcb/xcb.h>

#include "platform/GlobalHotKeysX11.h"
#endif

#ifdef QEB_TEST_X11
namespace {
constexpr std::uint32_t kKeysymF2 = 0xffbf;
constexpr std::uint32_t kControlShift = 4 | 1;
}  // namespace
#endif

class HotKeysTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void AHotKeyPlaysAndStopsWhileAnotherWindowIsInFront();
  void ACombinationAnotherClientHoldsShowsFail();

 private:
  std::unique_ptr<HKManager> Manager() {
#ifdef QEB_TEST_X11
    std::string why;
    std::unique_ptr<GlobalHotKeysX11> x11 = GlobalHotKeysX11::Open(&why);
    if (x11) return std::make_unique<HKManager>(std::move(x11), QString(), &RMDMac::Instance());
#endif
    return nullptr;
  }

  XvfbServer server_;
  TempDir dir_;
};

void HotKeysTest::init() {
#ifndef QEB_TEST_X11
  QSKIP("built without the X11 hot keys");
#endif
  if (!server_.Available() || !XvfbServer::HasXdotool()) QSKIP("Xvfb or xdotool not installed");
  setenv("DISPLAY", server_.Display().c_str(), 1);
}

void HotKeysTest::AHotKeyPlaysAndStopsWhileAnotherWindowIsInFront() {
#ifdef QEB_TEST_X11
  AppShell shell([](Sett& s) { s.SetInt("UseHotkeys", 1); });
  QVERIFY(shell.Open(arearec::Write(dir_.Path().string(), "keys.ksf")));
  std::unique_ptr<HKManager> keys = Manager();
  QVERIFY(keys);
  keys->RegisterAllHotKeys(shell.Settings(), [&shell](const HKHotKey& k) {
    HKActions::OnHotKeyPressed(k.Identifier(), shell.Controller().ShellTransport(),
                               shell.Window().Drawer(), &RMDMac::Instance());
  });
  QCOMPARE(keys->AllHotKeys().size(), std::size_t{19});
  QVERIFY(keys->HotKeyWithIdentifier("HKPlayStop") != nullptr);

  // Another program's window has the focus.
  xcb_connection_t* other = xcb_connect(server_.Display().c_str(), nullptr);
  QVERIFY(xcb_connection_has_error(other) == 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
  const xcb_window_t window = xcb_generate_id(other);
  xcb_create_window(other, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(other, window);
  xcb_flush(other);
  QVERIFY(server_.Xdotool("windowfocus --sync " + std::to_string(window)));

  QVERIFY(!shell.Doc().IsPlaying());
  QVERIFY(server_.Xdotool("key ctrl+shift+Return"));
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().IsPlaying(); }, 5000));
  QVERIFY(server_.Xdotool("key ctrl+shift+Return"));
  QVERIFY(QTest::qWaitFor([&] { return !shell.Doc().IsPlaying(); }, 5000));
  // Faster with the keypad's plus (stopped: starts one step above 1.0).
  QVERIFY(server_.Xdotool("key ctrl+shift+KP_Add"));
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().IsPlaying(); }, 5000));
  QVERIFY(shell.Doc().PlayingSpeed() > 1.0);
  QVERIFY(server_.Xdotool("key ctrl+shift+period"));
  QVERIFY(QTest::qWaitFor([&] { return !shell.Doc().IsPlaying(); }, 5000));

  // Let go: the keys reach the other window again.
  keys->UnregisterAllHotKeys();
  QVERIFY(keys->AllHotKeys().empty());
  QVERIFY(server_.Xdotool("key ctrl+shift+Return"));
  QTest::qWait(300);
  QVERIFY(!shell.Doc().IsPlaying());
  xcb_disconnect(other);
#endif
}

void HotKeysTest::ACombinationAnotherClientHoldsShowsFail() {
#ifdef QEB_TEST_X11
  std::string why;
  std::unique_ptr<GlobalHotKeysX11> holder = GlobalHotKeysX11::Open(&why);
  QVERIFY(holder);
  QCOMPARE(holder->Register(1, kKeysymF2, kControlShift), 0);  // Add bookmark's keys
  std::unique_ptr<HKManager> keys = Manager();
  QVERIFY(keys);

  Sett global;
  global.ApplyDefaults();
  global.SetInt("UseHotkeys", 1);
  FileUserDefaults store(dir_.File("keys.conf"));
  PrefsForm::Hooks hooks;
  hooks.hotKeyStatus = [&keys](const HKCombo& c) { return keys->TestRegisterCombo(c); };
  Preferences prefs(global, store, {}, {}, hooks);
  prefs.show();
  QTableWidget* table = prefs.HotKeyTable();
  QCOMPARE(table->item(0, Preferences::kColStat)->text(), QStringLiteral("ok"));
  QCOMPARE(table->item(9, Preferences::kColStat)->text(), QStringLiteral("fail"));
  // The trial left nothing registered.
  QVERIFY(keys->AllHotKeys().empty());
  // The registration itself fails the same way and the rest are taken; a
  // combination without a modifier is never registered.
  global.SetHotKey(HKCombo(115, 0), 3);
  keys->RegisterAllHotKeys(global, [](const HKHotKey&) {});
  QCOMPARE(keys->AllHotKeys().size(), std::size_t{17});
  QVERIFY(keys->HotKeyWithIdentifier("HKBMAdd") == nullptr);
  QVERIFY(keys->HotKeyWithIdentifier("HKHome") == nullptr);
  QVERIFY(keys->RegisterHotKey(std::make_unique<HKHotKey>("HKHome", HKCombo(115, 0), nullptr)));
  QVERIFY(keys->HotKeyWithIdentifier("HKHome") == nullptr);
  prefs.reject();
#endif
}

int RunHotKeysTests(int argc, char** argv) {
  HotKeysTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "HotKeysTest.moc"
