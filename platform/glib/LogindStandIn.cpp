/*
 * Plays logind over a real bus connection. The constructor starts a worker thread whose own
 * GMainContext receives the method calls, and returns once setUp() has exported the objects and
 * asked for the name. A granted Inhibit makes a pipe: the client gets the write end, the read end
 * stays here, and a hang-up on it shows that the client has let go. The worker and the test's
 * thread share inhibitors_ under lock_, and the destructor joins the worker before it takes
 * anything apart.
 */
#include "platform/glib/LogindStandIn.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <utility>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/PrivateSessionBus.h"

namespace norvale {

namespace {

// The order of the interfaces matters: setUp() takes interfaces[0] for the manager and
// interfaces[1] for the session. GDBus checks incoming calls against these signatures before it
// calls the handlers, so they unpack parameters without a type check of their own. A changed
// signature needs the matching g_variant_get format changed too.
constexpr const char* kIntrospection =
    "<node>"
    "<interface name='org.freedesktop.login1.Manager'>"
    "<method name='GetSession'><arg type='s' direction='in'/><arg type='o' "
    "direction='out'/></method>"
    "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' "
    "direction='out'/></method>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' "
    "direction='out'/></method>"
    "<signal name='PrepareForSleep'><arg type='b'/></signal>"
    "</interface>"
    "<interface name='org.freedesktop.login1.Session'>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Active' type='b' access='read'/>"
    "<property name='LockedHint' type='b' access='read'/>"
    "<signal name='Lock'/>"
    "</interface>"
    "</node>";

GObjectPtr<GDBusConnection> connectToSessionBus() {
  auto address = LogindStandIn::sessionBusAddress();
  auto connection = GObjectPtr<GDBusConnection>::adopt(connectPrivateBus(address.c_str()));
  if (!connection) throw std::runtime_error("no session bus");
  return connection;
}

}  // namespace

std::string LogindStandIn::sessionBusAddress() {
  auto address =
      GCharPtr::adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) throw std::runtime_error("no session bus address");
  return address.get();
}

LogindStandIn::LogindStandIn() : LogindStandIn(Options{}) {}

LogindStandIn::LogindStandIn(Options options) : options_(std::move(options)) {
  nodeInfo_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // With a context of its own, the worker can answer while the test's thread is blocked in a
  // synchronous call. On a context run by that same thread, the call would wait for itself until
  // it timed out.
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  worker_ = std::thread([this, &ready] {
    // Must come before setUp(): GDBus delivers calls for an object to the context that was the
    // thread default when the object was registered.
    g_main_context_push_thread_default(context_);
    setUp();
    ready.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // The worker writes connection_ and owned_ before it sets the promise, so the test's thread can
  // read them without the lock from here on.
  started.wait();
}

LogindStandIn::~LogindStandIn() {
  g_main_loop_quit(loop_);
  // After the join no handler runs, so the rest of the teardown touches the members without the
  // lock.
  worker_.join();
  g_main_loop_unref(loop_);
  for (auto registration : registrations_)
    g_dbus_connection_unregister_object(connection_, registration);
  // The reference setUp() took is dropped here.
  auto connection = GObjectPtr<GDBusConnection>::adopt(std::exchange(connection_, nullptr));
  // Closing the connection also makes the bus drop the name, so no ReleaseName call is needed.
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  g_dbus_node_info_unref(nodeInfo_);
  g_main_context_unref(context_);
  // Read ends stay open until here, even for released inhibitors, so that an index can be probed
  // at any time before.
  for (auto& inhibitor : inhibitors_) close(inhibitor.readEnd);
}

std::string LogindStandIn::sessionPath() const {
  return "/org/freedesktop/login1/session/" + options_.sessionID;
}

void LogindStandIn::setUp() {
  connection_ = connectToSessionBus().release();
  static const GDBusInterfaceVTable vtable = {
      &LogindStandIn::onMethodCall, &LogindStandIn::onGetProperty, nullptr, {}};
  // The objects are exported before the name is requested, so a client that sees the name finds
  // them in place.
  registrations_.push_back(g_dbus_connection_register_object(connection_, "/org/freedesktop/login1",
                                                             nodeInfo_->interfaces[0], &vtable,
                                                             this, nullptr, nullptr));
  registrations_.push_back(g_dbus_connection_register_object(connection_, sessionPath().c_str(),
                                                             nodeInfo_->interfaces[1], &vtable,
                                                             this, nullptr, nullptr));
  // The alias serves the same properties as the real object. With the default options a client
  // reads "Id" = "c7" here, asks GetSession("c7") and gets "/org/freedesktop/login1/session/c7".
  // Turning the option off makes that last way of finding a session fail.
  if (options_.hasAutoSession) {
    registrations_.push_back(g_dbus_connection_register_object(
        connection_, "/org/freedesktop/login1/session/auto", nodeInfo_->interfaces[1], &vtable,
        this, nullptr, nullptr));
  }
  // 4 = do not queue; 1 = now the primary owner.
  auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!reply) return;
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  // When another connection has the name, the bus answers 3 and owned_ stays false.
  owned_ = result == 1;
}

// Runs on the worker thread. Each branch for a declared method answers the invocation exactly
// once: the return functions consume it, and a caller left without an answer would wait for its
// timeout.
void LogindStandIn::onMethodCall(GDBusConnection*, const char*, const char*, const char*,
                                 const char* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, void* data) {
  auto* self = static_cast<LogindStandIn*>(data);
  std::string name = method;
  if (name == "GetSession") {
    const gchar* id = nullptr;
    // "&s" borrows the text from `parameters`, so there is nothing to free.
    g_variant_get(parameters, "(&s)", &id);
    if (self->options_.sessionID == id) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(o)", self->sessionPath().c_str()));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSuchSession",
                                                 "No session by that id");
    }
  } else if (name == "GetSessionByPID") {
    // Counted before the option is checked, so refused lookups count too. Atomic, because the
    // test's thread reads it.
    ++self->byPIDCalls_;
    if (self->options_.answersByPID) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(o)", self->sessionPath().c_str()));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation,
                                                 "org.freedesktop.login1.NoSessionForPID",
                                                 "PID does not belong to any known session");
    }
  } else if (name == "Inhibit") {
    if (self->options_.refusesInhibit) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.AccessDenied", "Permission denied");
      return;
    }
    Inhibitor inhibitor;
    const gchar *what, *who, *why, *mode;
    // These pointers live only as long as `parameters`; the assignments below copy the text for
    // the tests to read later.
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    inhibitor.what = what;
    inhibitor.who = who;
    inhibitor.why = why;
    inhibitor.mode = mode;
    int ends[2];
    if (pipe(ends) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "pipe");
      return;
    }
    inhibitor.readEnd = ends[0];
    auto list = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new());
    gint index = g_unix_fd_list_append(list.get(), ends[1], nullptr);
    // The list holds its own duplicate of the write end. If this one stayed open, the pipe would
    // not hang up when the client closes its copy, and every wait for a release would time out.
    close(ends[1]);
    {
      // Recorded before the reply goes out, so a test finds the entry as soon as its inhibit()
      // call returns.
      std::lock_guard guard(self->lock_);
      self->inhibitors_.push_back(inhibitor);
    }
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index),
                                                            list.get());
  }
}

// "Id" gives the configured session id. Both other properties are boolean: "Active" reads true and
// "LockedHint" reads false.
GVariant* LogindStandIn::onGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                       const char* property, GError**, void* data) {
  auto* self = static_cast<LogindStandIn*>(data);
  std::string name = property;
  if (name == "Id") return g_variant_new_string(self->options_.sessionID.c_str());
  return g_variant_new_boolean(name == "Active");
}

void LogindStandIn::emitPrepareForSleep(bool sleeping) {
  // With no destination the signal goes to whoever subscribed. The call only queues the message,
  // so a return does not mean that a client has seen it.
  g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep",
                                g_variant_new("(b)", sleeping), nullptr);
}

void LogindStandIn::emitLock(const std::string& path) {
  g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(),
                                "org.freedesktop.login1.Session", "Lock", nullptr, nullptr);
}

void LogindStandIn::emitBooleanChange(const std::string& path, const std::string& interface,
                                      const std::string& property, bool value) {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", property.c_str(), g_variant_new_boolean(value));
  // The interface name is the first argument, on which clients can filter with arg0.
  // g_variant_new() consumes the builder, and the null after it stands for an empty list of
  // invalidated properties.
  g_dbus_connection_emit_signal(
      connection_, nullptr, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}as)", interface.c_str(), &changed, nullptr), nullptr);
}

// Path, interface and member match the real signal; only the sender differs. A client that
// subscribed by logind's name must therefore ignore it.
void LogindStandIn::emitPrepareForSleepAsImpostor(bool sleeping) {
  auto owner = connectToSessionBus();
  GDBusConnection* impostor = owner.get();
  g_dbus_connection_emit_signal(impostor, nullptr, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep",
                                g_variant_new("(b)", sleeping), nullptr);
  // The bus handles one connection's messages in order: once it answers,
  // the signal has been passed on, ahead of anything sent after this.
  GVariantPtr::adopt(g_dbus_connection_call_sync(
      impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  g_dbus_connection_close_sync(impostor, nullptr, nullptr);
}

// Returns a copy, since the worker may grow the vector at any moment. The readEnd numbers in it
// are still owned by this object and must not be closed by the caller.
std::vector<LogindStandIn::Inhibitor> LogindStandIn::inhibitors() const {
  std::lock_guard guard(lock_);
  return inhibitors_;
}

bool LogindStandIn::inhibitorHeld(std::size_t index) const {
  std::lock_guard guard(lock_);
  if (index >= inhibitors_.size()) return false;
  // Nothing is written to the pipe, so with a timeout of 0 an open write end gives revents 0,
  // meaning held. Once the last write end closes, poll reports POLLHUP, which needs no request in
  // `events`.
  pollfd probe{inhibitors_[index].readEnd, POLLIN, 0};
  if (poll(&probe, 1, 0) < 0) return false;
  return (probe.revents & (POLLHUP | POLLIN)) == 0;
}

}  // namespace norvale

namespace norvale {

bool LogindStandIn::waitForRelease(std::size_t index, int timeoutMs) const {
  int readEnd = -1;
  {
    // The lock covers only the lookup. Held during the poll, it would block the worker in its next
    // Inhibit for up to `timeoutMs`. The number stays valid after unlocking because read ends are
    // closed only in the destructor.
    std::lock_guard guard(lock_);
    if (index >= inhibitors_.size()) return false;
    readEnd = inhibitors_[index].readEnd;
  }
  pollfd probe{readEnd, POLLIN, 0};
  // A timeout (0) and an error (-1) both give false, as does an unknown index, so false alone does
  // not prove that the hold still exists.
  if (poll(&probe, 1, timeoutMs) <= 0) return false;
  return (probe.revents & (POLLHUP | POLLIN)) != 0;
}

}  // namespace norvale
