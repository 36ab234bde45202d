// The address window against nginx (the phases in the log, a recording
// opened into the window, a missing file and a login the server asks for)
// and the search window against the protocol's test server (the server's
// fields laid out, a search listed, a found recording opened, an invalid
// date refused before anything is sent).

#include <QComboBox>
#include <QDate>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <fstream>
#include <memory>

#include "AppShell.h"
#include "AppTests.h"
#include "Engine/AreaRecording.h"
#include "app/OpenURLDlg.h"
#include "app/VEXSearchDlg.h"
#include "app/VEXSettDlg.h"
#include "document/ui/AddressForm.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/SecretStore.h"
#include "platform/SecretStoreSession.h"
#include "search/VEXSearch.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"
#include "support/VexTestServer.h"

namespace {

constexpr const char* kPassword = "s3cr3t-Pw";

// The process's keyring replaced by memory for the test's life.
class SessionStore {
 public:
  SessionStore() : previous_(SecretStore::SetShared(std::make_unique<SecretStoreSession>())) {}
  ~SessionStore() { SecretStore::SetShared(std::move(previous_)); }

 private:
  std::unique_ptr<SecretStore> previous_;
};

}  // namespace

class UrlSearchTest : public QObject {
  Q_OBJECT

 private slots:
  void TheAddressWindowShowsThePhasesOpensAndSaysWhyNot();
  void TheAddressWindowComesBackInTheSizeItWasLeft();
  void ALoginTheServerAsksForIsAskedAndNeverLogged();
  void TheSearchWindowListsTheServersRecordingsAndOpensOne();
  void WithoutAServerTheSearchWindowDoesNotConnect();
};

void UrlSearchTest::TheAddressWindowShowsThePhasesOpensAndSaysWhyNot() {
  if (NginxServer::Program().empty()) QSKIP("nginx is not installed");
  TempDir served;
  arearec::Write(served.Path().string(), "hearing.ksf");
  arearec::Write(served.Path().string(), "other.ksf");
  NginxServer::Options options;
  options.root = served.Path().string();
  NginxServer server(options);
  QVERIFY2(server.Running(), server.Error().c_str());
  AppShell shell;

  // A link as a browser hands it over: the window shows, fills in the
  // address and opens it into the main window.
  const std::string address = server.Url("/hearing.ksf");
  QVERIFY(!shell.Controller().OpenRequested(QString::fromStdString("ksf" + address),
                                            QStringLiteral("/")));
  OpenURLDlg& dlg = shell.Controller().AddressDialog();
  QVERIFY(dlg.isVisible());
  QCOMPARE(dlg.cbxURL()->currentText(), QString::fromStdString(address));
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().IsFileOpened(); }, 30000));
  QCOMPARE(shell.Window().windowTitle(), QStringLiteral("hearing (Remote) \u2014 QEB Player"));
  QVERIFY(!dlg.isVisible());
  QCOMPARE(dlg.Phase(), AddressForm::kPhaseOpened);
  const QString log = dlg.txtLog()->toPlainText();
  int at = 0;
  for (const char* step :
       {"Opening [", "URL successfully opened.", "Reading file info...", "Analyzing file info...",
        "Reading file header...", "Analyzing KSF file...", "KSF file successfully opened."}) {
    const int next = log.indexOf(QString::fromLatin1(step), at);
    QVERIFY2(next >= at, step);
    at = next;
  }
  QVERIFY(log.contains(QStringLiteral("Range: bytes=0-15")));  // the request headers
  QCOMPARE(shell.Settings().Record().Array("URL").At(0).Text(), address);

  // A file the server does not have: the window stays with the reason in
  // red; the main window keeps its recording.
  const std::string missing = server.Url("/missing.ksf");
  shell.Controller().OpenURLWithURL(QString::fromStdString(missing), true);
  QVERIFY(dlg.isVisible());
  QVERIFY(QTest::qWaitFor([&] { return !dlg.IsOpening(); }, 30000));
  QVERIFY2(dlg.txtLog()->toPlainText().contains(QStringLiteral("404")),
           dlg.txtLog()->toPlainText().toUtf8().constData());
  QVERIFY(dlg.txtLog()->toHtml().contains(QStringLiteral("#ff0000")));
  QVERIFY(dlg.isVisible());
  QVERIFY(dlg.btnOpen()->isEnabled());
  QCOMPARE(shell.Window().windowTitle(), QStringLiteral("hearing (Remote) \u2014 QEB Player"));
  QVERIFY(shell.errors.empty());
  // Newest first, no duplicate.
  QCOMPARE(dlg.cbxURL()->count(), 2);
  QCOMPARE(dlg.cbxURL()->itemText(0), QString::fromStdString(missing));
  dlg.onCancel();
  QVERIFY(!dlg.isVisible());

  // Cancel stops an attempt under way: nothing is opened later.
  shell.Controller().OpenURLWithURL(QString::fromStdString(server.Url("/other.ksf")), true);
  QVERIFY(dlg.IsOpening());
  dlg.onCancel();
  QVERIFY(!dlg.IsOpening());
  QTest::qWait(1500);
  QCOMPARE(shell.Window().windowTitle(), QStringLiteral("hearing (Remote) \u2014 QEB Player"));

  // What is no address is refused with an alert before any request.
  shell.Controller().OpenURLWithURL(QStringLiteral("ftp://example.org/x.ksf"), true);
  QCOMPARE(shell.errors.size(), std::size_t{1});
  QVERIFY(!dlg.IsOpening());
  QCOMPARE(dlg.cbxURL()->count(), 3);
}

void UrlSearchTest::TheAddressWindowComesBackInTheSizeItWasLeft() {
  MemoryUserDefaults frames;
  {
    AppShell shell([](Sett&) {}, &frames);
    OpenURLDlg& dlg = shell.Controller().AddressDialog();
    dlg.show();
    dlg.resize(dlg.width() + 137, dlg.height() + 71);
    const QSize left = dlg.size();
    dlg.onCancel();
    QVERIFY(frames.Get(OpenURLDlg::kFrameKey).has_value());
    // The next launch's window.
    AppShell next([](Sett&) {}, &frames);
    QCOMPARE(next.Controller().AddressDialog().size(), left);
  }
}

void UrlSearchTest::ALoginTheServerAsksForIsAskedAndNeverLogged() {
  if (NginxServer::Program().empty()) QSKIP("nginx is not installed");
  TempDir served;
  arearec::Write(served.Path().string(), "hearing.ksf");
  std::ofstream(served.File("users")) << "clerk:{PLAIN}" << kPassword << "\n";
  NginxServer::Options options;
  options.root = served.Path().string();
  options.server = "location /private/ { alias " + options.root +
                   "/; auth_basic Court; auth_basic_user_file " + options.root + "/users; }\n";
  NginxServer server(options);
  QVERIFY2(server.Running(), server.Error().c_str());
  AppShell shell;
  OpenURLDlg& dlg = shell.Controller().AddressDialog();

  shell.Controller().OpenURLWithURL(QString::fromStdString(server.Url("/private/hearing.ksf")),
                                    true);
  QVERIFY(QTest::qWaitFor([&] { return dlg.Login()->isVisible(); }, 30000));
  QVERIFY(!shell.Doc().IsFileOpened());
  dlg.txtUser()->setText(QStringLiteral("clerk"));
  dlg.txtPsw()->setText(QString::fromLatin1(kPassword));
  QTest::mouseClick(dlg.btnOpen(), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().IsFileOpened(); }, 30000));
  QVERIFY(!dlg.txtLog()->toPlainText().contains(QString::fromLatin1(kPassword)));
  QVERIFY(dlg.txtPsw()->text().isEmpty());
  QVERIFY(!dlg.Login()->isVisible());
}

void UrlSearchTest::TheSearchWindowListsTheServersRecordingsAndOpensOne() {
  if (VexTestServer::Script().empty()) QSKIP("python3 is not installed");
  SessionStore store;
  TempDir files;
  arearec::Write(files.Path().string(), "kane.ksf");
  arearec::Write(files.Path().string(), "okafor.ksf");
  VexTestServer server(
      files.Path(),
      {{"kane.ksf", "2021.03.04 10:00", 5, {"Kane", "2021.03.04", "CR-12"}, false, false, ""},
       {"okafor.ksf", "2021.05.06 09:30", 65, {"Okafor", "2021.05.06", "CV-7"}, false, false, ""}},
      "clerk", kPassword);
  QVERIFY2(server.Running(), server.Error().c_str());
  AppShell shell;
  int saves = 0;
  shell.Controller().SetSettingsSaver([&] { ++saves; });
  std::vector<QString> alerts;

  // The server is entered in the settings sheet; the password goes to the
  // store, not into the settings text.
  shell.Controller().ShowSearch();
  VEXSearchDlg& w = *shell.Controller().SearchWindow();
  w.SetAlert([&](const QString& m) { alerts.push_back(m); });
  w.onSettings();
  VEXSettDlg& sett = *w.SettingsSheet();
  // Memory only: the sheet says the password will not outlive the session.
  QVERIFY(!sett.Notice()->isHidden());
  QVERIFY(sett.Notice()->text().contains(QStringLiteral("session")));
  sett.txtURL()->setText(QString::fromStdString(" " + server.Url("/vex/Search.htm") + "\n"));
  sett.txtUser()->setText(QStringLiteral("clerk"));
  sett.txtPsw()->setText(QString::fromLatin1(kPassword));
  sett.onOK();
  QCOMPARE(saves, 1);
  QCOMPARE(shell.Settings().Text("VEXURL"), server.Url("/vex/Search.htm"));
  QCOMPARE(shell.Settings().Text("VEXPsw"), std::string());
  QCOMPARE(shell.Settings().ServerPassword(SecretStore::Shared(), nullptr), std::string(kPassword));
  QVERIFY(QTest::qWaitFor([&] { return w.btnSearch()->isEnabled(); }, 20000));
  QVERIFY2(shell.errors.empty(), shell.errors.empty() ? "" : shell.errors[0].toUtf8().constData());

  // Three case fields: five columns, rows 4 to 10 hidden, the date field
  // with its range controls.
  QCOMPARE(w.tblFiles()->columnCount(), 5);
  QCOMPARE(w.tblFiles()->horizontalHeaderItem(2)->text(), QStringLiteral("Judge"));
  QCOMPARE(w.Caption(2)->text(), QStringLiteral("Hearing"));
  QVERIFY(!w.Field(2, 2)->isHidden());
  QVERIFY(w.Field(1, 2)->isHidden());
  QVERIFY(w.Field(4, 1)->isHidden());
  QCOMPARE(w.tfStat()->text(), QStringLiteral("Search was not yet performed"));

  // A text that is no date is refused before anything is sent.
  const std::size_t sent = server.Requests().size();
  w.txtRec1_1()->setText(QStringLiteral("last May"));
  w.onSearch();
  QCOMPARE(alerts.size(), std::size_t{1});
  QCOMPARE(alerts[0], QStringLiteral("Invalid date: \"last May\""));
  for (std::size_t i = sent; i < server.Requests().size(); ++i) {
    QVERIFY(server.Requests()[i].body.find("Srch.") == std::string::npos);
  }
  // An empty form is refused too.
  w.onReset();
  w.onSearch();
  QCOMPARE(alerts.size(), std::size_t{2});
  QCOMPARE(alerts[1], QStringLiteral("Search parameters are empty."));

  // A search by a text case field lists the one recording.
  w.Field(1, 1)->setText(QStringLiteral("  okafor "));
  w.onSearch();
  QVERIFY(QTest::qWaitFor([&] { return w.tfStat()->text() == QStringLiteral("1 files found"); },
                          20000));
  QCOMPARE(w.tblFiles()->rowCount(), 1);
  QCOMPARE(w.tblFiles()->item(0, 0)->text(), QStringLiteral("2021.05.06 09:30"));
  QCOMPARE(w.tblFiles()->item(0, 1)->text(), QStringLiteral("1:05"));
  QCOMPARE(w.tblFiles()->item(0, 4)->text(), QStringLiteral("CV-7"));
  QCOMPARE(w.Search().GetSearchParams().asField1[0], std::string("okafor"));

  // Dates: a range of the date case field, then of the recording date; the
  // server gets both ends.
  const auto lastBody = [&] {
    const auto& all = server.Requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->body.find("Srch.") != std::string::npos) return it->body;
    }
    return std::string();
  };
  const auto asked = [&](const QString& part) {
    return lastBody().find(part.toStdString()) != std::string::npos;
  };
  const auto foundOnly = [&](const char* caseNo) {
    return QTest::qWaitFor(
        [&] {
          return w.tfStat()->text() == QStringLiteral("1 files found") &&
                 w.tblFiles()->item(0, 4)->text() == QLatin1String(caseNo);
        },
        20000);
  };
  w.onReset();
  w.RangeChoice(2)->click();
  QVERIFY(w.Field(2, 2)->isEnabled());
  w.Field(2, 1)->setText(QStringLiteral("2021.03.01"));
  w.Field(2, 2)->setText(QStringLiteral("2021.04.30"));
  w.onSearch();
  QVERIFY(foundOnly("CR-12"));
  QVERIFY(asked(QStringLiteral("Srch.2.Fr=2021.03.01")));
  QVERIFY(asked(QStringLiteral("Srch.2.To=2021.04.30")));
  w.onReset();
  w.radioRec2()->click();
  w.txtRec1_1()->setText(QStringLiteral("2021.05.01"));
  w.txtRec1_2()->setText(QStringLiteral("2021.12.31"));
  w.onSearch();
  QVERIFY(foundOnly("CV-7"));
  QVERIFY(asked(QStringLiteral("Srch.D.Fr=2021.05.01")));
  QVERIFY(asked(QStringLiteral("Srch.D.To=2021.12.31")));
  // Today fills both ends of its row with today's date, which finds
  // nothing of 2021.
  const QString today = QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd"));
  w.onReset();
  w.TodayButton(2)->click();
  QCOMPARE(w.Field(2, 1)->text(), today);
  QCOMPARE(w.Field(2, 2)->text(), today);
  w.btnRecToday()->click();
  QCOMPARE(w.txtRec1_1()->text(), today);
  QCOMPARE(w.txtRec1_2()->text(), today);
  w.onSearch();
  QVERIFY(QTest::qWaitFor([&] { return w.tfStat()->text() == QStringLiteral("0 files found"); },
                          20000));
  QCOMPARE(w.tblFiles()->rowCount(), 0);
  QVERIFY(asked(QStringLiteral("Srch.D.Fr=") + today));
  // The end of a range is checked as a date too.
  w.radioRec2()->click();
  w.txtRec1_2()->setText(QStringLiteral("2021.13.01"));
  w.onSearch();
  QCOMPARE(alerts.back(), QStringLiteral("Invalid date: \"2021.13.01\""));

  // Back to the found recording.
  w.onReset();
  w.Field(1, 1)->setText(QStringLiteral("okafor"));
  w.onSearch();
  QVERIFY(foundOnly("CV-7"));

  // Double-clicking it opens the recording through the address window,
  // whose history does not keep the link.
  w.onFileDoubleClick(0);
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().IsFileOpened(); }, 30000));
  QCOMPARE(shell.Window().windowTitle(), QStringLiteral("okafor (Remote) \u2014 QEB Player"));
  QCOMPARE(shell.Settings().Record().Array("URL").Count(), std::size_t{0});
  QVERIFY(shell.errors.empty());

  // OK without a change keeps the connection; a new password reconnects.
  const auto pageLoads = [&] {
    int n = 0;
    for (const VexTestServer::Request& r : server.Requests()) {
      n += r.method == "GET" && r.path.find("Search.htm") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  const int loads = pageLoads();
  w.onSettings();
  sett.onOK();
  QTest::qWait(VEXSearchDlg::kTimerMs);
  QCOMPARE(pageLoads(), loads);
  QCOMPARE(w.Search().GetSearchStage(), VEXSearch::kSearchConnected);
  w.onSettings();
  QCOMPARE(sett.txtPsw()->text(), QString::fromLatin1(kPassword));
  sett.txtPsw()->setText(QStringLiteral("wrong"));
  sett.onOK();
  QVERIFY(QTest::qWaitFor([&] { return !shell.errors.empty(); }, 20000));
  QVERIFY2(shell.errors[0].contains(QStringLiteral("Authentication failed.")),
           shell.errors[0].toUtf8().constData());
  QCOMPARE(pageLoads(), loads + 1);
  QCOMPARE(w.tfStat()->text(), QStringLiteral("Error"));
  QVERIFY(!w.btnSearch()->isEnabled());

  // Closing the window ends the connection.
  w.close();
  QCOMPARE(w.Search().GetSearchStage(), VEXSearch::kSearchIdle);
}

void UrlSearchTest::WithoutAServerTheSearchWindowDoesNotConnect() {
  AppShell shell;
  shell.Controller().ShowSearch();
  VEXSearchDlg& w = *shell.Controller().SearchWindow();
  QTest::qWait(VEXSearchDlg::kTimerMs * 2);
  QCOMPARE(w.Search().GetSearchStage(), VEXSearch::kSearchIdle);
  QVERIFY(!w.btnSearch()->isEnabled());
  QVERIFY(shell.errors.empty());
  w.close();
}

int RunUrlSearchTests(int argc, char** argv) {
  UrlSearchTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "UrlSearchTest.moc"
