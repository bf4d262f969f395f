#include "platform/glib/Systemd1LaunchAgentRegistry.h"

#include <gio/gio.h>

#include <stdexcept>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/PrivateSessionBus.h"

namespace norvale {

namespace {

constexpr const char* kService = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr int kTimeoutMs = 10000;

class Systemd1LaunchAgentRegistry final : public LaunchAgentRegistry {
 public:
  explicit Systemd1LaunchAgentRegistry(std::string unit) : unit_(std::move(unit)) {}

  std::string unitFileState() override {
    GObjectPtr<GDBusConnection> connection = connect();
    if (!connection) return {};
    auto reply = GVariantPtr::adopt(
        g_dbus_connection_call_sync(connection.get(), kService, kPath, kManager, "GetUnitFileState",
                                    g_variant_new("(s)", unit_.c_str()), G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr));
    if (!reply) return {};
    const gchar* state = nullptr;
    g_variant_get(reply.get(), "(&s)", &state);
    return state ? state : "";
  }

  void enableAndStart() override {
    GObjectPtr<GDBusConnection> connection = connect();
    if (!connection) throw std::runtime_error("no session bus");
    const gchar* files[] = {unit_.c_str(), nullptr};
    call(connection.get(), "EnableUnitFiles", g_variant_new("(^asbb)", files, FALSE, FALSE),
         G_VARIANT_TYPE("(ba(sss))"));
    call(connection.get(), "Reload", nullptr, nullptr);
    call(connection.get(), "StartUnit", g_variant_new("(ss)", unit_.c_str(), "replace"),
         G_VARIANT_TYPE("(o)"));
  }

 private:
  static GObjectPtr<GDBusConnection> connect() {
    return GObjectPtr<GDBusConnection>::adopt(connectPrivateSessionBus());
  }

  static void call(GDBusConnection* connection, const char* method, GVariant* parameters,
                   const GVariantType* replyType) {
    GError* raw = nullptr;
    auto reply = GVariantPtr::adopt(
        g_dbus_connection_call_sync(connection, kService, kPath, kManager, method, parameters,
                                    replyType, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &raw));
    auto error = GErrorPtr::adopt(raw);
    if (!reply) throw std::runtime_error(error ? error->message : method);
  }

  const std::string unit_;
};

}  // namespace

std::unique_ptr<LaunchAgentRegistry> makeSystemd1LaunchAgentRegistry(std::string unit) {
  return std::make_unique<Systemd1LaunchAgentRegistry>(std::move(unit));
}

}  // namespace norvale
