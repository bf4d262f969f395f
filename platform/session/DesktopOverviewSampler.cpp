/*
 * Asks GNOME Shell over D-Bus whether its overview is showing, with synchronous calls bounded by a
 * short timeout. makeDesktopOverviewSampler() connects to the session bus, checks that the shell's
 * name has an owner, and otherwise falls back on the sampler that answers false. The connection
 * belongs to the sampler alone and is closed with it. A call that fails comes out as nothing or
 * false, so callers see no D-Bus errors.
 */
#include "platform/session/DesktopOverviewSampler.h"

#include <gio/gio.h>

#include <utility>

#include "platform/glib/GObjectPtr.h"

namespace norvale {

namespace {

constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
// The same text as the bus name but used differently: the name says which process is asked, the
// interface which of the object's properties is meant.
constexpr const char* kShellInterface = "org.gnome.Shell";
constexpr const char* kOverviewProperty = "OverviewActive";

// Drops one reference at the end of the scope; null, as after a failed call, is fine. Must not be
// copied, as both copies would drop the same reference.
struct VariantOwner {
  GVariant* value = nullptr;
  ~VariantOwner() {
    if (value) g_variant_unref(value);
  }
};

// A synchronous call that never starts a service and never waits longer
// than the sampler's timeout. Errors are dropped: the caller reads "no
// answer this time".
GVariant* callBriefly(GDBusConnection* connection, const char* name, const char* path,
                      const char* interface, const char* method, GVariant* parameters,
                      const GVariantType* replyType) {
  GError* error = nullptr;
  // The call takes over the floating `parameters`, so callers have nothing to free. A reply that
  // does not match `replyType` becomes an error and so a null reply, which lets callers unpack
  // without checking the outer type again.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, name, path, interface, method, parameters, replyType,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, GnomeShellOverviewSampler::kCallTimeoutMs, nullptr, &error);
  if (error) g_error_free(error);
  return reply;
}

}  // namespace

struct GnomeShellOverviewSampler::Connection {
  GObjectPtr<GDBusConnection> bus;
};

GnomeShellOverviewSampler::GnomeShellOverviewSampler(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

GnomeShellOverviewSampler::~GnomeShellOverviewSampler() {
  // Closing a private connection is the owner's job; the call is brief on a
  // local socket and flushes nothing we care about.
  if (connection_ && connection_->bus.get())
    g_dbus_connection_close_sync(connection_->bus.get(), nullptr, nullptr);
}

std::unique_ptr<GnomeShellOverviewSampler> GnomeShellOverviewSampler::connect() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    if (error) g_error_free(error);
    return nullptr;
  }
  // A connection of its own instead of the process-wide one. Without the MESSAGE_BUS_CONNECTION
  // flag GDBus would not say Hello to the bus, which must come before any other call.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) {
    if (error) g_error_free(error);
    return nullptr;
  }
  // The shared session connection ends the process when the bus goes away;
  // losing the overview state is no reason for that.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  auto connection = std::make_unique<Connection>();
  connection->bus = GObjectPtr<GDBusConnection>::adopt(bus);
  return std::unique_ptr<GnomeShellOverviewSampler>(
      new GnomeShellOverviewSampler(std::move(connection)));
}

std::optional<bool> GnomeShellOverviewSampler::overviewActive() {
  VariantOwner reply{callBriefly(
      connection_->bus.get(), kShellName, kShellPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kShellInterface, kOverviewProperty), G_VARIANT_TYPE("(v)"))};
  if (!reply.value) return std::nullopt;
  // Get answers "(v)", so the boolean is two layers down: the tuple's child is the variant box,
  // and the box holds the value. Each step returns a new reference, hence an owner for each.
  VariantOwner boxed{g_variant_get_child_value(reply.value, 0)};
  VariantOwner value{g_variant_get_variant(boxed.value)};
  // The reply type vouches only for the box, not for what is in it, and g_variant_get_boolean()
  // must be given a boolean.
  if (!g_variant_is_of_type(value.value, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.value) != FALSE;
}

bool GnomeShellOverviewSampler::shellPresent() {
  // This asks the bus itself, not the shell, so a shell that hangs still counts as present. No
  // answer counts as absent.
  VariantOwner reply{callBriefly(connection_->bus.get(), "org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                 g_variant_new("(s)", kShellName), G_VARIANT_TYPE("(b)"))};
  if (!reply.value) return false;
  // g_variant_get() writes a gboolean, which is an int; a C++ bool would be too small to receive
  // it.
  gboolean owned = FALSE;
  g_variant_get(reply.value, "(b)", &owned);
  return owned != FALSE;
}

std::unique_ptr<DesktopOverviewSampler> makeDesktopOverviewSampler() {
  auto shell = GnomeShellOverviewSampler::connect();
  // Decided once: a shell that appears later is not noticed by the fallback sampler.
  if (shell && shell->shellPresent()) return shell;
  return std::make_unique<NeverActiveOverviewSampler>();
}

}  // namespace norvale
