/*
 * Answers systemd manager calls on the private bus from a worker thread that runs its own GLib
 * main context. The constructor starts the worker and waits until setUp() has tried to connect,
 * register the object and take the bus name. From then on onMethodCall() runs on the worker while
 * the test thread uses the public methods, so the unit table, the refusal flag and the call list
 * are shared under lock_.
 */
#include "platform/glib/Systemd1StandIn.h"

#include <gio/gio.h>

#include <future>
#include <stdexcept>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/PrivateSessionBus.h"

namespace norvale {

namespace {
// GDBus checks incoming calls against this description, so the format strings in onMethodCall()
// must agree with the signatures here.
constexpr const char* kSystemd1Introspection =
    "<node><interface name='org.freedesktop.systemd1.Manager'>"
    "<method name='GetUnitFileState'><arg type='s' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='EnableUnitFiles'><arg type='as' direction='in'/><arg type='b' direction='in'/>"
    "<arg type='b' direction='in'/><arg type='b' direction='out'/>"
    "<arg type='a(sss)' direction='out'/></method>"
    "<method name='Reload'/>"
    "<method name='StartUnit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "</interface></node>";
}  // namespace

Systemd1StandIn::Systemd1StandIn() {
  nodeInfo_ = g_dbus_node_info_new_for_xml(kSystemd1Introspection, nullptr);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  worker_ = std::thread([this, &ready] {
    // Must come before setUp(): GDBus delivers an object's method calls to the context that was
    // the thread's default when the object was registered.
    g_main_context_push_thread_default(context_);
    setUp();
    ready.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // owned_ is written before the promise is set, so it is settled once the constructor returns and
  // owned() needs no lock.
  started.wait();
}

Systemd1StandIn::~Systemd1StandIn() {
  g_main_loop_quit(loop_);
  worker_.join();
  g_main_loop_unref(loop_);
  // Null when setUp() could not connect; then there is no object to unregister and nothing to
  // close.
  if (connection_) {
    g_dbus_connection_unregister_object(connection_, registration_);
    auto connection = GObjectPtr<GDBusConnection>::adopt(std::exchange(connection_, nullptr));
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  }
  g_dbus_node_info_unref(nodeInfo_);
  g_main_context_unref(context_);
}

void Systemd1StandIn::setUp() {
  connection_ = connectPrivateSessionBus();
  if (!connection_) return;
  static const GDBusInterfaceVTable vtable = {&Systemd1StandIn::onMethodCall, nullptr, nullptr, {}};
  // Registered before the name is requested, so a client that finds the name also finds the
  // object.
  registration_ =
      g_dbus_connection_register_object(connection_, "/org/freedesktop/systemd1",
                                        nodeInfo_->interfaces[0], &vtable, this, nullptr, nullptr);
  auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.systemd1", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return;
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  // Only a reply code of 1 counts as ownership; with 3, for example, owned_ stays false, as it
  // does when the call fails.
  owned_ = result == 1;
}

void Systemd1StandIn::setState(const std::string& unit, const std::string& state) {
  std::lock_guard lock(lock_);
  states_[unit] = state;
}

void Systemd1StandIn::refuseEnable(bool refuse) {
  std::lock_guard lock(lock_);
  refuseEnable_ = refuse;
}

std::vector<std::string> Systemd1StandIn::calls() const {
  std::lock_guard lock(lock_);
  return calls_;
}

void Systemd1StandIn::onMethodCall(GDBusConnection*, const char*, const char*, const char*,
                                   const char* method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation, void* data) {
  auto* self = static_cast<Systemd1StandIn*>(data);
  const std::string name = method;
  std::lock_guard lock(self->lock_);
  // Recorded before the answer is chosen, so refused and failed calls are listed too.
  self->calls_.push_back(name);
  if (name == "GetUnitFileState") {
    const gchar* unit = nullptr;
    // "&s" borrows the string from the parameters, so it is not freed.
    g_variant_get(parameters, "(&s)", &unit);
    auto it = self->states_.find(unit);
    if (it == self->states_.end()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.systemd1.NoSuchUnit",
                                                 "No such unit");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", it->second.c_str()));
  } else if (name == "EnableUnitFiles") {
    if (self->refuseEnable_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "Unit file is masked");
      return;
    }
    GVariantIter* units = nullptr;
    gboolean runtime = FALSE;
    gboolean force = FALSE;
    g_variant_get(parameters, "(asbb)", &units, &runtime, &force);
    const gchar* unit = nullptr;
    while (g_variant_iter_next(units, "&s", &unit)) self->states_[unit] = "enabled";
    g_variant_iter_free(units);
    // The empty array needs its element type spelled out, as there is no element to infer it from.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(b@a(sss))", FALSE,
                                  g_variant_new_array(G_VARIANT_TYPE("(sss)"), nullptr, 0)));
  } else if (name == "Reload") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "StartUnit") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(o)", "/org/freedesktop/systemd1/job/1"));
  }
}

}  // namespace norvale
