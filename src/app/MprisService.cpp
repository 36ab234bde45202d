/*
 * Publishes the player on the session bus for media controls. Register exports both adaptors at
 * the object path and claims a bus name. Current takes a snapshot of the document and settings,
 * and Refresh compares it with the last one to send PropertiesChanged and Seeked. Refresh runs on
 * the controller's state and file signals and after every bus action. Each incoming action runs
 * through Act, which logs it via ActionLog and then refreshes, so the announced state follows the
 * change at once.
 */
#include "app/MprisService.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <algorithm>

#include "WinCommon/RMDMac.h"
#include "app/ActionLog.h"
#include "app/MprisPlayerAdaptor.h"
#include "app/MprisRootAdaptor.h"
#include "app/QAVDocumentController.h"
#include "app/QMTWindowController.h"
#include "document/Document.h"
#include "document/Sett.h"
#include "document/Transport.h"

MprisService::MprisService(QAVDocumentController& controller, QObject* parent)
    : QObject(parent), controller_(controller) {
  // Both adaptors are children of this object, so ExportAdaptors in Register finds them and they
  // are deleted along with it.
  new MprisRootAdaptor(this);
  player_ = new MprisPlayerAdaptor(this);
  connect(&controller_, &QAVDocumentController::StateChanged, this, &MprisService::Refresh);
  connect(&controller_, &QAVDocumentController::FileChanged, this, &MprisService::Refresh);
  // The first snapshot and the timer start here, so the first Refresh compares against the state
  // at construction.
  last_ = Current();
  sinceLast_.start();
}

MprisService::~MprisService() {
  // Nothing to undo when Register failed or was never called.
  if (!registered_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(busName_);
  bus.unregisterObject(QString::fromLatin1(kObjectPath));
}

bool MprisService::Register() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    RMDMac::Instance().Printf(0, "!!!No session bus: no media controls (%s)",
                              bus.lastError().message().toUtf8().constData());
    return false;
  }
  if (!bus.registerObject(QString::fromLatin1(kObjectPath), this,
                          QDBusConnection::ExportAdaptors)) {
    RMDMac::Instance().Output(0, "!!!Media controls: the object cannot be registered");
    return false;
  }
  busName_ = QString::fromLatin1(kServiceName);
  // When the name is taken, a second try appends the process id: for pid 1234 the name ends in
  // .instance1234.
  if (!bus.registerService(busName_)) {
    // Another player of this name on the bus (another session's instance).
    busName_ = QStringLiteral("%1.instance%2").arg(QString::fromLatin1(kServiceName)).arg(getpid());
    if (!bus.registerService(busName_)) {
      RMDMac::Instance().Printf(0, "!!!Media controls: no bus name (%s)",
                                bus.lastError().message().toUtf8().constData());
      // The object is unregistered again, so a failed Register leaves nothing on the bus.
      bus.unregisterObject(QString::fromLatin1(kObjectPath));
      return false;
    }
  }
  registered_ = true;
  RMDMac::Instance().Printf(0, "Media controls on the session bus as %s",
                            busName_.toUtf8().constData());
  return true;
}

MprisProperties::Snapshot MprisService::Current() const {
  Document& d = controller_.Shell();
  MprisProperties::Snapshot s;
  s.open = d.IsFileOpened();
  s.playing = d.IsPlaying();
  s.position = d.PositionSeconds();
  s.duration = d.Duration();
  s.speed = d.PlayingSpeed();
  // The stored total volume is clamped to 0..1 for the bus.
  s.volume = std::clamp(controller_.Settings().Double("VolTotal"), 0.0, 1.0);
  if (s.open) {
    s.title = d.DisplayName();
    s.url = MprisProperties::UrlOf(d.IsRemote() ? d.Url() : d.FileName());
    // The track id follows the controller's open count, so each opening yields a new id.
    s.trackId = MprisProperties::TrackId(controller_.OpenCount());
  } else {
    // With no file open there is only the no-track id: no title, no url.
    s.trackId = MprisProperties::kNoTrack;
  }
  // Both playing and seeking need an open file, and nothing more.
  s.canPlay = s.canSeek = s.open;
  return s;
}

QVariantMap MprisService::Metadata() const {
  const MprisProperties::Snapshot s = Current();
  QVariantMap m;
  m.insert(QStringLiteral("mpris:trackid"),
           QVariant::fromValue(QDBusObjectPath(QString::fromStdString(s.trackId))));
  // Without a file the metadata hold only the track id.
  if (!s.open) return m;
  m.insert(QStringLiteral("mpris:length"),
           QVariant::fromValue(static_cast<qlonglong>(MprisProperties::Microseconds(s.duration))));
  m.insert(QStringLiteral("xesam:title"), QString::fromStdString(s.title));
  m.insert(QStringLiteral("xesam:url"), QString::fromStdString(s.url));
  return m;
}

void MprisService::Refresh() {
  const MprisProperties::Snapshot now = Current();
  // Seconds since the previous Refresh; reading it restarts the timer, and Jumped takes it
  // together with both snapshots.
  const double elapsed = static_cast<double>(sinceLast_.restart()) / 1000.0;
  const std::vector<std::string> names = MprisProperties::Changed(last_, now);
  const bool jumped = MprisProperties::Jumped(last_, now, elapsed);
  // Updated before the registered check, so changes made while off the bus are never announced
  // later.
  last_ = now;
  if (!registered_) return;
  if (!names.empty()) {
    QVariantMap changed;
    for (const std::string& name : names) {
      const QString key = QString::fromStdString(name);
      if (name == "PlaybackStatus") {
        changed.insert(key, QString::fromStdString(MprisProperties::PlaybackStatus(now)));
      } else if (name == "Rate") {
        changed.insert(key, MprisProperties::Rate(now.speed));
      } else if (name == "Volume") {
        changed.insert(key, now.volume);
      } else if (name == "Metadata") {
        changed.insert(key, Metadata());
      } else if (name == "CanSeek") {
        changed.insert(key, now.canSeek);
      } else {
        changed.insert(key, now.canPlay);  // CanPlay, CanPause
      }
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // The PropertiesChanged arguments are the interface, the changed values and an empty list of
    // invalidated names.
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
  }
  // Seeked is sent after PropertiesChanged and carries the new position in microseconds.
  if (jumped) emit player_->Seeked(MprisProperties::Microseconds(now.position));
}

bool MprisService::Act(const char* action, const std::function<bool()>& run) {
  // The log names the source as D-Bus. Refresh runs whether or not the action did anything.
  const bool done = ActionLog::Perform(action, this, QStringLiteral("D-Bus"), run);
  Refresh();
  return done;
}

void MprisService::Play() {
  Act("mprisPlay:", [this] {
    if (!controller_.Shell().IsFileOpened()) return false;
    // Play on a playing transport would change the speed.
    if (!controller_.Shell().IsPlaying()) controller_.ShellTransport().Play();
    return true;
  });
}

void MprisService::Pause() {
  Act("mprisPause:", [this] {
    // Pause always counts as done, even when nothing was playing.
    if (controller_.Shell().IsPlaying()) controller_.ShellTransport().Stop();
    return true;
  });
}

void MprisService::PlayPause() {
  Act("mprisPlayPause:", [this] {
    if (!controller_.Shell().IsFileOpened()) return false;
    if (controller_.Shell().IsPlaying()) {
      controller_.ShellTransport().Stop();
    } else {
      controller_.ShellTransport().Play();
    }
    return true;
  });
}

void MprisService::Stop() {
  Act("mprisStop:", [this] {
    if (!controller_.Shell().IsFileOpened()) return false;
    controller_.ShellTransport().Stop();
    // Stop also returns to the start.
    controller_.ShellTransport().Home();
    return true;
  });
}

void MprisService::Seek(qlonglong offsetUs) {
  Act("mprisSeek:", [this, offsetUs] {
    const MprisProperties::Snapshot s = Current();
    if (!s.open) return false;
    // The target is computed from the current position, the offset in microseconds and the
    // duration.
    controller_.ShellTransport().SeekTo(
        MprisProperties::SeekTarget(s.position, offsetUs, s.duration));
    return true;
  });
}

void MprisService::SetPosition(const QString& trackId, qlonglong positionUs) {
  Act("mprisSetPosition:", [this, trackId, positionUs] {
    // A request that SetPositionAccepted rejects for the current snapshot does nothing and is
    // logged as not done.
    if (!MprisProperties::SetPositionAccepted(Current(), trackId.toStdString(), positionUs)) {
      return false;
    }
    // Worked example: 2500000 microseconds seeks to 2.5 seconds.
    controller_.ShellTransport().SeekTo(static_cast<double>(positionUs) / 1e6);
    return true;
  });
}

void MprisService::OpenUri(const QString& uri) {
  // Handed to the controller as an open request with the root folder as working folder; the result
  // is the controller's answer.
  Act("mprisOpenUri:", [this, uri] { return controller_.OpenRequested(uri, QStringLiteral("/")); });
}

void MprisService::SetRate(double rate) {
  const std::optional<double> speed = MprisProperties::SpeedForRate(rate);
  if (!speed) {
    // A rate of 0 asks for a pause; other rates that are no speed are ignored.
    if (rate == 0.0) Pause();
    return;
  }
  Act("mprisSetRate:", [this, speed] {
    controller_.ShellTransport().SetSpeed(*speed);
    return true;
  });
}

void MprisService::SetVolume(double volume) {
  Act("mprisSetVolume:", [this, volume] {
    controller_.ShellTransport().SetVolume(volume);
    // The window, when there is one, refreshes its controls after the volume change.
    if (QMTWindowController* w = controller_.Window()) w->UpdateUIState();
    return true;
  });
}

void MprisService::Raise() {
  Act("mprisRaise:", [this] {
    QMTWindowController* w = controller_.Window();
    if (w == nullptr) return false;
    w->show();
    w->raise();
    w->activateWindow();
    return true;
  });
}

void MprisService::Quit() {
  Act("mprisQuit:", [this] {
    QMTWindowController* w = controller_.Window();
    // Done only when a window exists and it accepts the close.
    return w != nullptr && w->close();
  });
}
