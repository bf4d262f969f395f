/*
 * Tracks who owns the watcher's bus name and whether it reports a host, and passes both on to the
 * items it made. The constructor subscribes to the bus; the callbacks then update a shared state,
 * tell the items when the watcher comes or goes, and run onShownChanged. An item counts as shown
 * when the watcher has accepted it and a host is present, and either half can arrive first.
 * Callbacks and items hold the state weakly, so they may outlive the bar.
 */
#include "platform/glib/StatusNotifierBar.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/log/Log.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/PrivateSessionBus.h"
#include "platform/glib/StatusNotifierItem.h"

namespace norvale {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kCallTimeoutMs = 2000;

}  // namespace

// What the bar knows of the watcher, shared with the bus callbacks and the
// items through weak references.
struct StatusNotifierBarWatch {
  // Kept because each item opens a connection of its own to the same bus.
  std::string address;
  StatusItemBar* owner = nullptr;
  GObjectPtr<GDBusConnection> connection;
  GObjectPtr<GCancellable> cancellable;
  guint nameWatch = 0;
  std::vector<guint> subscriptions;
  bool watcherPresent = false;
  // The last value reported; cleared when the watcher goes.
  bool hostRegistered = false;
  // Not owned: add() gives the item to its caller, and the item's destructor takes it off this
  // list.
  std::vector<StatusNotifierItem*> items;

  void changed() const {
    if (owner == nullptr || !owner->onShownChanged) return;
    // Run from a copy, so the handler may replace or clear onShownChanged while it runs.
    std::function<void()> notify = owner->onShownChanged;
    notify();
  }
  void setHost(bool registered) {
    if (hostRegistered == registered) return;
    hostRegistered = registered;
    changed();
  }
};

namespace {

using Watch = StatusNotifierBarWatch;
using WeakWatch = std::weak_ptr<Watch>;

std::shared_ptr<Watch> lockWatch(gpointer data) {
  return static_cast<WeakWatch*>(data)->lock();
}

void freeWeakWatch(gpointer data) {
  delete static_cast<WeakWatch*>(data);
}

// Takes over the weak reference, since a GIO ready callback has no free function of its own. The
// call is finished even when the bar is gone, so that its result is collected.
void onHostProperty(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WeakWatch> weak(static_cast<WeakWatch*>(data));
  GVariantPtr reply =
      GVariantPtr::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  const std::shared_ptr<Watch> watch = weak->lock();
  if (!watch || !watch->watcherPresent) return;
  bool registered = false;
  // The reply is unwrapped twice, first the tuple and then the variant; an error or a value that
  // is not a boolean counts as no host.
  if (reply && g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(v)"))) {
    GVariantPtr value = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
    GVariantPtr inner = GVariantPtr::adopt(g_variant_get_variant(value.get()));
    registered = g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
                 g_variant_get_boolean(inner.get());
  }
  watch->setHost(registered);
}

void onWatcherAppeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
  const std::shared_ptr<Watch> watch = lockWatch(data);
  if (!watch || watch->watcherPresent) return;
  watch->watcherPresent = true;
  g_dbus_connection_call(connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                         watch->cancellable.get(), onHostProperty, new WeakWatch(watch));
  // A copy: registering may answer at once and change the list.
  const std::vector<StatusNotifierItem*> items = watch->items;
  for (StatusNotifierItem* item : items) item->watcherAppeared();
}

void onWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
  const std::shared_ptr<Watch> watch = lockWatch(data);
  if (!watch || !watch->watcherPresent) return;
  // Both flags drop before the items are told, so a handler they trigger already sees shown() as
  // false.
  watch->watcherPresent = false;
  watch->hostRegistered = false;
  const std::vector<StatusNotifierItem*> items = watch->items;
  for (StatusNotifierItem* item : items) item->watcherVanished();
  // Runs even with no registered item, since watcherPresent() has changed too.
  watch->changed();
}

void onHostSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                  GVariant*, gpointer data) {
  const std::shared_ptr<Watch> watch = lockWatch(data);
  if (!watch || !watch->watcherPresent) return;
  watch->setHost(std::string(member) == "StatusNotifierHostRegistered");
}

}  // namespace

std::unique_ptr<StatusNotifierBar> StatusNotifierBar::connect(const std::string& address) {
  auto watch = std::make_shared<Watch>();
  watch->address = address;
  GErrorPtr error;
  watch->connection =
      GObjectPtr<GDBusConnection>::adopt(connectPrivateBus(address.c_str(), error.out()));
  if (!watch->connection) {
    log::warning(log::Domain::app, std::string("no menu-bar items: ") +
                                       (error ? error->message : "the bus cannot be reached"));
    return nullptr;
  }
  return std::unique_ptr<StatusNotifierBar>(new StatusNotifierBar(std::move(watch)));
}

std::unique_ptr<StatusNotifierBar> StatusNotifierBar::sessionBus() {
  GCharPtr address =
      GCharPtr::adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) {
    log::warning(log::Domain::app, "no menu-bar items: there is no session bus");
    return nullptr;
  }
  return connect(address.get());
}

StatusNotifierBar::StatusNotifierBar(std::shared_ptr<StatusNotifierBarWatch> watch)
    : watch_(std::move(watch)) {
  Watch& state = *watch_;
  state.owner = this;
  state.cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  GDBusConnection* bus = state.connection.get();
  // The data is weak because the state owns the connection and the connection owns this data:
  // strong references would form a cycle and keep both alive.
  for (const char* member : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
    state.subscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherName, member, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        onHostSignal, new WeakWatch(watch_), freeWeakWatch));
  // Reports the present owner too, so a watcher already running is found; with none, the first
  // call is onWatcherVanished, which returns at once.
  state.nameWatch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   onWatcherAppeared, onWatcherVanished,
                                                   new WeakWatch(watch_), freeWeakWatch);
}

StatusNotifierBar::~StatusNotifierBar() {
  // Cleared first, so that a callback still holding the state can no longer reach the bar.
  watch_->owner = nullptr;
  // The cancelled property call still runs its callback, which frees its weak reference.
  g_cancellable_cancel(watch_->cancellable.get());
  g_bus_unwatch_name(watch_->nameWatch);
  for (guint id : watch_->subscriptions)
    g_dbus_connection_signal_unsubscribe(watch_->connection.get(), id);
}

std::unique_ptr<StatusItem> StatusNotifierBar::add(const std::string& role, StatusItemLook look) {
  const WeakWatch weak = watch_;
  auto item = std::make_unique<StatusNotifierItem>(
      watch_->address, role, std::move(look),
      [weak] {
        const std::shared_ptr<Watch> watch = weak.lock();
        return watch && watch->watcherPresent && watch->hostRegistered;
      },
      [weak] {
        if (const std::shared_ptr<Watch> watch = weak.lock()) watch->changed();
      },
      [weak](StatusNotifierItem* gone) {
        if (const std::shared_ptr<Watch> watch = weak.lock()) std::erase(watch->items, gone);
      });
  watch_->items.push_back(item.get());
  // A watcher that is already there will not be announced again, so the item registers now.
  if (watch_->watcherPresent) item->watcherAppeared();
  return item;
}

bool StatusNotifierBar::watcherPresent() const {
  return watch_->watcherPresent;
}

bool StatusNotifierBar::hostPresent() const {
  return watch_->watcherPresent && watch_->hostRegistered;
}

}  // namespace norvale
