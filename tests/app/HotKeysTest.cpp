// The global hot keys as the application has them, on a private Xvfb typed
// on with xdotool (skipped where either is missing): with another client's
// window in front, the settings' Play/Stop combination plays and stops the
// shell document; a combination another client holds shows "fail" in the
// preferences' hot-key table. And as a Wayland desktop gives them: through
// a stand-in for the desktop portal (fake-portal) on a private session bus,
// whose shortcuts play and stop the document.

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "AppShell.h"
#include "AppTests.h"
#include "Engine/AreaRecording.h"
#include "WinCommon/RMDMac.h"
#include "app/GlobalHotKeysPortal.h"
#include "app/HKActions.h"
#include "app/HKManager.h"
#include "app/Preferences.h"
#include "document/Transport.h"
#include "platform/FileUserDefaults.h"
#include "support/TempDir.h"
#include "support/XvfbServer.h"

#ifdef QEB_TEST_X11
#include "platform/GlobalHotKeysX11.h"
#include "support/OtherClientWindow.h"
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
  void cleanup() {
    if (QTest::currentTestFailed() && !PortalOutput().isEmpty())
      qWarning("fake-portal said:\n%s", qPrintable(PortalOutput()));
    StopPortal();
  }
  void AHotKeyPlaysAndStopsWhileAnotherWindowIsInFront();
  void ACombinationAnotherClientHoldsShowsFail();
  void ThePortalsShortcutsPlayAndStop();
  void ADeclinedBindingLeavesTheKeysUnbound();

 private:
  // Why the X11 tests cannot run here (null: they can); sets DISPLAY.
  const char* X11Missing();
  // A private session bus (busAddress_) with the stand-in portal on it,
  // started with args; false when either does not start.
  bool StartPortal(const QStringList& args);
  bool PortalSaid(const QString& line, int timeoutMs = 5000) {
    return QTest::qWaitFor([&] { return PortalOutput().contains(line); }, timeoutMs);
  }
  QString PortalOutput() {
    portalOut_ += QString::fromUtf8(portal_.readAllStandardOutput());
    return portalOut_;
  }
  void StopPortal() {
    portal_.closeWriteChannel();
    portal_.waitForFinished(3000);
    bus_.kill();
    bus_.waitForFinished(3000);
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-test"));
    portalOut_.clear();
  }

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
  QProcess bus_;
  QString busAddress_;
  QProcess portal_;
  QString portalOut_;
};

const char* HotKeysTest::X11Missing() {
#ifndef QEB_TEST_X11
  return "built without the X11 hot keys";
#endif
  if (!server_.Available() || !XvfbServer::HasXdotool()) return "Xvfb or xdotool not installed";
  setenv("DISPLAY", server_.Display().c_str(), 1);
  return nullptr;
}

bool HotKeysTest::StartPortal(const QStringList& args) {
  // A bus that starts no services: a portal installed on the machine must
  // not answer in the stand-in's place.
  const std::string config = dir_.File("bus.conf");
  {
    std::ofstream out(config, std::ios::trunc);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << dir_.File("bus")
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
  }
  bus_.start(QStringLiteral("dbus-daemon"),
             {QStringLiteral("--config-file=") + QString::fromStdString(config),
              QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
              QStringLiteral("--print-address=1")});
  if (!bus_.waitForReadyRead(10000)) {
    qWarning("dbus-daemon did not start");
    return false;
  }
  busAddress_ = QString::fromUtf8(bus_.readLine()).trimmed();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
  portal_.setProcessEnvironment(env);
  portal_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  portal_.start(QStringLiteral(QEB_FAKE_PORTAL), args);
  return PortalSaid(QStringLiteral("ready\n"), 10000);
}

void HotKeysTest::AHotKeyPlaysAndStopsWhileAnotherWindowIsInFront() {
  if (const char* why = X11Missing()) QSKIP(why);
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
  OtherClientWindow other(server_);
  QVERIFY(other.Focused());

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
#endif
}

void HotKeysTest::ACombinationAnotherClientHoldsShowsFail() {
  if (const char* why = X11Missing()) QSKIP(why);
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

void HotKeysTest::ThePortalsShortcutsPlayAndStop() {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
    QSKIP("dbus-daemon not installed");
  // Before the desktop offers the portal: no back-end, with the reason.
  std::string why;
  QVERIFY(StartPortal({}));
  portal_.closeWriteChannel();
  QVERIFY(portal_.waitForFinished(3000));
  QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, QStringLiteral("portal-test"));
  QVERIFY(bus.isConnected());
  QVERIFY(!GlobalHotKeysPortal::Open(bus, QStringLiteral("qebplayer"), &RMDMac::Instance(), &why));
  QVERIFY2(why.find("no desktop portal") != std::string::npos, why.c_str());

  portalOut_.clear();
  portal_.start(QStringLiteral(QEB_FAKE_PORTAL), QStringList());
  QVERIFY(PortalSaid(QStringLiteral("ready\n"), 10000));
  std::unique_ptr<GlobalHotKeysPortal> portal =
      GlobalHotKeysPortal::Open(bus, QStringLiteral("qebplayer"), &RMDMac::Instance(), &why);
  QVERIFY2(portal, why.c_str());
  QVERIFY(PortalSaid(QStringLiteral("registered qebplayer\n")));
  GlobalHotKeysPortal* backend = portal.get();

  AppShell shell([](Sett& s) { s.SetInt("UseHotkeys", 1); });
  QVERIFY(shell.Open(arearec::Write(dir_.Path().string(), "portal.ksf")));
  HKManager keys(std::move(portal), QString(), &RMDMac::Instance());
  keys.RegisterAllHotKeys(shell.Settings(), [&shell](const HKHotKey& k) {
    HKActions::OnHotKeyPressed(k.Identifier(), shell.Controller().ShellTransport(),
                               shell.Window().Drawer(), &RMDMac::Instance());
  });
  // The 19 shortcuts are bound at once, under their lasting names, with the
  // settings' keys as the desktop names them and the actions' names.
  QVERIFY(PortalSaid(QStringLiteral("bound 19\n")));
  QCOMPARE(PortalOutput().count(QStringLiteral("session ")), 1);
  QVERIFY(PortalOutput().contains(QStringLiteral("bind HKPlayStop SHIFT+CTRL+Return Play/Stop\n")));
  QVERIFY(PortalOutput().contains(QStringLiteral("bind HKSpeedM SHIFT+CTRL+KP_Add ")));
  QVERIFY(QTest::qWaitFor([&] { return backend->BoundTriggers().size() == 19; }, 5000));
  QCOMPARE(backend->BoundTriggers().at(QStringLiteral("HKPlayStop")),
           QStringLiteral("SHIFT+CTRL+Return"));

  // The desktop's keys drive the one transport.
  QVERIFY(!shell.Doc().IsPlaying());
  portal_.write("press SHIFT+CTRL+Return\n");
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().IsPlaying(); }, 5000));
  portal_.write("press SHIFT+CTRL+Return\n");
  QVERIFY(QTest::qWaitFor([&] { return !shell.Doc().IsPlaying(); }, 5000));
  portal_.write("press SHIFT+CTRL+KP_Add\n");
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().IsPlaying(); }, 5000));
  QVERIFY(shell.Doc().PlayingSpeed() > 1.0);
  portal_.write("press SHIFT+CTRL+period\n");
  QVERIFY(QTest::qWaitFor([&] { return !shell.Doc().IsPlaying(); }, 5000));

  // A trial of the preferences binds nothing again.
  QVERIFY(keys.TestRegisterCombo(HKCombo(0x78, 768)));
  QTest::qWait(300);
  QCOMPARE(PortalOutput().count(QStringLiteral("session ")), 1);

  // Let go: the session is closed and the keys do nothing.
  keys.UnregisterAllHotKeys();
  QVERIFY(PortalSaid(QStringLiteral("closed ")));
  portal_.write("press SHIFT+CTRL+Return\n");
  QVERIFY(PortalSaid(QStringLiteral("unbound SHIFT+CTRL+Return\n")));
  QTest::qWait(200);
  QVERIFY(!shell.Doc().IsPlaying());
}

void HotKeysTest::ADeclinedBindingLeavesTheKeysUnbound() {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
    QSKIP("dbus-daemon not installed");
  QVERIFY(StartPortal({QStringLiteral("--decline")}));
  QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, QStringLiteral("portal-test"));
  std::string why;
  std::unique_ptr<GlobalHotKeysPortal> portal =
      GlobalHotKeysPortal::Open(bus, QStringLiteral("qebplayer"), &RMDMac::Instance(), &why);
  QVERIFY2(portal, why.c_str());
  GlobalHotKeysPortal* backend = portal.get();
  HKManager keys(std::move(portal), QString(), &RMDMac::Instance());
  int pressed = 0;
  QVERIFY(keys.RegisterHotKey(std::make_unique<HKHotKey>(
      "HKPlayStop", HKCombo(36, 768), [&pressed](const HKHotKey&) { ++pressed; })));
  QVERIFY(PortalSaid(QStringLiteral("bind HKPlayStop SHIFT+CTRL+Return Play/Stop\n")));
  portal_.write("press SHIFT+CTRL+Return\n");
  QVERIFY(PortalSaid(QStringLiteral("unbound SHIFT+CTRL+Return\n")));
  QTest::qWait(200);
  QCOMPARE(pressed, 0);
  QVERIFY(backend->BoundTriggers().empty());
  // The same set is not offered again until it changes.
  QTest::qWait(200);
  QCOMPARE(PortalOutput().count(QStringLiteral("session ")), 1);
}

int RunHotKeysTests(int argc, char** argv) {
  HotKeysTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "HotKeysTest.moc"
