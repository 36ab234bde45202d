#include "app/ActionLog.h"

#include <QMetaObject>
#include <QObject>

#include "WinCommon/RMDMac.h"

namespace {

bool Run(const QString& text, const std::function<bool()>& run) {
  RMDMac& log = RMDMac::Instance();
  const QByteArray line = text.toUtf8();
  log.Printf(0, "%s begin", line.constData());
  const bool done = run();
  log.Printf(0, "%s end(%s)", line.constData(), done ? "YES" : "NO");
  return done;
}

}  // namespace

QString ActionLog::Describe(const QObject* object) {
  if (object == nullptr) return QStringLiteral("(null)");
  const QString cls = QString::fromLatin1(object->metaObject()->className());
  return object->objectName().isEmpty() ? cls : cls + QStringLiteral(": ") + object->objectName();
}

QString ActionLog::Text(const char* action, const QObject* target, const QObject* sender) {
  return QStringLiteral("Act: %1 [%2, %3]")
      .arg(QString::fromLatin1(action), Describe(target), Describe(sender));
}

bool ActionLog::Perform(const char* action, const QObject* target, const QObject* sender,
                        const std::function<bool()>& run) {
  return Run(Text(action, target, sender), run);
}

bool ActionLog::Perform(const char* action, const QObject* target, const QString& sender,
                        const std::function<bool()>& run) {
  return Run(
      QStringLiteral("Act: %1 [%2, %3]").arg(QString::fromLatin1(action), Describe(target), sender),
      run);
}
