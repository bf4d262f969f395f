/*
 * Turns logind's sleep and session signals into calls of registered handlers. The state lives in a
 * shared watch: the public object owns it, and the signal callbacks reach it through weak
 * pointers. The constructor subscribes to sleep and takes a delay inhibitor, then looks for the
 * session, subscribes to its changes and reads its state; a step that fails leaves the earlier
 * ones working. Before a sleep the handlers run first and the inhibitor is closed after them, and
 * on wake it is taken again.
 */
#include "platform/glib/LogindWorkspaceNotifications.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/log/Log.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/LogindConnection.h"

namespace norvale {

struct LogindWorkspaceWatch {
  struct Registration {
    WorkspaceNotification name;
    std::function<void()> handler;
  };

  std::unique_ptr<LogindConnection> connection;
  std::string who;
  std::string sessionPath;
  // Ids from GDBus, kept so that the destructor can unsubscribe.
  std::vector<guint> subscriptions;
  bool watchesSleep = false;
  // The delay inhibitor's descriptor, or -1 while none is held. 0 is a valid descriptor, so the
  // tests compare with >= 0.
  int sleepDelay = -1;
  // The session's last known "Active"; nothing until first read.
  std::optional<bool> active;
  // Sorted by token, and tokens only grow, so handlers run in the order they were added.
  std::map<WorkspaceNotifications::Token, Registration> registrations;
  // Tokens are not reused. Otherwise a token removed during post() could come back for a new
  // handler, which would then be called for an event older than itself.
  WorkspaceNotifications::Token nextToken = 1;

  // With handlers 1, 2 and 3 for one name, if 1 removes 2 and adds 4, this round runs 1 and 3, and
  // 4 first hears the next event.
  void post(WorkspaceNotification name) {
    // Handlers may add or remove registrations: deliver to a snapshot of the
    // tokens and skip any removed meanwhile.
    std::vector<WorkspaceNotifications::Token> tokens;
    for (const auto& [token, registration] : registrations) {
      if (registration.name == name) tokens.push_back(token);
    }
    for (auto token : tokens) {
      auto found = registrations.find(token);
      if (found == registrations.end()) continue;
      // A copy, because a handler may remove its own registration, which would destroy the stored
      // function while it runs.
      auto handler = found->second.handler;
      // Nothing may unwind through GDBus's dispatch; one failing handler
      // must not keep the others from hearing of a sleep either.
      try {
        handler();
      } catch (...) {
        log::caught(log::Domain::session, "a workspace notification handler",
                    std::current_exception());
      }
    }
  }

  // Does nothing while a delay is held, so there is at most one. A refusal leaves -1, and the next
  // wake tries again.
  void takeSleepDelay() {
    if (sleepDelay >= 0) return;
    sleepDelay = connection->inhibit("sleep", who, "Stopping audio capture before sleep", "delay");
  }

  // Closing the descriptor is what tells logind to stop waiting. The reset to -1 lets the
  // destructor call this again after a sleep without closing a number that has since been reused.
  void releaseSleepDelay() {
    if (sleepDelay < 0) return;
    close(sleepDelay);
    sleepDelay = -1;
  }
};

namespace {

using Watch = LogindWorkspaceWatch;
using WeakWatch = std::weak_ptr<Watch>;

// Returns a reference the caller must adopt, or null on an error, a timeout or a reply of another
// type. A non-null reply therefore has the type `replyType`, and callers unpack it without
// checking again.
GVariant* callLogind(GDBusConnection* bus, const char* path, const char* interface,
                     const char* method, GVariant* parameters, const GVariantType* replyType) {
  GErrorPtr error;
  return g_dbus_connection_call_sync(bus, LogindConnection::kName, path, interface, method,
                                     parameters, replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                     LogindConnection::kCallTimeoutMs, nullptr, error.out());
}

// Takes null, so a failed call can be passed straight in; an empty string means no path. The path
// is copied because "&o" only borrows it from the reply.
std::string objectPathOf(GVariant* reply) {
  if (!reply) return {};
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  return path ? path : "";
}

std::string sessionByID(GDBusConnection* bus, const std::string& sessionID) {
  // The id may come from the environment; GVariant takes only UTF-8.
  if (!g_utf8_validate(sessionID.data(), static_cast<gssize>(sessionID.size()), nullptr)) return {};
  auto reply = GVariantPtr::adopt(
      callLogind(bus, LogindConnection::kManagerPath, LogindConnection::kManagerInterface,
                 "GetSession", g_variant_new("(s)", sessionID.c_str()), G_VARIANT_TYPE("(o)")));
  return objectPathOf(reply.get());
}

// The named session, else this process's, else logind's "auto" session (the
// caller's session, or the user's display session), resolved to its real
// object: signals come from that path, never from the alias.
std::string findSession(GDBusConnection* bus, const std::string& sessionID) {
  // An id that logind does not know is not final: the search goes on with the process id.
  if (!sessionID.empty()) {
    if (auto path = sessionByID(bus, sessionID); !path.empty()) return path;
  }
  {
    auto reply = GVariantPtr::adopt(callLogind(
        bus, LogindConnection::kManagerPath, LogindConnection::kManagerInterface, "GetSessionByPID",
        g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)")));
    if (auto path = objectPathOf(reply.get()); !path.empty()) return path;
  }
  auto reply = GVariantPtr::adopt(callLogind(
      bus, "/org/freedesktop/login1/session/auto", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", LogindConnection::kSessionInterface, "Id"), G_VARIANT_TYPE("(v)")));
  if (!reply) return {};
  // Get wraps its value: child 0 of the "(v)" reply is the variant box, and the value has to be
  // taken out of that.
  auto boxed = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
  auto id = GVariantPtr::adopt(g_variant_get_variant(boxed.get()));
  // "(v)" says nothing about the type inside, and g_variant_get_string() accepts only strings.
  if (!g_variant_is_of_type(id.get(), G_VARIANT_TYPE_STRING)) return {};
  std::string autoID = g_variant_get_string(id.get(), nullptr);
  if (autoID.empty()) return {};
  return sessionByID(bus, autoID);
}

// Keeps "missing or not a boolean" (nullopt) apart from a real false, which
// onSessionPropertiesChanged() depends on.
std::optional<bool> booleanIn(GVariant* dictionary, const char* key) {
  auto value = GVariantPtr::adopt(g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_BOOLEAN));
  if (!value) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

// Posts nothing, even when the session is already inactive. After a failed call `active` stays
// empty, and a later false then counts as a change.
void readSessionState(Watch& watch) {
  auto reply = GVariantPtr::adopt(callLogind(
      watch.connection->bus(), watch.sessionPath.c_str(), "org.freedesktop.DBus.Properties",
      "GetAll", g_variant_new("(s)", LogindConnection::kSessionInterface),
      G_VARIANT_TYPE("(a{sv})")));
  if (!reply) return;
  auto properties = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
  watch.active = booleanIn(properties.get(), "Active");
}

// The returned pointer keeps the watch and its connection alive for the whole callback, even if a
// handler destroys the notifications object. Null means that the watch is already gone.
std::shared_ptr<Watch> lockWatch(gpointer data) {
  return static_cast<WeakWatch*>(data)->lock();
}

void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  auto watch = lockWatch(data);
  if (!watch || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  if (sleeping) {
    watch->post(WorkspaceNotification::willSleep);
    // The handlers have run: the machine may go.
    watch->releaseSleepDelay();
  } else {
    // Taken before the handlers run, so that a sleep soon after this wake has to wait for them as
    // well.
    watch->takeSleepDelay();
    watch->post(WorkspaceNotification::didWake);
  }
}

void onSessionPropertiesChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer data) {
  auto watch = lockWatch(data);
  if (!watch || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* interface = nullptr;
  g_variant_get_child(parameters, 0, "&s", &interface);
  if (std::strcmp(interface, LogindConnection::kSessionInterface) != 0) return;
  auto changed = GVariantPtr::adopt(g_variant_get_child_value(parameters, 1));
  // A lock ("LockedHint", the Lock signal) leaves the session active and the
  // recording going. Only a change into the inactive state counts, so a
  // repeated value reports nothing twice.
  auto active = booleanIn(changed.get(), "Active");
  // The change concerns some other property, so the last known state stands.
  if (!active) return;
  // Comparing an optional with false makes "unknown" count as active: empty to false and true to
  // false both report, false to false does not. `active` is stored before posting, so the new
  // state is in place when the handlers run.
  const bool resigned = !*active && watch->active != false;
  watch->active = active;
  if (resigned) watch->post(WorkspaceNotification::sessionDidResignActive);
}

// GDBus calls this when it is finished with a subscription, so unsubscribing must not delete the
// pointer as well.
void freeWeakWatch(gpointer data) {
  delete static_cast<WeakWatch*>(data);
}

// Each subscription gets a weak pointer of its own. A shared one would form a cycle, since the
// watch owns the connection and the connection holds the callback data. Naming the sender makes
// GDBus drop signals from connections that do not own logind's name. A null `arg0` means no filter
// on the first argument.
guint subscribe(const std::shared_ptr<Watch>& watch, const char* interface, const char* member,
                const char* path, const char* arg0, GDBusSignalCallback callback) {
  return g_dbus_connection_signal_subscribe(watch->connection->bus(), LogindConnection::kName,
                                            interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
                                            callback, new WeakWatch(watch), freeWeakWatch);
}

}  // namespace

std::string LogindWorkspaceNotifications::findSessionPath(LogindConnection& connection,
                                                          const std::string& sessionID) {
  return findSession(connection.bus(), sessionID);
}

std::unique_ptr<LogindWorkspaceNotifications> LogindWorkspaceNotifications::createForSystemBus(
    const std::string& who) {
  // getenv gives null when the variable is unset; the empty id used instead makes findSession()
  // start with the process id.
  const char* sessionID = std::getenv("XDG_SESSION_ID");
  return std::unique_ptr<LogindWorkspaceNotifications>(new LogindWorkspaceNotifications(
      LogindConnection::systemBus(), sessionID ? sessionID : "", who));
}

std::unique_ptr<LogindWorkspaceNotifications> LogindWorkspaceNotifications::create(
    const std::string& busAddress, const std::string& sessionID, const std::string& who) {
  return std::unique_ptr<LogindWorkspaceNotifications>(
      new LogindWorkspaceNotifications(LogindConnection::open(busAddress), sessionID, who));
}

LogindWorkspaceNotifications::LogindWorkspaceNotifications(
    std::unique_ptr<LogindConnection> connection, const std::string& sessionID,
    const std::string& who)
    : watch_(std::make_shared<Watch>()) {
  watch_->connection = std::move(connection);
  watch_->who = who;
  // The object stays usable without logind: observers can be added and removed, but nothing is
  // posted.
  if (!watch_->connection || !watch_->connection->logindPresent()) {
    log::warning(
        log::Domain::session,
        "logind is not reachable: sleep, wake and session changes will not interrupt audio "
        "capture");
    return;
  }
  // Subscribed before the delay is taken, so a sleep announced in between is not missed.
  watch_->subscriptions.push_back(subscribe(watch_, LogindConnection::kManagerInterface,
                                            "PrepareForSleep", LogindConnection::kManagerPath,
                                            nullptr, onPrepareForSleep));
  // Says only that the signal is subscribed. logind may still refuse the delay, which
  // holdsSleepDelay() shows.
  watch_->watchesSleep = true;
  watch_->takeSleepDelay();

  watch_->sessionPath = findSession(watch_->connection->bus(), sessionID);
  if (watch_->sessionPath.empty()) {
    log::warning(
        log::Domain::session,
        "no logind session found for this process: session changes will not interrupt audio "
        "capture");
    return;
  }
  const char* path = watch_->sessionPath.c_str();
  watch_->subscriptions.push_back(
      subscribe(watch_, "org.freedesktop.DBus.Properties", "PropertiesChanged", path,
                LogindConnection::kSessionInterface, onSessionPropertiesChanged));
  // Read after subscribing, so that no change falls between the two.
  readSessionState(*watch_);
}

// When a handler destroys this object, the watch lives on until the running callback returns.
// Unsubscribing and releasing here, rather than in the watch, makes both take effect at once.
LogindWorkspaceNotifications::~LogindWorkspaceNotifications() {
  if (watch_->connection) {
    for (auto subscription : watch_->subscriptions)
      g_dbus_connection_signal_unsubscribe(watch_->connection->bus(), subscription);
  }
  // The watch has no destructor that closes the descriptor, so it must be closed here.
  watch_->releaseSleepDelay();
}

WorkspaceNotifications::Token LogindWorkspaceNotifications::addObserver(
    WorkspaceNotification name, std::function<void()> handler) {
  auto token = watch_->nextToken++;
  watch_->registrations.emplace(token,
                                LogindWorkspaceWatch::Registration{name, std::move(handler)});
  return token;
}

// An unknown or already removed token does nothing.
void LogindWorkspaceNotifications::removeObserver(Token token) {
  watch_->registrations.erase(token);
}

bool LogindWorkspaceNotifications::watchesSleep() const {
  return watch_->watchesSleep;
}

bool LogindWorkspaceNotifications::watchesSession() const {
  return !watch_->sessionPath.empty();
}

const std::string& LogindWorkspaceNotifications::sessionPath() const {
  return watch_->sessionPath;
}

// False between a willSleep and the next wake, and also whenever logind refused the delay.
bool LogindWorkspaceNotifications::holdsSleepDelay() const {
  return watch_->sleepDelay >= 0;
}

}  // namespace norvale
