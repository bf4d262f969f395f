/*
 * Opens a private GDBus connection and makes blocking calls to logind over it. Both ways in end at
 * open(), which builds an object only after a connection exists, so the calls use bus() without a
 * null check. A failure reaches the caller only as nullptr, false or -1, and the error text is not
 * passed on.
 */
#include "platform/glib/LogindConnection.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <utility>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/PrivateSessionBus.h"

namespace norvale {

struct LogindConnection::Bus {
  GObjectPtr<GDBusConnection> connection;
};

LogindConnection::LogindConnection(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}

GDBusConnection* LogindConnection::bus() const {
  return bus_->connection.get();
}

std::unique_ptr<LogindConnection> LogindConnection::systemBus() {
  GErrorPtr error;
  auto address =
      GCharPtr::adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
  if (!address) return nullptr;
  return open(address.get());
}

std::unique_ptr<LogindConnection> LogindConnection::open(const std::string& address) {
  GErrorPtr error;
  GDBusConnection* bus = connectPrivateBus(address.c_str(), error.out());
  if (!bus) return nullptr;
  auto owner = std::make_unique<Bus>();
  owner->connection = GObjectPtr<GDBusConnection>::adopt(bus);
  // std::make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<LogindConnection>(new LogindConnection(std::move(owner)));
}

// bus_ is destroyed after this body runs, so bus() is still valid here.
LogindConnection::~LogindConnection() {
  // A private connection is closed by its owner; on a local socket this is
  // brief.
  g_dbus_connection_close_sync(bus(), nullptr, nullptr);
}

bool LogindConnection::logindPresent() {
  GErrorPtr error;
  // The bus itself answers NameHasOwner, so this gets a reply even when logind is absent.
  auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
      bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, error.out()));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

int LogindConnection::inhibit(const std::string& what, const std::string& who,
                              const std::string& why, const std::string& mode) {
  // GVariant refuses strings that are not UTF-8; so does this call.
  for (const auto* text : {&what, &who, &why, &mode}) {
    // Passing the size also rejects an embedded NUL, which c_str() would otherwise cut at: "a\0b"
    // would be sent as "a".
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) return -1;
  }
  GErrorPtr error;
  GUnixFDList* received = nullptr;
  auto reply = GVariantPtr::adopt(g_dbus_connection_call_with_unix_fd_list_sync(
      bus(), kName, kManagerPath, kManagerInterface, "Inhibit",
      g_variant_new("(ssss)", what.c_str(), who.c_str(), why.c_str(), mode.c_str()),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &received,
      nullptr, error.out()));
  // Adopted before the reply is looked at, so the list is freed on the failure paths too.
  auto descriptors = GObjectPtr<GUnixFDList>::adopt(received);
  int fd = -1;
  // An "h" value is only an index into the list sent beside the message, so a reply without a list
  // names nothing.
  if (reply.get() && descriptors) {
    gint32 handle = -1;
    g_variant_get(reply.get(), "(h)", &handle);
    // The reply names its descriptor by index; an index outside the list
    // gives nothing rather than some other descriptor.
    // g_unix_fd_list_get hands out a close-on-exec duplicate.
    if (handle >= 0 && handle < g_unix_fd_list_get_length(descriptors.get()))
      fd = g_unix_fd_list_get(descriptors.get(), handle, nullptr);
  }
  return fd;
}

}  // namespace norvale
