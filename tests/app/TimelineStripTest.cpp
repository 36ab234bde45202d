// The timeline strip in the window: it follows the recording (ticks, areas,
// the envelope arriving from the background with its cache file), a click
// seeks and a click in a seal area is refused with the words adding a
// bookmark there gets, the wheel zooms about the pointer, the pointer over
// a tick shows its note; and the first-run panel while nothing is open,
// whose demo button makes the demo hearing in the data folder and opens it.

#include <sys/stat.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>

#include "AppShell.h"
#include "AppTests.h"
#include "app/FirstRunPanel.h"
#include "app/TimelineStrip.h"
#include "document/Transport.h"
#include "ksf-synth/RecordingWriter.h"
#include "ksf-synth/SynthDescription.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"

namespace {

// 30 s: the judge speaks at 2-8 s, a sealed stretch 10-15 s, a skipped
// redaction 20-22 s, bookmarks at 4 s (coloured) and 25 s.
std::string WriteHearing(const TempDir& dir) {
  RecordingWriter writer;
  std::string error;
  const std::string path = dir.File("strip.ksf");
  const bool ok = SynthDescription::Apply(R"({
    "version": {"major": 27, "minor": 0},
    "format": {"channels": [{"name": "Judge", "tone": {"hz": 300, "at": 2, "seconds": 6}},
                            {"name": "Clerk"}]},
    "audio": {"duration": 30, "indexStep": 1},
    "bookmarks": [
      {"kind": "note", "at": 4, "note": "Order in <court>", "color": "C03030"},
      {"kind": "beginSeal", "at": 10}, {"kind": "endSeal", "at": 15},
      {"kind": "beginRedaction", "at": 20, "playMode": "skip"}, {"kind": "endRedaction", "at": 22},
      {"kind": "note", "at": 25, "note": "Recess"}]
  })",
                                          writer, &error) &&
                  writer.WriteFile(path, &error);
  return ok ? path : std::string();
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace

class TimelineStripTest : public QObject {
  Q_OBJECT

 private slots:
  void TheStripShowsTheRecordingAndSeeks();
  void TheFirstRunPanelMakesAndOpensTheDemo();
  void ARemoteRecordingShowsTheLoudnessOfItsDownload();

 private:
  TempDir dir_;
};

void TimelineStripTest::TheStripShowsTheRecordingAndSeeks() {
  const ScopedEnv cache("XDG_CACHE_HOME", (dir_.Path() / "cache").string());
  const std::string path = WriteHearing(dir_);
  QVERIFY(!path.empty());
  AppShell shell;
  QMTWindowController& w = shell.Window();
  w.resize(900, 420);
  w.show();
  TimelineStrip* strip = w.Timeline();
  QVERIFY(strip != nullptr);
  QVERIFY(shell.Open(path));
  QVERIFY(!w.FirstRun()->isVisible());

  QCOMPARE(strip->Marks().Ticks().size(), std::size_t{2});
  QCOMPARE(strip->Marks().Seals().size(), std::size_t{1});
  QCOMPARE(strip->Marks().Redactions().size(), std::size_t{1});
  // The envelope comes from the background and is kept in the cache.
  QVERIFY(QTest::qWaitFor(
      [&] {
        return strip->BuildStatus().state == EnvelopeBuilder::State::kDone &&
               strip->CurrentEnvelope().Complete();
      },
      20000));
  QVERIFY(strip->CurrentEnvelope().Range(3, 7).known);
  QVERIFY(!strip->CurrentEnvelope().Range(11, 14).known);  // sealed
  QVERIFY(std::filesystem::exists(dir_.Path() / "cache/Falderon/QEBPlayer/envelopes"));

  // A click seeks there.
  const TimelineGeometry& g = strip->Geometry();
  const int y = strip->height() / 2;
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(static_cast<int>(g.XOf(6.0)), y));
  QVERIFY(
      QTest::qWaitFor([&] { return std::abs(shell.Doc().PositionSeconds() - 6.0) < 0.3; }, 5000));
  // On a bookmark's tick it goes to the bookmark.
  const int tickX = static_cast<int>(g.XOf(4.0) + 3);
  QVERIFY(std::abs(g.TimeAt(tickX) - 4.0) > 0.05);
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(tickX, y));
  QVERIFY(
      QTest::qWaitFor([&] { return std::abs(shell.Doc().PositionSeconds() - 4.0) < 0.03; }, 5000));
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(static_cast<int>(g.XOf(6.0)), y));
  QVERIFY(
      QTest::qWaitFor([&] { return std::abs(shell.Doc().PositionSeconds() - 6.0) < 0.3; }, 5000));
  // In the seal area it does not, and says why as adding a bookmark would.
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(static_cast<int>(g.XOf(12.5)), y));
  QTest::qWait(200);
  QVERIFY(std::abs(shell.Doc().PositionSeconds() - 6.0) < 0.3);
  QCOMPARE(w.statusBar()->currentMessage(), QString::fromLatin1(Transport::kTextAddSeal));

  // The pointer over a tick shows its note (as text, not markup).
  const QString tip = strip->TipAt(g.XOf(4.0));
  QVERIFY2(tip.contains(QStringLiteral("Order in &lt;court&gt;")), qPrintable(tip));
  QVERIFY(strip->TipAt(g.XOf(12.0)).contains(QStringLiteral("Sealed")));
  QVERIFY(strip->TipAt(g.XOf(21.0)).contains(QStringLiteral("Redaction (Skip)")));

  // The wheel zooms in about the pointer, and out again.
  const double x = g.XOf(6.0);
  const double before = g.TimeAt(x);
  QWheelEvent in(QPointF(x, y), strip->mapToGlobal(QPointF(x, y)), QPoint(), QPoint(0, 240),
                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(strip, &in);
  QVERIFY(g.Zoom() > 1.5);
  QVERIFY(std::abs(g.TimeAt(x) - before) < 1e-6);
  QWheelEvent out(QPointF(x, y), strip->mapToGlobal(QPointF(x, y)), QPoint(), QPoint(0, -480),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(strip, &out);
  QCOMPARE(g.Zoom(), 1.0);

  // A bookmark added in the window becomes a tick at the next update.
  shell.Doc().SeekTime(27.0);
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().PositionSeconds() > 26.5; }, 5000));
  QVERIFY(shell.Controller().ShellTransport().AddBookmarkHere().id != 0);
  QVERIFY(QTest::qWaitFor([&] { return strip->Marks().Ticks().size() == 3; }, 2000));

  // Closing the recording empties the strip and offers the first run's
  // choices again.
  shell.Controller().NewDocument();
  QVERIFY(strip->Marks().Ticks().empty());
  QVERIFY(w.FirstRun()->isVisible());
}

void TimelineStripTest::TheFirstRunPanelMakesAndOpensTheDemo() {
  const ScopedEnv data("XDG_DATA_HOME", (dir_.Path() / "data").string());
  const ScopedEnv cache("XDG_CACHE_HOME", (dir_.Path() / "cache2").string());
  AppShell shell;
  QMTWindowController& w = shell.Window();
  w.show();
  FirstRunPanel* panel = w.FirstRun();
  QVERIFY(panel->isVisible());
  QCOMPARE(panel->DemoButton()->text(), QStringLiteral("Open the demo hearing"));
  QCOMPARE(panel->OpenButton()->text(), QStringLiteral("Open a recording\u2026"));

  QVERIFY(QTest::qWaitForWindowActive(&w));
  panel->DemoButton()->setFocus();
  QTest::mouseClick(panel->DemoButton(), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().IsFileOpened(); }, 60000));
  const std::filesystem::path demo = dir_.Path() / "data/Falderon/QEBPlayer/demo.ksf";
  QVERIFY(std::filesystem::exists(demo));
  QCOMPARE(w.windowTitle(), QStringLiteral("demo \u2014 QEB Player"));
  QVERIFY(!panel->isVisible());
  QVERIFY(shell.errors.empty());
  // The keys go to the transport now, not to a hidden button.
  QCOMPARE(w.focusWidget(), static_cast<QWidget*>(w.Button("btnPlay")));
  // Its turns, bookmarks and protected stretches are on the strip.
  QVERIFY(w.Timeline()->Marks().Ticks().size() >= 4);
  QCOMPARE(w.Timeline()->Marks().Seals().size(), std::size_t{1});
  QCOMPARE(w.Timeline()->Marks().Redactions().size(), std::size_t{2});

  // Made once: the next time the same file is opened. (Its annotations
  // may be saved meanwhile, in place; a new demo would be a new file.)
  const auto inode = [&demo] {
    struct stat st {};
    return ::stat(demo.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t made = inode();
  QVERIFY(made != 0);
  shell.Controller().NewDocument();
  QTest::mouseClick(panel->DemoButton(), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return shell.Doc().IsFileOpened(); }, 20000));
  QCOMPARE(inode(), made);
}

// The strip on a recording from a (slow) web server: the envelope follows
// what the player downloads, read through a handle of its own, and comes
// out as the local file's.
void TimelineStripTest::ARemoteRecordingShowsTheLoudnessOfItsDownload() {
  if (NginxServer::Program().empty()) QSKIP("nginx is not installed");
  const std::string path = WriteHearing(dir_);
  QVERIFY(!path.empty());
  NginxServer::Options o;
  o.root = dir_.Path().string();
  o.server = "location /slow/ { alias " + o.root + "/; limit_rate 16k; }\n";
  NginxServer server(o);
  QVERIFY2(server.Running(), server.Error().c_str());

  AppShell shell;
  Document& doc = shell.Doc();
  bool done = false, ok = false;
  std::string why;
  QVERIFY(doc.OpenAddress(
      server.Url("/slow/strip.ksf"), {},
      [&](bool opened, const std::string& reason) {
        done = true;
        ok = opened;
        why = reason;
      },
      {}, &why));
  QVERIFY(QTest::qWaitFor([&] { return done; }, 30000));
  QVERIFY2(ok, why.c_str());
  QVERIFY(doc.RemoteSource() != nullptr);

  TimelineStrip strip;
  strip.resize(600, TimelineStrip::kHeight);
  strip.SetRecording(doc.Recording(), doc.FileName(), doc.RemoteSource(),
                     (dir_.Path() / "remote-cache").string());
  doc.StartPlaying(1.0);
  QVERIFY(QTest::qWaitFor(
      [&] {
        strip.Tick(doc.Recording(), doc.PositionSeconds(), doc.AnnotationsVersion(),
                   doc.RemoteSource());
        return strip.BuildStatus().state != EnvelopeBuilder::State::kRunning &&
               strip.CurrentEnvelope().Complete();
      },
      60000));
  doc.StopPlaying();
  QCOMPARE(strip.BuildStatus().state, EnvelopeBuilder::State::kDone);

  EnvelopeBuilder local(EnvelopeBuilder::FileSource(path),
                        EnvelopeCache((dir_.Path() / "local-cache").string()));
  local.Start();
  local.Join();
  std::uint64_t seen = 0;
  Envelope expected;
  QVERIFY(local.TakeIfNewer(&seen, &expected));
  QVERIFY(strip.CurrentEnvelope() == expected);
}

int RunTimelineTests(int argc, char** argv) {
  TimelineStripTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "TimelineStripTest.moc"
