/*
 * Sends notification requests to the desktop's notification service over D-Bus and turns the
 * replies into coroutine results. Questions that need an answer go through one helper, which
 * starts an asynchronous call and resumes the awaiting task from GIO's callback, with the reply or
 * with a std::runtime_error. The id that a post returns is what a later close takes. A null
 * connection means there is no session bus, and each path handles it before touching GIO.
 */
#include "platform/glib/GIODesktopNotifications.h"

#include <gio/gio.h>

#include <stdexcept>

#include "base/async/Completion.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"

namespace norvale {

namespace {

constexpr int kTimeoutMs = 2000;
// Serves as both the bus name and the interface name, so it is passed twice in each call.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// One call, its reply or failure handed to the awaiting task. The completion
// copy owned by the callback outlives an abandoned awaiter harmlessly.
Task<GVariantPtr> call(GDBusConnection* connection, const char* method, GVariant* parameters,
                       const GVariantType* replyType) {
  // The parameters arrive as a floating reference, which g_dbus_connection_call would consume. No
  // call is made here, so they are sunk and released by hand or they would leak.
  if (connection == nullptr) {
    if (parameters != nullptr) GVariantPtr::adopt(g_variant_ref_sink(parameters));
    throw std::runtime_error("no session bus");
  }
  GVariantPtr reply = co_await CompletionAwaiter<GVariantPtr>(
      [=](Completion<GVariantPtr> completion, const TaskContext&) {
        // There is no cancellable, so a started call runs until its reply or the time-out. The
        // callback comes once either way and frees the heap copy of the completion through `done`.
        g_dbus_connection_call(
            connection, kName, kPath, kName, method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE,
            kTimeoutMs, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Completion<GVariantPtr>> done(
                  static_cast<Completion<GVariantPtr>*>(data));
              GError* error = nullptr;
              GVariantPtr value = GVariantPtr::adopt(
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
              // A D-Bus error, a time-out and a reply of another type than replyType all end here,
              // as a null value with `error` set.
              if (!value) {
                const GErrorPtr owned = GErrorPtr::adopt(error);
                done->reject(std::make_exception_ptr(
                    std::runtime_error(owned ? owned.get()->message : "no reply")));
                return;
              }
              done->resolve(std::move(value));
            },
            new Completion<GVariantPtr>(completion));
        return std::function<void()>{};
      });
  co_return reply;
}

}  // namespace

GIODesktopNotifications::GIODesktopNotifications() {
  // Blocks until the bus answers. Failure is not reported here: the pointer stays null,
  // available() then gives false and post() throws.
  connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

GIODesktopNotifications::~GIODesktopNotifications() {
  // The temporary drops the reference at once. The connection is shared within the process, so it
  // is not closed.
  if (connection_ != nullptr) GObjectPtr<GDBusConnection>::adopt(connection_);
}

// The contents of the reply do not matter, only that a well-formed one came. A missing bus or
// service and a time-out all give false.
Task<bool> GIODesktopNotifications::available() {
  try {
    co_await call(connection_, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"));
    co_return true;
  } catch (const std::runtime_error&) {
    co_return false;
  }
}

Task<std::uint32_t> GIODesktopNotifications::post(Notification notification) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound",
                        g_variant_new_boolean(notification.silent));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(notification.desktopEntry.c_str()));
  // The values follow the signature in order. The null in sixth place, for "as", builds an empty
  // array, and g_variant_new consumes the hints builder, which therefore needs no clearing.
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", notification.appName.c_str(), 0u, "",
                    notification.summary.c_str(), notification.body.c_str(), nullptr, &hints, -1);
  // Throws std::runtime_error to the awaiting caller on failure. The reply type was checked by the
  // call, so the unpacking below fits.
  const GVariantPtr reply = co_await call(connection_, "Notify", parameters, G_VARIANT_TYPE("(u)"));
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  co_return id;
}

void GIODesktopNotifications::close(std::uint32_t id) {
  if (connection_ == nullptr) return;
  // Fire and forget: a notification already gone is no failure.
  g_dbus_connection_call(connection_, kName, kPath, kName, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
                         nullptr, nullptr, nullptr);
}

}  // namespace norvale
