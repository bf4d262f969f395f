#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/session/DesktopOverviewSampler.h"

namespace norvale {
namespace {

// A stand-in for GNOME Shell on the test session's bus: its own connection
// owns "org.gnome.Shell" and exports /org/gnome/Shell with an
// "OverviewActive" property of the given type. When responsive, a worker
// thread runs the connection's main context; otherwise nobody does and
// every call to the object goes unanswered.
class ShellStandIn {
 public:
  ShellStandIn(const char* propertyType, bool responsive) : responsive_(responsive) {
    const std::string xml = std::string(
                                "<node><interface name='org.gnome.Shell'>"
                                "<property name='OverviewActive' type='") +
                            propertyType + "' access='read'/></interface></node>";
    nodeInfo_ = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    context_ = g_main_context_new();
    if (responsive_) {
      loop_ = g_main_loop_new(context_, FALSE);
      std::promise<void> ready;
      auto started = ready.get_future();
      worker_ = std::thread([this, &ready] {
        // GDBus delivers an object's calls to the context that was thread-default when the object
        // was registered, so the push has to come before setUp().
        g_main_context_push_thread_default(context_);
        setUp();
        // The loop need not be running yet: a call that arrives earlier waits in the context until
        // it is.
        ready.set_value();
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
      });
      // By the time the constructor returns the name has been asked for, and this hand-over also
      // makes the worker's writes to connection_ and owned_ visible to the test's thread.
      started.wait();
    } else {
      // The object is registered on a context that nobody runs. The name is still owned, so the
      // bus forwards calls, but they stay queued and the caller runs into its timeout.
      g_main_context_push_thread_default(context_);
      setUp();
      g_main_context_pop_thread_default(context_);
    }
  }

  ~ShellStandIn() {
    if (worker_.joinable()) {
      g_main_loop_quit(loop_);
      worker_.join();
      g_main_loop_unref(loop_);
    }
    // Null when setUp() stopped before it had a connection.
    if (connection_) {
      g_dbus_connection_unregister_object(connection_, registration_);
      // Closing the connection makes the bus release the name, which is how a test lets the shell
      // "leave".
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_dbus_node_info_unref(nodeInfo_);
    g_main_context_unref(context_);
  }

  bool owned() const { return owned_; }
  void setActive(bool active) { active_ = active; }

 private:
  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GError**, gpointer data) {
    // `data` is the `this` given at registration.
    auto* self = static_cast<ShellStandIn*>(data);
    const char* type = self->nodeInfo_->interfaces[0]->properties[0]->signature;
    if (std::string(type) == "b") return g_variant_new_boolean(self->active_.load());
    // Fits the "s" that a test declares: GDBus expects a value of the property's declared type.
    return g_variant_new_string("yes");
  }

  void setUp() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A failed ASSERT leaves only setUp(), not the constructor or the test; owned_ then stays
    // false and the test's own check of owned() stops it.
    ASSERT_NE(address, nullptr);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    ASSERT_NE(connection_, nullptr);
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // Only the getter is filled in, since the XML declares one read-only property and no methods.
    static const GDBusInterfaceVTable vtable = {nullptr, &ShellStandIn::getProperty, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        connection_, "/org/gnome/Shell", nodeInfo_->interfaces[0], &vtable, this, nullptr, nullptr);
    ASSERT_NE(registration_, 0u);
    // RequestName answers synchronously, so the name is owned before any
    // sampler looks for it. 4 = do not queue; 1 = now the primary owner.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.gnome.Shell", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // If another connection has the name, the reply is 3 and owned_ stays false.
    owned_ = result == 1;
  }

  bool responsive_;
  GDBusNodeInfo* nodeInfo_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread worker_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::atomic<bool> active_{false};
  bool owned_ = false;
};

TEST(DesktopOverviewSamplerTest, WithoutGnomeShellOnTheBusTheFactoryGivesTheNeverActiveSampler) {
  // Needs a session without a real GNOME Shell. It holds with no session bus at all too, as
  // connect() then gives null and the factory falls back the same way.
  auto sampler = makeDesktopOverviewSampler();
  ASSERT_NE(sampler, nullptr);
  EXPECT_NE(dynamic_cast<NeverActiveOverviewSampler*>(sampler.get()), nullptr);
  EXPECT_EQ(sampler->overviewActive(), std::optional<bool>(false));
}

TEST(DesktopOverviewSamplerTest, ReadsTheShellsOverviewStateAsItFlips) {
  ShellStandIn shell("b", true);
  ASSERT_TRUE(shell.owned());
  auto sampler = makeDesktopOverviewSampler();
  ASSERT_NE(dynamic_cast<GnomeShellOverviewSampler*>(sampler.get()), nullptr);

  EXPECT_EQ(sampler->overviewActive(), std::optional<bool>(false));
  shell.setActive(true);
  EXPECT_EQ(sampler->overviewActive(), std::optional<bool>(true));
  // Asked twice without a change in between: reading the state does not use it up.
  EXPECT_EQ(sampler->overviewActive(), std::optional<bool>(true));
  shell.setActive(false);
  EXPECT_EQ(sampler->overviewActive(), std::optional<bool>(false));
}

TEST(DesktopOverviewSamplerTest, APropertyOfAnotherTypeGivesNothing) {
  ShellStandIn shell("s", true);
  ASSERT_TRUE(shell.owned());
  auto sampler = GnomeShellOverviewSampler::connect();
  ASSERT_NE(sampler, nullptr);
  // The call itself succeeds and brings back the string "yes"; the sampler's type check turns that
  // into nothing instead of false.
  EXPECT_EQ(sampler->overviewActive(), std::nullopt);
}

TEST(DesktopOverviewSamplerTest, AShellThatLeavesTheBusGivesNothing) {
  auto sampler = GnomeShellOverviewSampler::connect();
  ASSERT_NE(sampler, nullptr);
  {
    ShellStandIn shell("b", true);
    ASSERT_TRUE(shell.owned());
    shell.setActive(true);
    EXPECT_EQ(sampler->overviewActive(), std::optional<bool>(true));
    EXPECT_TRUE(sampler->shellPresent());
  }
  // The name has no owner now and the call may not start a service, so the bus answers with an
  // error. The earlier true is not remembered.
  EXPECT_EQ(sampler->overviewActive(), std::nullopt);
  EXPECT_FALSE(sampler->shellPresent());
}

TEST(DesktopOverviewSamplerTest, AShellThatDoesNotAnswerCostsNoMoreThanTheTimeout) {
  ShellStandIn shell("b", false);
  ASSERT_TRUE(shell.owned());
  auto sampler = GnomeShellOverviewSampler::connect();
  ASSERT_NE(sampler, nullptr);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sampler->overviewActive(), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the call really waited instead of failing at once, with 10 ms of
  // slack for timer rounding. The upper bound shows that the sampler's own timeout applied, as
  // GDBus's default is many seconds.
  EXPECT_GE(waited, std::chrono::milliseconds(GnomeShellOverviewSampler::kCallTimeoutMs - 10));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
}

TEST(DesktopOverviewSamplerTest, NeverActiveSamplerIsAlwaysFalse) {
  NeverActiveOverviewSampler sampler;
  EXPECT_EQ(sampler.overviewActive(), std::optional<bool>(false));
}

}  // namespace
}  // namespace norvale
