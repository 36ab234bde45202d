// The application shell around the window: what a second launch sends the
// running instance and how the instance socket takes it, and what the
// desktop's media controls see and do (without a bus: the service's
// mapping onto the transport).

#include <sys/stat.h>

#include <QDBusObjectPath>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <thread>

#include "AppShell.h"
#include "AppTests.h"
#include "Engine/AreaRecording.h"
#include "app/InstanceMessage.h"
#include "app/MprisService.h"
#include "app/SingleInstance.h"
#include "support/TempDir.h"

class ShellTest : public QObject {
  Q_OBJECT

 private slots:
  void InstanceMessagesRoundTripAndRefuseWhatIsNotOne();
  void ASecondLaunchFindsTheLockAndHandsItsArgumentsOver();
  void MediaControlsSeeTheDocumentAndDriveTheTransport();

 private:
  TempDir dir_;
};

void ShellTest::InstanceMessagesRoundTripAndRefuseWhatIsNotOne() {
  // The working folder contains a space, and one argument holds both a newline and a percent
  // sequence. The line-based format in the cases below gives meaning to both, so they must come
  // back unchanged.
  const InstanceMessage::Request sent{"/home/clerk/court 3",
                                      {"hearing.ksf", "two\nlines%20.ksf", "ksfhttps://vex/a"}};
  const std::string text = InstanceMessage::Encode(sent);
  InstanceMessage::Request got;
  QCOMPARE(InstanceMessage::Decode(text, &got), InstanceMessage::Parse::kDone);
  QCOMPARE(got.workingFolder, sent.workingFolder);
  QVERIFY(got.arguments == sent.arguments);
  // Arriving in pieces.
  QCOMPARE(InstanceMessage::Decode(text.substr(0, 5), &got), InstanceMessage::Parse::kIncomplete);
  QCOMPARE(InstanceMessage::Decode(text.substr(0, text.size() - 1), &got),
           InstanceMessage::Parse::kIncomplete);

  struct Case {
    const char* text;
    InstanceMessage::Parse parse;
  };
  // Text that does not start with the header is rejected, as are an arg line before any cwd, an
  // arg holding %41, and a line type the format does not know. A cwd followed by end, with no
  // arguments, is accepted.
  for (const Case c :
       {Case{"GET / HTTP/1.0\r\n", InstanceMessage::Parse::kInvalid},
        Case{"QEBPLAYER-OPEN 1\narg x\nend\n", InstanceMessage::Parse::kInvalid},
        Case{"QEBPLAYER-OPEN 1\ncwd /\nend\n", InstanceMessage::Parse::kDone},
        Case{"QEBPLAYER-OPEN 1\ncwd /\narg %41\nend\n", InstanceMessage::Parse::kInvalid},
        Case{"QEBPLAYER-OPEN 1\ncwd /\nrun rm\nend\n", InstanceMessage::Parse::kInvalid}}) {
    QCOMPARE(InstanceMessage::Decode(c.text, &got), c.parse);
  }
  // A cwd longer than kMaxBytes, with no end yet, is invalid rather than incomplete, so a reader
  // stops there.
  const std::string huge = "QEBPLAYER-OPEN 1\ncwd " + std::string(InstanceMessage::kMaxBytes, 'x');
  QCOMPARE(InstanceMessage::Decode(huge, &got), InstanceMessage::Parse::kInvalid);
}

void ShellTest::ASecondLaunchFindsTheLockAndHandsItsArgumentsOver() {
  const std::string folder = dir_.File("run");
  QCOMPARE(mkdir(folder.c_str(), 0700), 0);
  std::string why;
  QCOMPARE(SingleInstance::ClaimInstance(folder, &why), SingleInstance::Claim::kFirst);
  // The lock is held: the next one is told an instance runs.
  QCOMPARE(SingleInstance::ClaimInstance(folder, &why), SingleInstance::Claim::kRunning);

  SingleInstance instance;
  QString error;
  QVERIFY2(instance.Listen(folder, &error), qPrintable(error));
  struct stat st {};
  QCOMPARE(stat((folder + "/" + SingleInstance::kSocketName).c_str(), &st), 0);
  // None of the group or other permission bits are set on the socket.
  QCOMPARE(st.st_mode & 077, 0u);  // the user's alone

  QSignalSpy opened(&instance, &SingleInstance::OpenRequested);
  bool handed = false;
  // HandOver blocks for up to 5000 ms waiting for an answer. It runs on its own thread so this
  // thread's event loop, run inside qWaitFor, can accept the connection.
  std::thread second([&] {
    handed = SingleInstance::HandOver(folder, "/srv/hearings", {"monday.ksf"}, 5000, &why);
  });
  QVERIFY(QTest::qWaitFor([&] { return opened.count() == 1; }, 10000));
  // The join comes before handed and why are read, since the thread writes them.
  second.join();
  QVERIFY2(handed, why.c_str());
  QCOMPARE(opened[0][0].toStringList(), QStringList{QStringLiteral("monday.ksf")});
  QCOMPARE(opened[0][1].toString(), QStringLiteral("/srv/hearings"));

  // Nobody listening: the second launch gives up in time and says so.
  const std::string empty = dir_.File("nobody");
  QCOMPARE(mkdir(empty.c_str(), 0700), 0);
  // With no socket in the folder, the 200 ms limit runs out and the reason is reported.
  QVERIFY(!SingleInstance::HandOver(empty, "/", {}, 200, &why));
  QVERIFY(why.find("does not answer") != std::string::npos);

  // A folder others can enter is refused.
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir_.Path().string()));
  QVERIFY(!SingleInstance::Folder(&why).empty());  // makes "qebplayer", 0700
  const std::string made = dir_.File("qebplayer");
  // Mode 0755 lets others enter, so Folder refuses the subfolder, returns an empty path and sets
  // why.
  QCOMPARE(chmod(made.c_str(), 0755), 0);
  QVERIFY(SingleInstance::Folder(&why).empty());
  QVERIFY(why.find("not a private folder") != std::string::npos);
}

void ShellTest::MediaControlsSeeTheDocumentAndDriveTheTransport() {
  AppShell shell;
  MprisService mpris(shell.Controller());  // not on a bus: the mapping only
  // With nothing open, the status is Stopped and the track id is kNoTrack.
  QCOMPARE(QString::fromStdString(MprisProperties::PlaybackStatus(mpris.Current())),
           QStringLiteral("Stopped"));
  QCOMPARE(mpris.Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
           QString::fromLatin1(MprisProperties::kNoTrack));

  const std::string path = arearec::Write(dir_.Path().string(), "controls.ksf");
  QVERIFY(shell.Open(path));
  const QVariantMap m = mpris.Metadata();
  QCOMPARE(m.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("controls"));
  QCOMPARE(m.value(QStringLiteral("xesam:url")).toString(),
           QString::fromStdString(MprisProperties::UrlOf(path)));
  // MPRIS gives lengths in microseconds, so 5'000'000 is a 5-second recording. The title is the
  // file name without ".ksf".
  QCOMPARE(m.value(QStringLiteral("mpris:length")).toLongLong(), 5'000'000);
  const QString track = m.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
  QCOMPARE(track, QStringLiteral("/org/falderon/QEBPlayer/Track/1"));

  mpris.Play();
  QVERIFY(shell.Doc().IsPlaying());
  // A second Play while playing leaves the speed at 1.0.
  mpris.Play();  // again: no change of speed
  QCOMPARE(shell.Doc().PlayingSpeed(), 1.0);
  mpris.SetRate(1.5);
  QCOMPARE(shell.Doc().PlayingSpeed(), 1.5);
  QCOMPARE(shell.Window().TxtStatus()->text(), QStringLiteral("Playing x1.5"));
  mpris.SetRate(7.0);
  // A rate above the transport's top is clamped: 7.0 gives 3.0.
  QCOMPARE(shell.Doc().PlayingSpeed(), 3.0);
  mpris.Pause();
  QVERIFY(!shell.Doc().IsPlaying());
  const double paused = shell.Doc().PositionSeconds();
  QCOMPARE(QString::fromStdString(MprisProperties::PlaybackStatus(mpris.Current())),
           paused > 0 ? QStringLiteral("Paused") : QStringLiteral("Stopped"));
  // Places the recording plays (a seek into a jumped area lands after it).
  mpris.SetPosition(track, 4'750'000);
  // Positions are in microseconds: 4'750'000 is 4.75 s.
  QCOMPARE(shell.Doc().PositionSeconds(), 4.75);
  // A track id other than the current one is ignored.
  mpris.SetPosition(QStringLiteral("/org/falderon/QEBPlayer/Track/9"), 1'000'000);  // not ours
  QCOMPARE(shell.Doc().PositionSeconds(), 4.75);
  mpris.Seek(-1'000'000);
  QCOMPARE(shell.Doc().PositionSeconds(), 3.75);
  mpris.Seek(-60'000'000);
  // Seeking is relative and stops at the start: 3.75 s minus 60 s gives 0.
  QCOMPARE(shell.Doc().PositionSeconds(), 0.0);
  mpris.SetVolume(0.25);
  QCOMPARE(shell.Settings().Double("VolTotal"), 0.25);
  // The volume reaches both the setting and the slider, which counts 1000 steps per unit: 0.25
  // gives 250.
  QCOMPARE(shell.Window().SliderVol()->value(), 250);
  mpris.PlayPause();
  QVERIFY(shell.Doc().IsPlaying());
  mpris.SetRate(0.0);  // a pause
  QVERIFY(!shell.Doc().IsPlaying());
  mpris.Stop();
  QCOMPARE(QString::fromStdString(MprisProperties::PlaybackStatus(mpris.Current())),
           QStringLiteral("Stopped"));
  // Stop, unlike a pause, returns the position to 0.
  QCOMPARE(shell.Doc().PositionSeconds(), 0.0);

  // OpenUri: another recording by its file URI.
  const std::string other = arearec::Write(dir_.Path().string(), "other.ksf");
  // UrlOf gives the file's URI, and opening it switches the metadata to the new recording.
  mpris.OpenUri(QString::fromStdString(MprisProperties::UrlOf(other)));
  QCOMPARE(mpris.Metadata().value(QStringLiteral("xesam:title")).toString(),
           QStringLiteral("other"));
  QVERIFY(shell.errors.empty());
  mpris.OpenUri(QStringLiteral("ftp://vex/x.ksf"));
  // A scheme the service does not open is reported as one error instead of opening anything.
  QCOMPARE(shell.errors.size(), std::size_t{1});
}

// QTest::qExec runs each private slot in turn and returns nonzero if any failed.
int RunShellTests(int argc, char** argv) {
  ShellTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "ShellTest.moc"
