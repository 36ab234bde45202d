/*
 * Declares the Player adaptor. Each Q_PROPERTY becomes a D-Bus property of the interface named in
 * Q_CLASSINFO and is read through the getters below, and the public slots become bus methods. The
 * adaptor is created as a child of MprisService, and Register exports it with ExportAdaptors at
 * the service's object path.
 */
#pragma once
// The org.mpris.MediaPlayer2.Player interface of the media-controls
// object: transport methods, the Seeked signal and the player's
// properties (Rate and Volume writable). Everything is forwarded to
// MprisService, which maps it onto the transport.
//
// Threads: the main thread.

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QVariantMap>

class MprisService;

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(double MinimumRate READ MinimumRate)
  Q_PROPERTY(double MaximumRate READ MaximumRate)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPause)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)

 public:
  explicit MprisPlayerAdaptor(MprisService* service);

  QString PlaybackStatus() const;
  double Rate() const;
  void SetRate(double rate);
  QVariantMap Metadata() const;
  double Volume() const;
  void SetVolume(double volume);
  qlonglong Position() const;
  double MinimumRate() const;
  double MaximumRate() const;
  // There is no playlist: going to another track is never possible, and Next and Previous below
  // accept the call and do nothing.
  bool CanGoNext() const { return false; }
  bool CanGoPrevious() const { return false; }
  bool CanPlay() const;
  bool CanPause() const;
  bool CanSeek() const;
  // Always true: clients may always send control calls.
  bool CanControl() const { return true; }

 public slots:
  void Next() {}
  void Previous() {}
  void Play();
  void Pause();
  void PlayPause();
  void Stop();
  void Seek(qlonglong offset);
  void SetPosition(const QDBusObjectPath& trackId, qlonglong position);
  void OpenUri(const QString& uri);

 signals:
  // Emitted by MprisService when the position jumps, carrying the new position in microseconds.
  void Seeked(qlonglong position);

 private:
  // The service is also the adaptor's Qt parent, so it lives at least as long as the adaptor.
  MprisService* service_;
};
