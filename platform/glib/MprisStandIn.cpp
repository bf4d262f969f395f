/*
 * Plays a media player on the private test bus from a worker thread, so that client code under
 * test can make blocking calls without deadlocking against it. The constructor returns once the
 * worker has exported the object and asked for the name; the worker then answers calls until the
 * destructor stops its loop. The status and the hook are shared with the test thread under one
 * lock, while the pause count is atomic.
 */
#include "platform/glib/MprisStandIn.h"

#include <gio/gio.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/PrivateSessionBus.h"

namespace norvale {

namespace {

// Only what a client of this test needs: the status to read and the call that pauses.
constexpr const char* kPlayerIntrospection =
    "<node><interface name='org.mpris.MediaPlayer2.Player'>"
    "<method name='Pause'/>"
    "<property name='PlaybackStatus' type='s' access='read'/>"
    "</interface></node>";

}  // namespace

MprisStandIn::MprisStandIn(std::string busName, std::string status, bool silent)
    : busName_(std::move(busName)), silent_(silent), status_(std::move(status)) {
  nodeInfo_ = g_dbus_node_info_new_for_xml(kPlayerIntrospection, nullptr);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  worker_ = std::thread([this, &ready] {
    // GDBus runs an object's handlers on the context that was the thread's default at
    // registration, so this comes before the object is exported.
    g_main_context_push_thread_default(context_);
    // A connection of its own: the shared one belongs to the client side.
    connection_ = connectPrivateSessionBus();
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           GDBusMethodInvocation* invocation, void* data) {
          auto* self = static_cast<MprisStandIn*>(data);
          ++self->pauses_;
          {
            std::lock_guard guard(self->lock_);
            self->status_ = "Paused";
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
           void* data) -> GVariant* {
          auto* self = static_cast<MprisStandIn*>(data);
          // Copied under the lock and called outside it, so a hook may itself call status() or
          // onStatusAsked() without deadlocking.
          std::function<void()> hook;
          {
            std::lock_guard guard(self->lock_);
            hook = self->hook_;
          }
          if (hook) hook();
          // Sleeps on the only worker thread, so a Pause sent in the meantime waits as well.
          if (self->silent_) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
          // Locked again only now, so the answer carries the status as it is after the hook and
          // the delay.
          std::lock_guard guard(self->lock_);
          return g_variant_new_string(self->status_.c_str());
        },
        nullptr,
        {}};
    // The object is exported before the name is requested, so a client that sees the name also
    // finds the player behind it.
    registration_ = g_dbus_connection_register_object(connection_, "/org/mpris/MediaPlayer2",
                                                      nodeInfo_->interfaces[0], &vtable, this,
                                                      nullptr, nullptr);
    GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", busName_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    ready.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  started.wait();
}

// The worker is joined first: after that no handler can touch the members, and the rest can be
// released from this thread. Closing the connection also makes the bus give up the name.
MprisStandIn::~MprisStandIn() {
  g_main_loop_quit(loop_);
  worker_.join();
  g_main_loop_unref(loop_);
  g_dbus_connection_unregister_object(connection_, registration_);
  auto connection = GObjectPtr<GDBusConnection>::adopt(connection_);
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  g_dbus_node_info_unref(nodeInfo_);
  g_main_context_unref(context_);
}

std::string MprisStandIn::status() const {
  std::lock_guard guard(lock_);
  return status_;
}

// Replaces the earlier hook; an empty function turns it off.
void MprisStandIn::onStatusAsked(std::function<void()> hook) {
  std::lock_guard guard(lock_);
  hook_ = std::move(hook);
}

}  // namespace norvale
