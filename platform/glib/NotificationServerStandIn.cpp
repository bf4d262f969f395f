/*
 * Plays a desktop notification server on the private test bus and keeps what clients send it. A
 * worker thread runs the GDBus handlers, and the constructor waits until that worker has exported
 * the object and asked for the name. Handlers append to the lists under the lock, and the test
 * thread reads copies of them. In hanging mode Notify calls are kept unanswered until the
 * destructor fails them.
 */
#include "platform/glib/NotificationServerStandIn.h"

#include <gio/gio.h>

#include <future>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/PrivateSessionBus.h"

namespace norvale {

namespace {

// GDBus refuses calls whose arguments do not match these types, so the handler can unpack its
// parameters without checking them. The format strings below must be kept in step with this text.
constexpr const char* kNotificationsIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

}  // namespace

// Blocks until the worker is ready to serve, so a client created right after it finds the server
// on the bus.
NotificationServerStandIn::NotificationServerStandIn(bool hangs) : hangs_(hangs) {
  nodeInfo_ = g_dbus_node_info_new_for_xml(kNotificationsIntrospection, nullptr);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  worker_ = std::thread([this, &ready] {
    // Must come before the registration below, which binds the handlers to the thread's default
    // context at that moment. Otherwise the loop run here would not dispatch them.
    g_main_context_push_thread_default(context_);
    connection_ = connectPrivateSessionBus();
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, void* data) {
          auto* self = static_cast<NotificationServerStandIn*>(data);
          const std::string name = method;
          // Held for the whole call, so a test never sees a list half changed.
          std::lock_guard guard(self->lock_);
          if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
          } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            self->closed_.push_back(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
          } else if (self->hangs_) {
            // Only Notify hangs; the other two methods are still answered. The invocation stays
            // owned by the list, because an invocation is released by answering it.
            self->unanswered_.push_back(invocation);
          } else {
            Posted posted;
            const gchar *app, *icon, *summary, *body;
            guint32 replaces = 0;
            GVariantIter* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 timeout = 0;
            // The "&s" strings point into `parameters` and are copied into `posted` before the
            // call is answered. The actions iterator and the hints come back owned and have to be
            // released here.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary,
                          &body, &actions, &hints, &timeout);
            g_variant_iter_free(actions);
            const GVariantPtr ownedHints = GVariantPtr::adopt(hints);
            posted.appName = app;
            posted.summary = summary;
            posted.body = body;
            gboolean silent = FALSE;
            // The lookup leaves the variable alone when the hint is absent or not a boolean, so
            // the default of false stands.
            g_variant_lookup(hints, "suppress-sound", "b", &silent);
            posted.suppressSound = silent;
            const gchar* entry = nullptr;
            // The entry is borrowed from the hints, which `ownedHints` keeps alive until the block
            // ends.
            if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) posted.desktopEntry = entry;
            // Ids count up from 41: the first notification gets 41, the second 42. A test can thus
            // tell an id from a list index, and none is zero.
            posted.id = static_cast<std::uint32_t>(self->posted_.size() + 41);
            self->posted_.push_back(posted);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", posted.id));
          }
        },
        nullptr,
        nullptr,
        {}};
    // Exported before the name is requested, so a client never meets the name without the object.
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                      nodeInfo_->interfaces[0], &vtable, this,
                                                      nullptr, nullptr);
    GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    ready.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  started.wait();
}

NotificationServerStandIn::~NotificationServerStandIn() {
  g_main_loop_quit(loop_);
  worker_.join();
  // Done after the join, so the list needs no lock, and before the connection is closed, since
  // each answer goes out over it. Answering also releases the invocation.
  for (GDBusMethodInvocation* invocation : unanswered_)
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "gone");
  g_main_loop_unref(loop_);
  g_dbus_connection_unregister_object(connection_, registration_);
  auto connection = GObjectPtr<GDBusConnection>::adopt(connection_);
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  g_dbus_node_info_unref(nodeInfo_);
  g_main_context_unref(context_);
}

// Returns a copy, so the caller can go through it while the worker adds more.
std::vector<NotificationServerStandIn::Posted> NotificationServerStandIn::posted() const {
  std::lock_guard guard(lock_);
  return posted_;
}

std::vector<std::uint32_t> NotificationServerStandIn::closed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

}  // namespace norvale
