#include "platform/glib/LogindConnection.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <utility>

#include "platform/glib/GObjectPtr.h"

namespace norvale {

namespace {

struct VariantOwner {
  GVariant* value = nullptr;
  ~VariantOwner() {
    if (value) g_variant_unref(value);
  }
};

}  // namespace

struct LogindConnection::Bus {
  GObjectPtr<GDBusConnection> connection;
};

LogindConnection::LogindConnection(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}

GDBusConnection* LogindConnection::bus() const {
  return bus_->connection.get();
}

std::unique_ptr<LogindConnection> LogindConnection::systemBus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) {
    if (error) g_error_free(error);
    return nullptr;
  }
  auto connection = open(address);
  g_free(address);
  return connection;
}

std::unique_ptr<LogindConnection> LogindConnection::open(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  auto owner = std::make_unique<Bus>();
  owner->connection = GObjectPtr<GDBusConnection>::adopt(bus);
  return std::unique_ptr<LogindConnection>(new LogindConnection(std::move(owner)));
}

LogindConnection::~LogindConnection() {
  // A private connection is closed by its owner; on a local socket this is
  // brief.
  g_dbus_connection_close_sync(bus(), nullptr, nullptr);
}

bool LogindConnection::logindPresent() {
  GError* error = nullptr;
  VariantOwner reply{g_dbus_connection_call_sync(
      bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error)};
  if (error) g_error_free(error);
  if (!reply.value) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.value, "(b)", &owned);
  return owned != FALSE;
}

int LogindConnection::inhibit(const std::string& what, const std::string& who,
                              const std::string& why, const std::string& mode) {
  // GVariant refuses strings that are not UTF-8; so does this call.
  for (const auto* text : {&what, &who, &why, &mode}) {
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) return -1;
  }
  GError* error = nullptr;
  GUnixFDList* received = nullptr;
  VariantOwner reply{g_dbus_connection_call_with_unix_fd_list_sync(
      bus(), kName, kManagerPath, kManagerInterface, "Inhibit",
      g_variant_new("(ssss)", what.c_str(), who.c_str(), why.c_str(), mode.c_str()),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &received,
      nullptr, &error)};
  if (error) g_error_free(error);
  auto descriptors = GObjectPtr<GUnixFDList>::adopt(received);
  int fd = -1;
  if (reply.value && descriptors) {
    gint32 handle = -1;
    g_variant_get(reply.value, "(h)", &handle);
    // The reply names its descriptor by index; an index outside the list
    // gives nothing rather than some other descriptor.
    // g_unix_fd_list_get hands out a close-on-exec duplicate.
    if (handle >= 0 && handle < g_unix_fd_list_get_length(descriptors.get()))
      fd = g_unix_fd_list_get(descriptors.get(), handle, nullptr);
  }
  return fd;
}

}  // namespace norvale
