#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/glib/DesktopSessionAvailability.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/LogindConnection.h"
#include "platform/glib/LogindStandIn.h"
#include "platform/glib/PrivateSessionBus.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Change = std::pair<std::string, bool>;

// GNOME's screensaver on the private session bus: GetActive and the
// ActiveChanged signal, from a connection of its own on a worker thread.
class ScreensaverStandIn {
 public:
  explicit ScreensaverStandIn(bool active) : active_(active) {
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.gnome.ScreenSaver'><method name='GetActive'>"
        "<arg type='b' direction='out'/></method><signal name='ActiveChanged'>"
        "<arg type='b'/></signal></interface></node>",
        nullptr);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    auto started = ready.get_future();
    worker_ = std::thread([this, &ready] {
      // GDBus delivers a registered object's method calls to the context that is thread-default at
      // registration. With this one pushed first, the worker's loop answers GetActive even while
      // the test thread is blocked in a synchronous call.
      g_main_context_push_thread_default(context_);
      connection_ = connectPrivateSessionBus();
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
             GDBusMethodInvocation* invocation, void* data) {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(b)", static_cast<ScreensaverStandIn*>(data)->active_));
          },
          nullptr,
          nullptr,
          {}};
      // Registered before the name is requested, so a caller that sees the name owned also finds
      // the object. `this` is the handler's data, through which it reads active_.
      registration_ =
          g_dbus_connection_register_object(connection_, "/org/gnome/ScreenSaver",
                                            node_->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariantPtr::adopt(g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.gnome.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
      ready.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    started.wait();
  }
  ~ScreensaverStandIn() {
    g_main_loop_quit(loop_);
    // The worker uses the loop, the context and the connection until it ends, so it is joined
    // before they are released.
    worker_.join();
    g_main_loop_unref(loop_);
    g_dbus_connection_unregister_object(connection_, registration_);
    // Adopted so that the reference is dropped when the destructor ends, after the connection has
    // been closed.
    auto connection = GObjectPtr<GDBusConnection>::adopt(connection_);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node_);
    g_main_context_unref(context_);
  }
  // Broadcasts the signal alone. active_ stays as it was, so GetActive would still answer the
  // initial value.
  void emitActive(bool active) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/gnome/ScreenSaver",
                                  "org.gnome.ScreenSaver", "ActiveChanged",
                                  g_variant_new("(b)", active), nullptr);
  }

 private:
  bool active_;
  GDBusNodeInfo* node_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  std::thread worker_;
};

TEST(DesktopSessionAvailability, ReadsAtCreationAndReportsEachChange) {
  GLibTestLoop loop;
  LogindStandIn logind;
  ASSERT_TRUE(logind.owned());
  ScreensaverStandIn screensaver(false);
  auto sessionBus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  DesktopSessionAvailability availability(
      LogindConnection::open(LogindStandIn::sessionBusAddress()), logind.sessionPath(),
      sessionBus.get());
  EXPECT_EQ(availability.initial().sessionInactive, false);
  EXPECT_EQ(availability.initial().locked, false);
  EXPECT_EQ(availability.initial().screenSleeping, false);
  EXPECT_EQ(availability.screensaver(), "org.gnome.ScreenSaver");

  std::vector<Change> changes;
  availability.onChange = [&](std::string_view reason, bool suspended) {
    changes.emplace_back(std::string(reason), suspended);
  };
  // Were the impostor's signal counted, an extra {"sleep", true} would head the list and the
  // comparison with `expected` would fail.
  logind.emitPrepareForSleepAsImpostor(true);  // not logind's owner: ignored
  logind.emitPrepareForSleep(true);
  logind.emitPrepareForSleep(false);
  // LockedHint and the Lock signal are reported separately even though both say locked, hence two
  // {"lock", true} in the expected list. Active turning false comes out inverted, as {"session",
  // true}.
  logind.emitBooleanChange(logind.sessionPath(), "org.freedesktop.login1.Session", "LockedHint",
                           true);
  logind.emitLock(logind.sessionPath());
  logind.emitBooleanChange(logind.sessionPath(), "org.freedesktop.login1.Session", "Active", false);
  screensaver.emitActive(true);
  // logind's in its order; the screensaver's comes over another connection.
  const std::vector<Change> expected = {
      {"sleep", true}, {"sleep", false}, {"lock", true}, {"lock", true}, {"session", true}};
  // Five changes from logind and one from the screensaver make six. The further 100 ms give a
  // surplus report time to arrive, which the exact comparisons below would catch.
  ASSERT_TRUE(loop.iterateUntil([&] { return changes.size() >= expected.size() + 1; }, 3000ms));
  loop.iterateUntil([] { return false; }, 100ms);
  std::vector<Change> fromLogind;
  for (const Change& change : changes)
    if (change.first != "screen") fromLogind.push_back(change);
  EXPECT_EQ(fromLogind, expected);
  EXPECT_EQ(std::count(changes.begin(), changes.end(), Change("screen", true)), 1);
}

TEST(DesktopSessionAvailability, WithoutLogindOrScreensaverFactsStayUnknown) {
  GLibTestLoop loop;
  DesktopSessionAvailability availability(
      LogindConnection::open(LogindStandIn::sessionBusAddress()),
      "/org/freedesktop/login1/session/c7", nullptr);
  EXPECT_FALSE(availability.initial().sessionInactive);
  EXPECT_FALSE(availability.initial().locked);
  EXPECT_EQ(availability.initial().screenSleeping, false);
  EXPECT_EQ(availability.screensaver(), "");
}

}  // namespace
}  // namespace norvale
