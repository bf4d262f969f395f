/*
 * Turns D-Bus signals from logind and the desktop's screensaver into calls of the owner's onChange
 * with a reason and a suspended flag. The constructor subscribes and then reads the current state
 * with blocking calls, so building the object can take as long as their timeouts. Signal callbacks
 * reach the shared watch through weak pointers, decode the arguments and report; the destructor
 * detaches the owner and drops the subscriptions. Without logind or a session bus, the reports
 * that depend on it do not come.
 */
#include "platform/glib/DesktopSessionAvailability.h"

#include <gio/gio.h>

#include <cstring>
#include <vector>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/LogindConnection.h"

namespace norvale {

// Lives on the heap apart from its owner, so a callback that is running while the owner is
// destroyed still has valid memory to work on.
struct DesktopSessionAvailabilityWatch {
  SessionAvailability* owner = nullptr;
  std::unique_ptr<LogindConnection> logind;
  GObjectPtr<GDBusConnection> sessionBus;
  std::string screensaver;
  SessionAvailability::Reading initial;
  // Each id is kept with its connection, because unsubscribing needs the one that issued it and
  // two buses can be in use.
  std::vector<std::pair<GDBusConnection*, guint>> subscriptions;

  void report(std::string_view reason, bool suspended) {
    if (owner == nullptr || !owner->onChange) return;
    // The copy keeps the handler alive while it runs, even if it replaces onChange or destroys the
    // owner.
    auto handler = owner->onChange;
    handler(reason, suspended);
  }
};

namespace {

using Watch = DesktopSessionAvailabilityWatch;
using WeakWatch = std::weak_ptr<Watch>;

// Null once the watch is gone; otherwise the result keeps it alive to the end of the callback.
std::shared_ptr<Watch> lockWatch(gpointer data) {
  return static_cast<WeakWatch*>(data)->lock();
}

// GDBus calls this when it is done with a subscription; each one has its own weak pointer.
void freeWeakWatch(gpointer data) {
  delete static_cast<WeakWatch*>(data);
}

// Empty when the key is missing or holds another type, so callers can tell unknown from false.
std::optional<bool> booleanIn(GVariant* dictionary, const char* key) {
  auto value = GVariantPtr::adopt(g_variant_lookup_value(dictionary, key, G_VARIANT_TYPE_BOOLEAN));
  if (!value) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

std::optional<bool> booleanArgument(GVariant* parameters) {
  // g_variant_get() requires a matching type, so a message with other arguments is turned away
  // first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return std::nullopt;
  gboolean value = FALSE;
  g_variant_get(parameters, "(b)", &value);
  return value != FALSE;
}

void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  auto watch = lockWatch(data);
  const auto sleeping = booleanArgument(parameters);
  // logind sends true before sleep and false after waking, so the argument serves as the suspended
  // flag unchanged.
  if (watch && sleeping) watch->report("sleep", *sleeping);
}

void onSessionProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  auto watch = lockWatch(data);
  if (!watch || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* interface = nullptr;
  // "&s" borrows the string from parameters, so it must not be freed.
  g_variant_get_child(parameters, 0, "&s", &interface);
  if (std::strcmp(interface, LogindConnection::kSessionInterface) != 0) return;
  auto changed = GVariantPtr::adopt(g_variant_get_child_value(parameters, 1));
  // Inverted, since an active session is one that is not suspended. One signal can carry both
  // properties and so cause two reports.
  if (const auto active = booleanIn(changed.get(), "Active")) watch->report("session", !*active);
  if (const auto locked = booleanIn(changed.get(), "LockedHint")) watch->report("lock", *locked);
}

void onLockSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                  GVariant*, gpointer data) {
  auto watch = lockWatch(data);
  // Serves both signals: Lock gives true, Unlock false. The reason is the same as for LockedHint,
  // so one lock may be reported twice.
  if (watch) watch->report("lock", std::strcmp(member, "Lock") == 0);
}

void onScreensaver(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant* parameters, gpointer data) {
  auto watch = lockWatch(data);
  const auto active = booleanArgument(parameters);
  if (watch && active) watch->report("screen", *active);
}

guint subscribe(const std::shared_ptr<Watch>& watch, GDBusConnection* bus, const char* sender,
                const char* interface, const char* member, const char* path, const char* arg0,
                GDBusSignalCallback callback) {
  const guint id = g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, arg0,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, callback,
                                                      new WeakWatch(watch), freeWeakWatch);
  watch->subscriptions.emplace_back(bus, id);
  return id;
}

// Asks the bus daemon, which does not start the service. An error or no answer within 1,000 ms
// counts as no owner.
bool hasOwner(GDBusConnection* bus, const char* name) {
  auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
      nullptr));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

// For example, "org.gnome.ScreenSaver" becomes "/org/gnome/ScreenSaver".
std::string pathOf(const std::string& name) {
  std::string path = "/" + name;
  for (char& c : path)
    if (c == '.') c = '/';
  return path;
}

}  // namespace

DesktopSessionAvailability::DesktopSessionAvailability(std::unique_ptr<LogindConnection> logind,
                                                       const std::string& sessionPath,
                                                       GDBusConnection* sessionBus)
    : watch_(std::make_shared<Watch>()) {
  watch_->owner = this;
  watch_->logind = std::move(logind);
  if (watch_->logind && watch_->logind->logindPresent()) {
    GDBusConnection* bus = watch_->logind->bus();
    subscribe(watch_, bus, LogindConnection::kName, LogindConnection::kManagerInterface,
              "PrepareForSleep", LogindConnection::kManagerPath, nullptr, onPrepareForSleep);
    // With no session path, only sleep is watched on this bus.
    if (!sessionPath.empty()) {
      const char* path = sessionPath.c_str();
      subscribe(watch_, bus, LogindConnection::kName, "org.freedesktop.DBus.Properties",
                "PropertiesChanged", path, LogindConnection::kSessionInterface,
                onSessionProperties);
      subscribe(watch_, bus, LogindConnection::kName, LogindConnection::kSessionInterface, "Lock",
                path, nullptr, onLockSignal);
      subscribe(watch_, bus, LogindConnection::kName, LogindConnection::kSessionInterface, "Unlock",
                path, nullptr, onLockSignal);
      // Read after subscribing, so that no change falls between the two.
      auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
          bus, LogindConnection::kName, path, "org.freedesktop.DBus.Properties", "GetAll",
          g_variant_new("(s)", LogindConnection::kSessionInterface), G_VARIANT_TYPE("(a{sv})"),
          G_DBUS_CALL_FLAGS_NO_AUTO_START, LogindConnection::kCallTimeoutMs, nullptr, nullptr));
      if (reply) {
        auto properties = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
        if (const auto active = booleanIn(properties.get(), "Active"))
          watch_->initial.sessionInactive = !*active;
        // A reply without LockedHint stores an empty value here, which means unknown rather than
        // unlocked.
        watch_->initial.locked = booleanIn(properties.get(), "LockedHint");
      }
    }
  }
  if (sessionBus != nullptr) {
    watch_->sessionBus = GObjectPtr<GDBusConnection>::retain(sessionBus);
    // The order is the preference: the first name with an owner wins and the break ends the
    // search, so a desktop that offers both is not watched twice.
    for (const char* name : {"org.gnome.ScreenSaver", "org.freedesktop.ScreenSaver"}) {
      if (!hasOwner(sessionBus, name)) continue;
      watch_->screensaver = name;
      subscribe(watch_, sessionBus, name, name, "ActiveChanged", nullptr, nullptr, onScreensaver);
      auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
          sessionBus, name, pathOf(name).c_str(), name, "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
          G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
      watch_->initial.screenSleeping = reply ? booleanArgument(reply.get()) : std::nullopt;
      break;
    }
  }
  // Covers a missing bus, no screensaver and a failed GetActive alike: the screen then counts as
  // awake.
  if (!watch_->initial.screenSleeping) watch_->initial.screenSleeping = false;
}

DesktopSessionAvailability::~DesktopSessionAvailability() {
  // Cleared before unsubscribing, so report() returns early for a callback that still holds the
  // watch.
  watch_->owner = nullptr;
  for (const auto& [bus, id] : watch_->subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
}

// A snapshot from construction; later signals do not update it.
SessionAvailability::Reading DesktopSessionAvailability::initial() const {
  return watch_->initial;
}

const std::string& DesktopSessionAvailability::screensaver() const {
  return watch_->screensaver;
}

}  // namespace norvale
