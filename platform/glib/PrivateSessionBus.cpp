/*
 * Opens message-bus connections that are not shared with the rest of the process; the session-bus
 * variant looks up the address and hands it to the address variant.
 */
#include "platform/glib/PrivateSessionBus.h"

#include <gio/gio.h>

#include "platform/glib/GLibPtr.h"

namespace norvale {

GDBusConnection* connectPrivateBus(const char* address, GError** error) {
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
  // A failed connection skips this and goes back as null, with the error already filled in.
  if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

GDBusConnection* connectPrivateSessionBus(GError** error) {
  auto address =
      GCharPtr::adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error));
  return address ? connectPrivateBus(address.get(), error) : nullptr;
}

}  // namespace norvale
