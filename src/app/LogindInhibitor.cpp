/*
 * Holds a logind delay inhibitor obtained by an asynchronous Inhibit call. Start subscribes to the
 * two announcements and calls Take. Take sends the request unless one is pending or already held,
 * and OnInhibitAnswer stores the returned descriptor. Holding that descriptor is what keeps the
 * inhibitor; Release and the destructor drop it. The announcement slots only re-emit the signals
 * for the application to act on.
 */
#include "app/LogindInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "WinCommon/RMDMac.h"

LogindInhibitor::LogindInhibitor(QObject* parent) : QObject(parent) {}

LogindInhibitor::~LogindInhibitor() {
  // Dropping the descriptor at destruction lets logind go on even if the application never
  // released it.
  Release();
}

bool LogindInhibitor::Start() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    RMDMac::Instance().Printf(0, "!!!No system bus: saving before sleep is not arranged (%s)",
                              bus.lastError().message().toUtf8().constData());
    return false;
  }
  // Set before subscribing, so Take, now or later, is allowed to ask.
  started_ = true;
  bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
              QString::fromLatin1(kInterface), QStringLiteral("PrepareForSleep"), this,
              SLOT(OnPrepareForSleep(bool)));
  bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
              QString::fromLatin1(kInterface), QStringLiteral("PrepareForShutdown"), this,
              SLOT(OnPrepareForShutdown(bool)));
  Take();
  return true;
}

void LogindInhibitor::Take() {
  // Nothing is asked for before Start succeeded, and only one request runs at a time: a Take while
  // an answer is pending does nothing.
  if (!started_ || asking_ || fd_.isValid()) return;
  asking_ = true;
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("Inhibit"));
  // The arguments are in the order logind's Inhibit takes them: what, who, why, mode.
  call << QString::fromLatin1(kWhat) << QStringLiteral("QEB Player")
       << QStringLiteral("Saving the recording's annotation edits") << QString::fromLatin1(kMode);
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, &LogindInhibitor::OnInhibitAnswer);
}

void LogindInhibitor::OnInhibitAnswer(QDBusPendingCallWatcher* call) {
  // The watcher is freed later by the event loop, not while its finished signal is still being
  // handled.
  call->deleteLater();
  // Cleared before the reply is checked, so a later Take can retry after a failure.
  asking_ = false;
  const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
  if (reply.isError()) {
    RMDMac::Instance().Printf(0, "!!!logind Inhibit failed: %s: %s",
                              reply.error().name().toUtf8().constData(),
                              reply.error().message().toUtf8().constData());
    return;
  }
  fd_ = reply.value();
  RMDMac::Instance().Output(0, "logind delay inhibitor taken");
  emit Taken();
}

void LogindInhibitor::Release() {
  if (!fd_.isValid()) return;
  // The last copy of the descriptor closes it: logind goes on.
  fd_ = QDBusUnixFileDescriptor();
  RMDMac::Instance().Output(0, "logind delay inhibitor released");
}

void LogindInhibitor::OnPrepareForSleep(bool start) {
  emit PrepareForSleep(start);
}

void LogindInhibitor::OnPrepareForShutdown(bool start) {
  emit PrepareForShutdown(start);
}
