#include "platform/glib/GnomeShellOverviewSampler.h"

#include <gio/gio.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/PrivateSessionBus.h"

namespace norvale {

namespace {

constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kShellInterface = "org.gnome.Shell";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kOverviewProperty = "OverviewActive";

}  // namespace

struct GnomeShellOverviewSampler::Watch {
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  guint nameWatch = 0;
  guint changes = 0;
  // The shell's unique bus name; empty while nobody owns the shell's name.
  std::string owner;
  // Advanced by every read and by the owner leaving: an answer to an older
  // read is dropped.
  std::uint64_t readSerial = 0;
  std::optional<bool> active;
  std::function<void()> onChange;
};

namespace {

using Watch = GnomeShellOverviewSampler::Watch;
using WeakWatch = std::weak_ptr<Watch>;

struct PendingRead {
  WeakWatch watch;
  std::uint64_t serial = 0;
};

// Every change of the cached state goes through here, so that none goes
// unannounced.
void setActive(const std::shared_ptr<Watch>& watch, std::optional<bool> active) {
  if (watch->active == active) return;
  watch->active = active;
  if (std::function<void()> onChange = watch->onChange) onChange();
}

std::shared_ptr<Watch> lockWatch(gpointer data) {
  return static_cast<WeakWatch*>(data)->lock();
}

void freeWeakWatch(gpointer data) {
  delete static_cast<WeakWatch*>(data);
}

// The boolean inside a Get reply "(v)", or nothing for any other type.
std::optional<bool> booleanInReply(GVariant* reply) {
  auto boxed = GVariantPtr::adopt(g_variant_get_child_value(reply, 0));
  auto value = GVariantPtr::adopt(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

void onRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRead> pending(static_cast<PendingRead*>(data));
  // A failed read (no answer in time, an error, a cancelled call) leaves the
  // state unknown until the shell announces a change.
  GErrorPtr error;
  auto reply = GVariantPtr::adopt(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  auto watch = pending->watch.lock();
  if (!watch || pending->serial != watch->readSerial || !reply) return;
  setActive(watch, booleanInReply(reply.get()));
}

// Asks the current owner for the property without waiting for it; the
// answer lands on the main context.
void readOverview(const std::shared_ptr<Watch>& watch) {
  const std::uint64_t serial = ++watch->readSerial;
  g_dbus_connection_call(watch->bus.get(), watch->owner.c_str(), kShellPath, kPropertiesInterface,
                         "Get", g_variant_new("(ss)", kShellInterface, kOverviewProperty),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         GnomeShellOverviewSampler::kReadTimeoutMs, watch->cancellable.get(),
                         onRead, new PendingRead{watch, serial});
}

void onShellAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto watch = lockWatch(data);
  if (!watch) return;
  watch->owner = owner;
  readOverview(watch);
  setActive(watch, std::nullopt);
}

void onShellVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto watch = lockWatch(data);
  if (!watch) return;
  watch->owner.clear();
  ++watch->readSerial;
  setActive(watch, std::nullopt);
}

void onPropertiesChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                         const gchar*, GVariant* parameters, gpointer data) {
  auto watch = lockWatch(data);
  // Before the owner is known a read follows anyway; anyone else is not the
  // shell.
  if (!watch || watch->owner.empty() || !sender || watch->owner != sender) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* interface = nullptr;
  g_variant_get_child(parameters, 0, "&s", &interface);
  if (std::strcmp(interface, kShellInterface) != 0) return;
  auto changed = GVariantPtr::adopt(g_variant_get_child_value(parameters, 1));
  auto value =
      GVariantPtr::adopt(g_variant_lookup_value(changed.get(), kOverviewProperty, nullptr));
  if (value) {
    // Replies and signals of one sender arrive in the order it sent them,
    // so whichever of a pending read and this signal arrives last is newer.
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
      setActive(watch, g_variant_get_boolean(value.get()) != FALSE);
    else
      setActive(watch, std::nullopt);
    return;
  }
  auto invalidated = GVariantPtr::adopt(g_variant_get_child_value(parameters, 2));
  gsize count = 0;
  // The strings stay the variant's: only the array is ours.
  auto names = GLibPtr<const gchar*, detail::freeGLibContainer>::adopt(
      g_variant_get_strv(invalidated.get(), &count));
  bool overviewInvalidated = false;
  for (gsize i = 0; i < count; ++i)
    if (std::strcmp(names.get()[i], kOverviewProperty) == 0) overviewInvalidated = true;
  if (overviewInvalidated) readOverview(watch);
}

}  // namespace

GnomeShellOverviewSampler::GnomeShellOverviewSampler(std::shared_ptr<Watch> watch)
    : watch_(std::move(watch)) {}

GnomeShellOverviewSampler::~GnomeShellOverviewSampler() {
  g_cancellable_cancel(watch_->cancellable.get());
  g_bus_unwatch_name(watch_->nameWatch);
  g_dbus_connection_signal_unsubscribe(watch_->bus.get(), watch_->changes);
  // Closing a private connection is the owner's job; the call is brief on a
  // local socket and flushes nothing we care about.
  g_dbus_connection_close_sync(watch_->bus.get(), nullptr, nullptr);
}

std::unique_ptr<GnomeShellOverviewSampler> GnomeShellOverviewSampler::connect() {
  GErrorPtr error;
  GDBusConnection* bus = connectPrivateSessionBus(error.out());
  if (!bus) return nullptr;
  auto watch = std::make_shared<Watch>();
  watch->bus = GObjectPtr<GDBusConnection>::adopt(bus);
  // Subscribed before the name is watched, so that no change falls between
  // the first read and the signals.
  watch->changes = g_dbus_connection_signal_subscribe(
      bus, kShellName, kPropertiesInterface, "PropertiesChanged", kShellPath, kShellInterface,
      G_DBUS_SIGNAL_FLAGS_NONE, onPropertiesChanged, new WeakWatch(watch), freeWeakWatch);
  watch->nameWatch = g_bus_watch_name_on_connection(bus, kShellName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    onShellAppeared, onShellVanished,
                                                    new WeakWatch(watch), freeWeakWatch);
  return std::unique_ptr<GnomeShellOverviewSampler>(new GnomeShellOverviewSampler(watch));
}

std::optional<bool> GnomeShellOverviewSampler::overviewActive() {
  return watch_->active;
}

bool GnomeShellOverviewSampler::announceChanges(std::function<void()> onChange) {
  watch_->onChange = std::move(onChange);
  return true;
}

bool GnomeShellOverviewSampler::shellPresent() const {
  return !watch_->owner.empty();
}

std::unique_ptr<DesktopOverviewSampler> makeDesktopOverviewSampler() {
  if (auto shell = GnomeShellOverviewSampler::connect()) return shell;
  return std::make_unique<NeverActiveOverviewSampler>();
}

}  // namespace norvale
