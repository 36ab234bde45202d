/*
 * Implements each property getter and slot of the Player interface by asking MprisService. The
 * getters read a fresh snapshot from Current on every call. Property writes and transport slots go
 * to the service's matching method.
 */
#include "app/MprisPlayerAdaptor.h"

#include "app/MprisService.h"

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {
  // Properties are announced by the service itself.
  setAutoRelaySignals(false);
}

QString MprisPlayerAdaptor::PlaybackStatus() const {
  return QString::fromStdString(MprisProperties::PlaybackStatus(service_->Current()));
}

double MprisPlayerAdaptor::Rate() const {
  // The rate is derived from the transport speed by MprisProperties; it is not stored.
  return MprisProperties::Rate(service_->Current().speed);
}

void MprisPlayerAdaptor::SetRate(double rate) {
  service_->SetRate(rate);
}

QVariantMap MprisPlayerAdaptor::Metadata() const {
  return service_->Metadata();
}

double MprisPlayerAdaptor::Volume() const {
  return service_->Current().volume;
}

void MprisPlayerAdaptor::SetVolume(double volume) {
  service_->SetVolume(volume);
}

qlonglong MprisPlayerAdaptor::Position() const {
  // The position in microseconds, the unit the bus uses for positions.
  return MprisProperties::Microseconds(service_->Current().position);
}

double MprisPlayerAdaptor::MinimumRate() const {
  return MprisProperties::kMinimumRate;
}

double MprisPlayerAdaptor::MaximumRate() const {
  return MprisProperties::kMaximumRate;
}

bool MprisPlayerAdaptor::CanPlay() const {
  return service_->Current().canPlay;
}

bool MprisPlayerAdaptor::CanPause() const {
  // Pausing is allowed exactly when playing is, so both follow canPlay, which is whether a file is
  // open.
  return service_->Current().canPlay;
}

bool MprisPlayerAdaptor::CanSeek() const {
  return service_->Current().canSeek;
}

void MprisPlayerAdaptor::Play() {
  service_->Play();
}

void MprisPlayerAdaptor::Pause() {
  service_->Pause();
}

void MprisPlayerAdaptor::PlayPause() {
  service_->PlayPause();
}

void MprisPlayerAdaptor::Stop() {
  service_->Stop();
}

void MprisPlayerAdaptor::Seek(qlonglong offset) {
  service_->Seek(offset);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
  // Only the path string of the track id is passed on; the service checks it against the current
  // track.
  service_->SetPosition(trackId.path(), position);
}

void MprisPlayerAdaptor::OpenUri(const QString& uri) {
  service_->OpenUri(uri);
}
