#pragma once
// Global hot keys through the desktop portal's global shortcuts
// (org.freedesktop.portal.GlobalShortcuts on the session bus), the way a
// Wayland desktop offers them: the program names its shortcuts, each with
// a description and the keys it would like, and the desktop binds them,
// asking the user where it wishes; the keys the user chooses there win,
// remembered by the desktop under each shortcut's lasting name.
//
// The portal binds a session's shortcuts all at once, so a change of the
// registered set (Register, Unregister) is bound again, as a new session,
// once the event loop turns: the 19 registrations of the settings make one
// binding, and a trial registration taken back at once makes none. The
// portal's requests answer later; what the desktop bound or refused is
// logged.
//
// Threads: the main thread; events arrive through its event loop.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/GlobalHotKeys.h"

class CReleaseModeDebug;

class GlobalHotKeysPortal : public QObject, public GlobalHotKeys {
  Q_OBJECT

 public:
  // The portal on bus, or null with the reason when the desktop does not
  // offer global shortcuts. appId is the desktop entry's name, under which
  // a desktop remembers the shortcuts of a program it did not start.
  static std::unique_ptr<GlobalHotKeysPortal> Open(const QDBusConnection& bus, const QString& appId,
                                                   CReleaseModeDebug* log, std::string* why);
  ~GlobalHotKeysPortal() override;

  const char* Name() const override { return "desktop portal (global shortcuts)"; }
  int EventFd() const override { return -1; }
  void Dispatch() override {}

  // What the desktop answered for each bound shortcut, by lasting name:
  // the keys it triggers on as the desktop describes them.
  const std::map<QString, QString>& BoundTriggers() const { return bound_; }

 protected:
  int DoGrab(Grab& grab) override;
  int DoUngrab(const Grab& grab) override;

 private slots:
  void OnSessionCreated(uint response, const QVariantMap& results);
  void OnBound(uint response, const QVariantMap& results);
  void OnActivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                   const QVariantMap& options);
  void OnDeactivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                     const QVariantMap& options);

 private:
  GlobalHotKeysPortal(const QDBusConnection& bus, CReleaseModeDebug* log);

  // The portal's name of a registered combination.
  static QString ShortcutId(std::uint32_t id, const Grab& grab);
  // The registered set as text, to tell whether binding it again would
  // change anything.
  QString SetText() const;

  void ScheduleBind();
  void Bind();
  void CloseSession();
  // Starts a request of method with args (the last one the options, to
  // which the handle token is added), its Response delivered to slot.
  bool Request(const char* method, QList<QVariant> args, const char* slot);
  void EndRequest();
  void DeliverShortcut(const QDBusObjectPath& session, const QString& shortcut, bool pressed);
  void Log(const QString& line) const;

  QDBusConnection bus_;
  CReleaseModeDebug* log_;
  bool scheduled_ = false;
  bool rebindAfterRequest_ = false;
  // The request in flight ("": none) and its slot.
  QString requestPath_;
  const char* requestSlot_ = nullptr;
  QString session_;
  // The set the session bound (Description()), and the desktop's answer.
  QString boundSet_;
  std::map<QString, QString> bound_;
  unsigned tokens_ = 0;
};
