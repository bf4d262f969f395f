#include "platform/glib/StatusNotifierWatcherStandIn.h"

#include <gio/gio.h>

#include <algorithm>
#include <future>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/PrivateSessionBus.h"

namespace norvale {

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";

constexpr const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

struct Vanish {
  StatusNotifierWatcherStandIn* self;
  std::string service;
};

}  // namespace

StatusNotifierWatcherStandIn::StatusNotifierWatcherStandIn(bool host) : host_(host) {
  nodeInfo_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  worker_ = std::thread([this, &ready] {
    g_main_context_push_thread_default(context_);
    connection_ = connectPrivateSessionBus();
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection* connection, const char* sender, const char*, const char*,
           const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
           void* data) {
          auto* self = static_cast<StatusNotifierWatcherStandIn*>(data);
          if (std::string(method) != "RegisterStatusNotifierItem") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
          }
          const gchar* argument = nullptr;
          g_variant_get(parameters, "(&s)", &argument);
          // An object path names an item on the caller's own connection.
          const std::string service = argument[0] == '/' ? std::string(sender) : argument;
          {
            std::lock_guard guard(self->lock_);
            const bool known =
                std::any_of(self->items_.begin(), self->items_.end(),
                            [&](const Registered& r) { return r.service == service; });
            if (!known) {
              Registered registered{service, 0};
              registered.watch = g_bus_watch_name_on_connection(
                  connection, service.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                  [](GDBusConnection*, const gchar*, gpointer vanish) {
                    auto* gone = static_cast<Vanish*>(vanish);
                    gone->self->forget(gone->service);
                  },
                  new Vanish{self, service},
                  [](gpointer vanish) { delete static_cast<Vanish*>(vanish); });
              self->items_.push_back(registered);
            }
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
          g_dbus_connection_emit_signal(connection, nullptr, kPath, kName,
                                        "StatusNotifierItemRegistered",
                                        g_variant_new("(s)", service.c_str()), nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
           void* data) -> GVariant* {
          auto* self = static_cast<StatusNotifierWatcherStandIn*>(data);
          std::lock_guard guard(self->lock_);
          const std::string name = property;
          if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host_);
          if (name == "ProtocolVersion") return g_variant_new_int32(0);
          GVariantBuilder builder;
          g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
          for (const Registered& item : self->items_)
            g_variant_builder_add(&builder, "s", item.service.c_str());
          return g_variant_builder_end(&builder);
        },
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(connection_, kPath, nodeInfo_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kName, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    ready.set_value();
    g_main_loop_run(loop_);
    {
      std::lock_guard guard(lock_);
      for (const Registered& item : items_) g_bus_unwatch_name(item.watch);
      items_.clear();
    }
    g_main_context_pop_thread_default(context_);
  });
  started.wait();
}

StatusNotifierWatcherStandIn::~StatusNotifierWatcherStandIn() {
  g_main_loop_quit(loop_);
  worker_.join();
  g_main_loop_unref(loop_);
  g_dbus_connection_unregister_object(connection_, registration_);
  auto connection = GObjectPtr<GDBusConnection>::adopt(connection_);
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  g_dbus_node_info_unref(nodeInfo_);
  // Pending sources (the name watches' last notifications) go with it.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

std::vector<std::string> StatusNotifierWatcherStandIn::items() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> services;
  for (const Registered& item : items_) services.push_back(item.service);
  return services;
}

void StatusNotifierWatcherStandIn::setHost(bool present) {
  {
    std::lock_guard guard(lock_);
    host_ = present;
  }
  g_dbus_connection_emit_signal(
      connection_, nullptr, kPath, kName,
      present ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
      nullptr);
}

void StatusNotifierWatcherStandIn::forget(const std::string& service) {
  {
    std::lock_guard guard(lock_);
    auto found = std::find_if(items_.begin(), items_.end(),
                              [&](const Registered& r) { return r.service == service; });
    if (found == items_.end()) return;
    g_bus_unwatch_name(found->watch);
    items_.erase(found);
  }
  g_dbus_connection_emit_signal(connection_, nullptr, kPath, kName,
                                "StatusNotifierItemUnregistered",
                                g_variant_new("(s)", service.c_str()), nullptr);
}

}  // namespace norvale
