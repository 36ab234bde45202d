/*
 * Binds the registered hot keys through the desktop portal's global shortcuts over D-Bus. Open
 * checks that the portal answers and creates the object, which listens for Activated and
 * Deactivated for as long as it lives. Each grab or ungrab only schedules Bind for the next
 * event-loop turn. Bind then opens a new session and sends the whole set with BindShortcuts. Only
 * one portal request is in flight at a time (requestPath_); a change that arrives meanwhile is
 * bound again once EndRequest runs. Activations are mapped back to grab ids by shortcut name and
 * passed on through Deliver.
 */
#include "app/GlobalHotKeysPortal.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QTimer>
#include <algorithm>

#include "WinCommon/CReleaseModeDebug.h"
#include "document/HotKeyDefaults.h"
#include "document/ui/HotKeyCodes.h"

// One shortcut as the portal sends and answers it: (sa{sv}).
struct PortalShortcut {
  // The shortcut's lasting name: ShortcutId of the grab.
  QString id;
  // Sent with description and preferred_trigger, and answered with trigger_description.
  QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;
// Lets QVariant and qdbus_cast carry the struct; the D-Bus marshalling itself is registered in
// Open.
Q_DECLARE_METATYPE(PortalShortcut)

QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& s) {
  // Marshals the shortcut as the D-Bus struct (sa{sv}), with operator>> reading it back in the
  // same order.
  out.beginStructure();
  out << s.id << s.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& s) {
  in.beginStructure();
  in >> s.id >> s.properties;
  in.endStructure();
  return in;
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
// Answers of the portal's requests.
constexpr uint kResponseSuccess = 0;
// Any other non-zero answer means the desktop ended the request some other way.
constexpr uint kResponseCancelled = 1;
// Blocking calls are made once, when the back-end is opened; the first
// one may start the portal's service.
constexpr int kOpenTimeoutMs = 2000;

// Uses the display name from the hot-key defaults whose keyId matches, or else the name itself, so
// an unknown "Foo" is described as "Foo".
QString DisplayName(const std::string& name) {
  for (const HotKeyDefault& d : HotKeyDefaults::Table()) {
    if (name == d.keyId) return QString::fromLatin1(d.displayName);
  }
  return QString::fromStdString(name);
}

// A portal's string or object path.
QString PathText(const QVariant& v) {
  // The session handle may come back either as an object path or as a plain string.
  if (v.metaType() == QMetaType::fromType<QDBusObjectPath>())
    return v.value<QDBusObjectPath>().path();
  return v.toString();
}

}  // namespace

std::unique_ptr<GlobalHotKeysPortal> GlobalHotKeysPortal::Open(const QDBusConnection& bus,
                                                               const QString& appId,
                                                               CReleaseModeDebug* log,
                                                               std::string* why) {
  auto fail = [why](const QString& reason) {
    if (why != nullptr) *why = reason.toStdString();
    return nullptr;
  };
  if (!bus.isConnected()) return fail(QStringLiteral("no session bus"));
  // These registrations must come before any call that marshals shortcuts: BindShortcuts sends
  // them, and OnBound casts them back.
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<PortalShortcuts>();

  // A program the desktop did not start names itself first, so that the
  // desktop keeps its shortcuts under its name. Portals older than this
  // call identify the program their own way.
  QDBusMessage registry = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.host.portal.Registry"),
      QStringLiteral("Register"));
  // Register takes the app id and an empty options map.
  registry << appId << QVariantMap();
  const QDBusMessage registered = bus.call(registry, QDBus::Block, kOpenTimeoutMs);
  // Errors other than the ones below, such as a portal without the registry, fall through to the
  // version check.
  if (registered.type() == QDBusMessage::ErrorMessage) {
    const QString error = registered.errorName();
    // Nothing answers, or the bus could not start it.
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        error == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        error.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
      return fail(QStringLiteral("no desktop portal answers on the session bus (%1)").arg(error));
  }

  QDBusMessage get = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  // Reading the interface's version property fails if the portal lacks GlobalShortcuts, which is
  // how its absence is detected.
  get << kInterface << QStringLiteral("version");
  const QDBusMessage version = bus.call(get, QDBus::Block, kOpenTimeoutMs);
  if (version.type() == QDBusMessage::ErrorMessage)
    return fail(
        QStringLiteral("the desktop offers no global shortcuts (%1)").arg(version.errorName()));

  auto portal = std::unique_ptr<GlobalHotKeysPortal>(new GlobalHotKeysPortal(bus, log));
  // The reply holds the property wrapped in a QDBusVariant; if it is missing, 0 is logged.
  portal->Log(QStringLiteral("Global shortcuts portal, version %1")
                  .arg(version.arguments().value(0).value<QDBusVariant>().variant().toUInt()));
  return portal;
}

GlobalHotKeysPortal::GlobalHotKeysPortal(const QDBusConnection& bus, CReleaseModeDebug* log)
    : bus_(bus), log_(log) {
  // Signals for every session arrive here; DeliverShortcut keeps only those of the current one.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
               SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this,
               SLOT(OnDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

GlobalHotKeysPortal::~GlobalHotKeysPortal() {
  // Cleared first, so that EndRequest does not schedule a new binding while the object is being
  // destroyed.
  rebindAfterRequest_ = false;
  EndRequest();
  CloseSession();
}

// Answers 0 at once; the binding itself happens later, in Bind.
int GlobalHotKeysPortal::DoGrab(Grab& /*grab*/) {
  ScheduleBind();
  return 0;
}

int GlobalHotKeysPortal::DoUngrab(const Grab& /*grab*/) {
  ScheduleBind();
  return 0;
}

QString GlobalHotKeysPortal::ShortcutId(std::uint32_t id, const Grab& grab) {
  // A grab without a name gets a name from its id, so id 7 becomes "hk7".
  if (grab.name.empty()) return QStringLiteral("hk%1").arg(id);
  return QString::fromStdString(grab.name);
}

QString GlobalHotKeysPortal::SetText() const {
  QStringList lines;
  for (const auto& [id, grab] : Grabs()) {
    lines << ShortcutId(id, grab) + QLatin1Char(' ') +
                 QString::fromStdString(HotKeyCodes::TriggerText(grab.keysym, grab.mask));
  }
  // Sorting makes the text independent of the order of Grabs(), so the same keys give the same
  // text.
  lines.sort();
  return lines.join(QLatin1Char('\n'));
}

void GlobalHotKeysPortal::ScheduleBind() {
  // Many grabs in one event-loop turn (the settings' registrations, say) lead to a single Bind.
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, &GlobalHotKeysPortal::Bind);
}

void GlobalHotKeysPortal::Bind() {
  scheduled_ = false;
  // While a request is in flight, the change is only noted; EndRequest schedules Bind again.
  if (!requestPath_.isEmpty()) {
    rebindAfterRequest_ = true;
    return;
  }
  const QString set = SetText();
  if (set == boundSet_) return;  // a trial taken back, or the same keys again
  // Any change to the set replaces the whole session, since a session's shortcuts are bound
  // together.
  CloseSession();
  bound_.clear();
  boundSet_.clear();
  // An empty set leaves no session open.
  if (Grabs().empty()) return;
  QVariantMap options;
  // The process id plus a counter shared with the request tokens keeps each token unique, e.g.
  // "qeb4120_3".
  options.insert(QStringLiteral("session_handle_token"),
                 QStringLiteral("qeb%1_%2").arg(getpid()).arg(++tokens_));
  Request("CreateSession", {options}, SLOT(OnSessionCreated(uint, QVariantMap)));
}

void GlobalHotKeysPortal::CloseSession() {
  if (session_.isEmpty()) return;
  // Close is sent without waiting for an answer.
  bus_.asyncCall(QDBusMessage::createMethodCall(kService, session_,
                                                QStringLiteral("org.freedesktop.portal.Session"),
                                                QStringLiteral("Close")));
  session_.clear();
}

bool GlobalHotKeysPortal::Request(const char* method, QList<QVariant> args, const char* slot) {
  const QString token = QStringLiteral("qeb%1_%2").arg(getpid()).arg(++tokens_);
  // The last element of args must be the options map; the handle token is added to it.
  QVariantMap options = args.takeLast().toMap();
  options.insert(QStringLiteral("handle_token"), token);
  args.append(options);
  // The portal answers on a path made of this connection's name and the
  // token: listening there before asking, no answer is missed.
  const QString sender = bus_.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString path =
      QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  bus_.connect(kService, path, kRequestInterface, QStringLiteral("Response"), this, slot);
  requestPath_ = path;
  requestSlot_ = slot;

  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QString::fromLatin1(method));
  call.setArguments(args);
  // The watcher is owned by this object and deletes itself once the call's reply arrives.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, path, method](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (requestPath_ != path) return;  // answered already, or given up
            if (reply.isError()) {
              Log(QStringLiteral("!!!Global shortcuts: %1 failed: %2")
                      .arg(QLatin1String(method), reply.error().message()));
              EndRequest();
              return;
            }
            // The reply is the request object's path; when it matches the path predicted from the
            // token, the listener set up above already fits.
            const QString handle = reply.value().path();
            if (handle == path) return;
            // A portal that chose a path of its own answers there.
            bus_.disconnect(kService, path, kRequestInterface, QStringLiteral("Response"), this,
                            requestSlot_);
            bus_.connect(kService, handle, kRequestInterface, QStringLiteral("Response"), this,
                         requestSlot_);
            requestPath_ = handle;
          });
  return true;
}

// Stops listening for the request's Response and clears the in-flight state; a change that was
// deferred meanwhile is scheduled now.
void GlobalHotKeysPortal::EndRequest() {
  if (requestPath_.isEmpty()) return;
  bus_.disconnect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                  requestSlot_);
  requestPath_.clear();
  requestSlot_ = nullptr;
  if (rebindAfterRequest_) {
    rebindAfterRequest_ = false;
    ScheduleBind();
  }
}

void GlobalHotKeysPortal::OnSessionCreated(uint response, const QVariantMap& results) {
  // No session was opened, so nothing is bound until the next Bind.
  if (response != kResponseSuccess) {
    Log(QStringLiteral("!!!Global shortcuts: the desktop opened no session (answer %1)")
            .arg(response));
    EndRequest();
    return;
  }
  session_ = PathText(results.value(QStringLiteral("session_handle")));
  // Bind what is registered now: a change while the session was opened
  // is in it.
  rebindAfterRequest_ = false;
  EndRequest();
  // Without a handle, BindShortcuts cannot be sent, so the set stays unbound.
  if (session_.isEmpty()) {
    Log(QStringLiteral("!!!Global shortcuts: the desktop's session has no handle"));
    return;
  }
  PortalShortcuts shortcuts;
  for (const auto& [id, grab] : Grabs()) {
    PortalShortcut s;
    s.id = ShortcutId(id, grab);
    s.properties.insert(QStringLiteral("description"), DisplayName(grab.name));
    const std::string trigger = HotKeyCodes::TriggerText(grab.keysym, grab.mask);
    // With no preferred trigger, the desktop is left to choose or to ask the user.
    if (!trigger.empty())
      s.properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(trigger));
    shortcuts.push_back(std::move(s));
  }
  // The set is recorded before the answer arrives, so even a refusal counts as bound; Bind tries
  // again only when the set's text changes.
  boundSet_ = SetText();
  // The arguments are the session path, the shortcuts, an empty parent-window string and the
  // options map that Request completes.
  Request("BindShortcuts",
          {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts),
           QString(), QVariantMap()},
          SLOT(OnBound(uint, QVariantMap)));
}

void GlobalHotKeysPortal::OnBound(uint response, const QVariantMap& results) {
  if (response == kResponseSuccess) {
    const QVariant list = results.value(QStringLiteral("shortcuts"));
    // The list arrives as a QDBusArgument and is read back through operator>>.
    const PortalShortcuts answered = qdbus_cast<PortalShortcuts>(list.value<QDBusArgument>());
    for (const PortalShortcut& s : answered) {
      const QString trigger = s.properties.value(QStringLiteral("trigger_description")).toString();
      // An empty trigger is stored as empty and logged as "(no keys)".
      bound_[s.id] = trigger;
      Log(QStringLiteral("Global shortcut %1: %2")
              .arg(s.id, trigger.isEmpty() ? QStringLiteral("(no keys)") : trigger));
    }
  } else {
    // The user declined, or the desktop could not bind them: the keys
    // stay unbound until the set changes.
    Log(response == kResponseCancelled
            ? QStringLiteral("!!!Global shortcuts: the user declined them")
            : QStringLiteral("!!!Global shortcuts: the desktop did not bind them (answer %1)")
                  .arg(response));
  }
  // Ending the request may start a binding that was deferred while it was in flight.
  EndRequest();
}

void GlobalHotKeysPortal::OnActivated(const QDBusObjectPath& session, const QString& shortcut,
                                      qulonglong /*timestamp*/, const QVariantMap& /*options*/) {
  DeliverShortcut(session, shortcut, true);
}

void GlobalHotKeysPortal::OnDeactivated(const QDBusObjectPath& session, const QString& shortcut,
                                        qulonglong /*timestamp*/, const QVariantMap& /*options*/) {
  DeliverShortcut(session, shortcut, false);
}

void GlobalHotKeysPortal::DeliverShortcut(const QDBusObjectPath& session, const QString& shortcut,
                                          bool pressed) {
  if (session_.isEmpty() || session.path() != session_) return;  // an earlier session's
  for (const auto& [id, grab] : Grabs()) {
    // A shortcut name matching no current grab is ignored.
    if (ShortcutId(id, grab) == shortcut) {
      Deliver(id, pressed);
      return;
    }
  }
}

void GlobalHotKeysPortal::Log(const QString& line) const {
  // Does nothing without a log.
  if (log_ != nullptr) log_->Output(0, line.toUtf8().constData());
}
