// fake-portal: a stand-in for a Wayland desktop's portal of global
// shortcuts on the session bus of DBUS_SESSION_BUS_ADDRESS. It takes the
// name org.freedesktop.portal.Desktop and offers the program registry and
// org.freedesktop.portal.GlobalShortcuts (sessions, binding, the requests'
// answers), binding each shortcut to the keys the program would like, as a
// desktop does when the user accepts. Lines on standard input are the
// user's keys:
//   press TRIGGER        (e.g. "press SHIFT+CTRL+Return")
// What happens is printed, one line each:
//   ready
//   registered APP_ID
//   session PATH
//   bind ID TRIGGER DESCRIPTION     (one a shortcut, then)
//   bound COUNT
//   pressed ID | unbound TRIGGER
//   closed PATH
// With --decline every binding is answered as declined by the user.
// Ends when standard input closes.

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <map>

// One entry of the shortcut list that BindShortcuts receives: the shortcut's id and a map of its
// properties. The two operators below marshal it as a D-Bus structure of a string and a
// string-to-variant map.
struct Shortcut {
  QString id;
  QVariantMap properties;
};
using Shortcuts = QList<Shortcut>;
// Registering the type with Qt's meta-type system lets qDBusRegisterMetaType<Shortcut>() in main
// compile, and lets QVariant::fromValue wrap a list of them for the reply.
Q_DECLARE_METATYPE(Shortcut)

QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& s) {
  // The structure markers make each entry one D-Bus struct. Both operators must keep the fields in
  // the same order, id then properties, or calls fail to unmarshal.
  out.beginStructure();
  out << s.id << s.properties;
  out.endStructure();
  return out;
}

// This is the reading side, used when a BindShortcuts call's list arrives. It reads the fields in
// the order operator<< writes them.
const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& s) {
  in.beginStructure();
  in >> s.id >> s.properties;
  in.endStructure();
  return in;
}

namespace {

// The portal object and its adaptors are registered at this path. It is also the sender path of
// Activated and Deactivated, and the prefix of every session and request path built below.
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// Set once in main from the command line and read only by BindShortcuts.
bool gDecline = false;

// The flush makes each line reach a test reading through a pipe as soon as it happens, not when
// the buffer fills.
void Say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

// The path element a portal makes of a caller's unique name.
QString SenderElement(const QString& sender) {
  // For example, the unique name ":1.42" becomes "1_42": mid(1) drops the leading colon and each
  // dot becomes an underscore.
  return sender.mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
}

}  // namespace

// One open session; Close ends it.
class Session : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

 public:
  // The path and owner are fixed at creation. The owner is the caller's unique name, which
  // BindShortcuts compares against the name of whoever tries to bind.
  Session(QString path, QString owner) : path_(std::move(path)), owner_(std::move(owner)) {}
  const QString& Path() const { return path_; }
  const QString& Owner() const { return owner_; }
  // Filled only by an accepted BindShortcuts, with the shortcuts as the caller sent them. Press
  // matches keys against their preferred_trigger.
  Shortcuts shortcuts;

 signals:
  // Portal::CloseSession is connected to this signal. The session does not unregister or delete
  // itself.
  void CloseRequested(Session* self);

 public slots:
  // Close is exported through ExportAllSlots on the session's own path. The Portal handles it and
  // defers the deletion, so this object is still alive while the call returns.
  void Close() { emit CloseRequested(this); }

 private:
  QString path_;
  QString owner_;
};

// The object on the portal's path. Calls to its interfaces (adaptors) carry
// their message here: QtDBus gives an adaptor's call context to its parent.
class Portal : public QObject, protected QDBusContext {
  Q_OBJECT

 public:
  // Keeps its own handle to the connection for registering sessions and sending signals outside of
  // any call.
  explicit Portal(QDBusConnection bus) : bus_(std::move(bus)) {}
  // message() is valid only while a D-Bus call is being served. The adaptors call this from within
  // their slots, so the result is the current caller's unique name.
  QString Caller() const { return message().service(); }

  // The session path is built from the caller and the session_handle_token option. For example,
  // sender ":1.7" with token "s1" gives /org/freedesktop/portal/desktop/session/1_7/s1. The answer
  // is response 0 with session_handle set to that path.
  QDBusObjectPath CreateSession(const QString& sender, const QVariantMap& options) {
    const QString path = QStringLiteral("%1/session/%2/%3")
                             .arg(kPath, SenderElement(sender),
                                  options.value(QStringLiteral("session_handle_token")).toString());
    auto* session = new Session(path, sender);
    session->setParent(this);
    bus_.registerObject(path, session, QDBusConnection::ExportAllSlots);
    connect(session, &Session::CloseRequested, this, &Portal::CloseSession);
    sessions_[path] = session;
    Say(QStringLiteral("session ") + path);
    QVariantMap results;
    results.insert(QStringLiteral("session_handle"), path);
    return Answer(sender, options, 0, results);
  }

  QDBusObjectPath BindShortcuts(const QString& sender, const QDBusObjectPath& sessionPath,
                                const Shortcuts& shortcuts, const QVariantMap& options) {
    // An unknown session path, or a session owned by another caller, gets response 2 with no
    // results. In that case nothing is printed and nothing is bound.
    const auto it = sessions_.find(sessionPath.path());
    if (it == sessions_.end() || it->second->Owner() != sender) {
      return Answer(sender, options, 2, {});
    }
    // The reply lists each shortcut with its description kept and trigger_description set to the
    // trigger it asked for. This is binding exactly what was requested.
    Shortcuts answered;
    for (const Shortcut& s : shortcuts) {
      const QString trigger = s.properties.value(QStringLiteral("preferred_trigger")).toString();
      Say(QStringLiteral("bind %1 %2 %3")
              .arg(s.id, trigger, s.properties.value(QStringLiteral("description")).toString()));
      Shortcut bound{s.id, {}};
      bound.properties.insert(QStringLiteral("description"),
                              s.properties.value(QStringLiteral("description")));
      bound.properties.insert(QStringLiteral("trigger_description"), trigger);
      answered.push_back(bound);
    }
    // With --decline the bind lines are still printed, but the answer is response 1. The session
    // keeps its earlier shortcuts, and no "bound" line is printed.
    if (gDecline) return Answer(sender, options, 1, {});
    // The request's own list is stored, not the answered one, because Press matches on
    // preferred_trigger and the answered entries do not carry it.
    it->second->shortcuts = shortcuts;
    Say(QStringLiteral("bound %1").arg(shortcuts.size()));
    QVariantMap results;
    results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(answered));
    return Answer(sender, options, 0, results);
  }

  // Sessions are walked in path order, as std::map keeps them. The first shortcut whose preferred
  // trigger equals the text byte for byte gets Activated and then Deactivated, a press and
  // release, each with timestamp 1000. Any later matches are ignored because of the return.
  void Press(const QString& trigger) {
    for (const auto& [path, session] : sessions_) {
      for (const Shortcut& s : session->shortcuts) {
        if (s.properties.value(QStringLiteral("preferred_trigger")).toString() != trigger) continue;
        Say(QStringLiteral("pressed ") + s.id);
        for (const char* member : {"Activated", "Deactivated"}) {
          // A targeted signal goes only to the session's owner. It is sent from kPath on the
          // GlobalShortcuts interface, as ShortcutsAdaptor declares it.
          QDBusMessage signal = QDBusMessage::createTargetedSignal(
              session->Owner(), kPath, kInterface, QString::fromLatin1(member));
          signal << QVariant::fromValue(QDBusObjectPath(path)) << s.id
                 << QVariant::fromValue(qulonglong{1000}) << QVariantMap();
          bus_.send(signal);
        }
        return;
      }
    }
    Say(QStringLiteral("unbound ") + trigger);
  }

 private slots:
  // The object is unregistered before it leaves the map, so no call reaches a session the portal
  // no longer tracks. deleteLater is used because this runs inside the session's own Close.
  void CloseSession(Session* session) {
    Say(QStringLiteral("closed ") + session->Path());
    bus_.unregisterObject(session->Path());
    sessions_.erase(session->Path());
    session->deleteLater();
  }

 private:
  // The request's handle; its Response follows the method's reply.
  QDBusObjectPath Answer(const QString& sender, const QVariantMap& options, uint response,
                         const QVariantMap& results) {
    // The request path uses the handle_token option. For example, sender ":1.7" with token "t1"
    // gives .../request/1_7/t1. The caller has to listen for Response on that path.
    const QString path = QStringLiteral("%1/request/%2/%3")
                             .arg(kPath, SenderElement(sender),
                                  options.value(QStringLiteral("handle_token")).toString());
    // A zero-time timer runs only after this method has returned and QtDBus has sent the reply, so
    // the caller holds the handle before Response arrives. Everything is captured by value because
    // the lambda outlives the call.
    QTimer::singleShot(0, this, [this, sender, path, response, results] {
      QDBusMessage signal = QDBusMessage::createTargetedSignal(
          sender, path, QStringLiteral("org.freedesktop.portal.Request"),
          QStringLiteral("Response"));
      signal << response << results;
      bus_.send(signal);
    });
    return QDBusObjectPath(path);
  }

  QDBusConnection bus_;
  // Keyed by object path. The sessions are children of the Portal, and CloseSession removes them
  // from the map.
  std::map<QString, Session*> sessions_;
};

// Exposes GlobalShortcuts on the portal's path. Each slot adds the caller's unique name and
// forwards to the Portal.
class ShortcutsAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
  Q_PROPERTY(uint version READ version)

 public:
  ShortcutsAdaptor(Portal* portal) : QDBusAbstractAdaptor(portal), portal_(portal) {}
  // Read as the interface's version property.
  uint version() const { return 1; }

 public slots:
  QDBusObjectPath CreateSession(const QVariantMap& options) {
    return portal_->CreateSession(portal_->Caller(), options);
  }
  // (The list's full name: the bus's type table does not know the alias.)
  QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const QList<Shortcut>& shortcuts,
                                const QString& parentWindow, const QVariantMap& options) {
    Q_UNUSED(parentWindow);
    return portal_->BindShortcuts(portal_->Caller(), session, shortcuts, options);
  }

 signals:
  // Declared so that introspection shows these signals. Press builds and sends them as targeted
  // messages instead of emitting them.
  void Activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                 const QVariantMap& options);
  void Deactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);

 private:
  Portal* portal_;
};

// Accepts an application's registration and only prints its id.
class RegistryAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.host.portal.Registry")

 public:
  explicit RegistryAdaptor(Portal* portal) : QDBusAbstractAdaptor(portal) {}

 public slots:
  void Register(const QString& appId, const QVariantMap& options) {
    Q_UNUSED(options);
    Say(QStringLiteral("registered ") + appId);
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The flag counts anywhere among the arguments.
  gDecline = app.arguments().contains(QStringLiteral("--decline"));
  // Both types must be registered before any call is marshalled. The list type is the argument of
  // BindShortcuts and the content of the reply's shortcuts variant.
  qDBusRegisterMetaType<Shortcut>();
  qDBusRegisterMetaType<Shortcuts>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "fake-portal: no session bus: %s\n",
                 bus.lastError().message().toUtf8().constData());
    return 1;
  }
  Portal portal(bus);
  // The adaptors are children of the portal and die with it. ExportAdaptors exports only them, not
  // the Portal's own public methods.
  new ShortcutsAdaptor(&portal);
  new RegistryAdaptor(&portal);
  // The object is registered before the name is taken, so the first call to the name already finds
  // it.
  if (!bus.registerObject(kPath, &portal, QDBusConnection::ExportAdaptors) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "fake-portal: cannot take the name\n");
    return 1;
  }
  // Standard input is read in chunks as they come. pending holds any line not yet ended.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QString pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[512];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input or a read error ends the program.
    if (n <= 0) {
      QCoreApplication::quit();
      return;
    }
    pending += QString::fromUtf8(buffer, static_cast<int>(n));
    qsizetype end = 0;
    // Each complete line is taken off the front. For example, "press A\npre" handles "press A" and
    // keeps "pre" for the next read.
    while ((end = pending.indexOf(QLatin1Char('\n'))) >= 0) {
      const QString line = pending.left(end).trimmed();
      pending.remove(0, end + 1);
      // Any other line is ignored. mid(6) drops the six characters of "press ".
      if (line.startsWith(QLatin1String("press "))) portal.Press(line.mid(6));
    }
  });
  Say(QStringLiteral("ready"));
  return QCoreApplication::exec();
}

#include "FakePortal.moc"
