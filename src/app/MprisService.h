#pragma once
// The player on the desktop's media controls: MPRIS 2 on the session bus
// as org.mpris.MediaPlayer2.qebplayer (or, when that name is taken,
// org.mpris.MediaPlayer2.qebplayer.instance<PID>), object
// /org/mpris/MediaPlayer2, with the MediaPlayer2 and MediaPlayer2.Player
// interfaces (MprisRootAdaptor, MprisPlayerAdaptor). Media keys and
// desktop widgets drive the one Transport of the shell document, as the
// window does; what they see is MprisProperties' mapping of the document
// (status, position in microseconds, the speed as the rate, metadata).
// Changes are announced with PropertiesChanged, seeks and jumps over
// areas with Seeked.
//
// Threads: the main thread (the bus delivers calls through the event
// loop).

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

#include "document/ui/MprisProperties.h"

class QAVDocumentController;
class MprisPlayerAdaptor;

class MprisService : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.qebplayer";
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
  static constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

  explicit MprisService(QAVDocumentController& controller, QObject* parent = nullptr);
  ~MprisService() override;

  // Registers the object and the name on the session bus; false (logged)
  // without a session bus.
  bool Register();
  const QString& BusName() const { return busName_; }

  // What the controls see now.
  MprisProperties::Snapshot Current() const;
  QVariantMap Metadata() const;
  // Announces what changed since the last look (called after every
  // transport change and every 0.1 s).
  void Refresh();

  // --- The controls' requests (each logged as an action) ---------------
  void Play();
  void Pause();
  void PlayPause();
  void Stop();
  void Seek(qlonglong offsetUs);
  void SetPosition(const QString& trackId, qlonglong positionUs);
  void OpenUri(const QString& uri);
  void SetRate(double rate);
  void SetVolume(double volume);
  void Raise();
  void Quit();

 private:
  bool Act(const char* action, const std::function<bool()>& run);

  QAVDocumentController& controller_;
  MprisPlayerAdaptor* player_ = nullptr;
  QString busName_;
  bool registered_ = false;
  MprisProperties::Snapshot last_;
  QElapsedTimer sinceLast_;
};
