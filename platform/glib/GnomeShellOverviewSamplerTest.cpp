#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/GnomeShellOverviewSampler.h"
#include "platform/glib/PrivateSessionBus.h"

namespace norvale {
namespace {

// A stand-in for GNOME Shell on the test session's bus: its own connection
// owns "org.gnome.Shell" and exports /org/gnome/Shell with an
// "OverviewActive" property of the given type, and announces a change of it
// with PropertiesChanged as the shell does. When responsive, a worker thread
// runs the connection's main context; otherwise nobody does and every call
// to the object goes unanswered. It counts the reads of the property it
// answered.
class ShellStandIn {
 public:
  ShellStandIn(const char* propertyType, bool responsive, bool active = false)
      : responsive_(responsive), active_(active) {
    const std::string xml = std::string(
                                "<node><interface name='org.gnome.Shell'>"
                                "<property name='OverviewActive' type='") +
                            propertyType + "' access='read'/></interface></node>";
    nodeInfo_ = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    // GDBus dispatches an object's calls on the context that was the thread default when the
    // object was registered, so context_ is pushed around setUp() in both modes.
    context_ = g_main_context_new();
    if (responsive_) {
      loop_ = g_main_loop_new(context_, FALSE);
      std::promise<void> ready;
      auto started = ready.get_future();
      worker_ = std::thread([this, &ready] {
        g_main_context_push_thread_default(context_);
        setUp();
        ready.set_value();
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
      });
      started.wait();
    } else {
      // Nobody iterates context_ after this, so a Get stays queued there. The synchronous calls in
      // setUp() still finish, because GDBus does its socket work on a thread of its own.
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
    if (connection_) {
      g_dbus_connection_unregister_object(connection_.get(), registration_);
      g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
      connection_.reset();
    }
    g_dbus_node_info_unref(nodeInfo_);
    g_main_context_unref(context_);
  }

  bool owned() const { return owned_; }
  int reads() const { return reads_; }

  // The overview opens or closes: the new value is announced on the bus.
  void changeActive(bool active) {
    active_ = active;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "OverviewActive", g_variant_new_boolean(active));
    // g_variant_new consumes the builder's contents; the null builder given for "as" makes an
    // empty list of invalidated names.
    ASSERT_TRUE(g_dbus_connection_emit_signal(
        connection_.get(), nullptr, "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
        "PropertiesChanged", g_variant_new("(sa{sv}as)", "org.gnome.Shell", &changed, nullptr),
        nullptr));
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  }

  // The same, announced without the value: whoever cares must read it.
  void invalidateActive(bool active) {
    // Stored before the signal goes out: the worker may answer the sampler's read at once, and
    // must then give the new value.
    active_ = active;
    const gchar* invalidated[] = {"OverviewActive", nullptr};
    ASSERT_TRUE(g_dbus_connection_emit_signal(
        connection_.get(), nullptr, "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
        "PropertiesChanged",
        g_variant_new("(s@a{sv}^as)", "org.gnome.Shell",
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), invalidated),
        nullptr));
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  }

 private:
  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GError**, gpointer data) {
    auto* self = static_cast<ShellStandIn*>(data);
    // Counted before the answer is sent, so a test that sees the count rise cannot assume the
    // sampler has the value yet.
    ++self->reads_;
    const char* type = self->nodeInfo_->interfaces[0]->properties[0]->signature;
    if (std::string(type) == "b") return g_variant_new_boolean(self->active_.load());
    // For a property declared "s" the reply is well formed but holds a string, so booleanInReply()
    // yields nothing.
    return g_variant_new_string("yes");
  }

  // A failed assertion leaves only this function: the constructor still completes and owned_ stays
  // false, which is what the tests' check of owned() catches.
  void setUp() {
    connection_ = GObjectPtr<GDBusConnection>::adopt(connectPrivateSessionBus());
    ASSERT_TRUE(connection_.get());
    static const GDBusInterfaceVTable vtable = {nullptr, &ShellStandIn::getProperty, nullptr, {}};
    // Registered before the name is requested. The sampler reads as soon as it sees an owner, and
    // a read that failed for want of the object would leave its state unknown until a later signal
    // or owner.
    registration_ = g_dbus_connection_register_object(connection_.get(), "/org/gnome/Shell",
                                                      nodeInfo_->interfaces[0], &vtable, this,
                                                      nullptr, nullptr);
    ASSERT_NE(registration_, 0u);
    // RequestName answers synchronously, so the name is owned before any
    // sampler looks for it. 4 = do not queue; 1 = now the primary owner.
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.gnome.Shell", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    ASSERT_TRUE(reply);
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    owned_ = result == 1;
  }

  bool responsive_;
  GDBusNodeInfo* nodeInfo_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread worker_;
  GObjectPtr<GDBusConnection> connection_;
  guint registration_ = 0;
  // The worker reads active_ and advances reads_ while the test thread uses them, hence the
  // atomics; owned_ is settled before the constructor returns.
  std::atomic<bool> active_;
  std::atomic<int> reads_{0};
  bool owned_ = false;
};

// The sampler's answers arrive on the main context, which the test runs.
bool waitFor(const std::function<bool()>& done) {
  // Longer than the sampler's 2000 ms read timeout, so a slow read has ended one way or the other
  // before the wait gives up.
  return iterateDefaultContextUntil(done, std::chrono::seconds(5));
}

TEST(DesktopOverviewSamplerTest, NoticesAShellThatAppearsAfterTheSamplerStarted) {
  auto sampler = makeDesktopOverviewSampler();
  ASSERT_NE(sampler, nullptr);
  iterateDefaultContextFor(std::chrono::milliseconds(100));
  // The never-active fallback would answer false here, so this also shows that the factory reached
  // the bus.
  EXPECT_EQ(sampler->overviewActive(), std::nullopt) << "no shell on the bus yet";

  // Active from the start and never signalled, so the true awaited below can only come from the
  // read made when the owner appears.
  ShellStandIn shell("b", true, true);
  ASSERT_TRUE(shell.owned());
  EXPECT_TRUE(waitFor([&] { return sampler->overviewActive() == std::optional<bool>(true); }));
}

TEST(DesktopOverviewSamplerTest, FollowsTheShellsAnnouncedChangesWithoutAskingAgain) {
  ShellStandIn shell("b", true);
  ASSERT_TRUE(shell.owned());
  auto sampler = makeDesktopOverviewSampler();
  // Without this check the fallback, which always answers false, would satisfy the wait that
  // follows.
  ASSERT_NE(dynamic_cast<GnomeShellOverviewSampler*>(sampler.get()), nullptr);
  ASSERT_TRUE(waitFor([&] { return sampler->overviewActive() == std::optional<bool>(false); }));
  const int reads = shell.reads();
  EXPECT_EQ(reads, 1) << "one read when the shell was found";

  // Each value differs from the one before it, starting from false, so each wait can only be met
  // by its own signal. The last one leaves true, which makes the invalidation to false a change as
  // well.
  for (bool active : {true, false, true}) {
    shell.changeActive(active);
    EXPECT_TRUE(waitFor([&] { return sampler->overviewActive() == std::optional<bool>(active); }));
  }
  EXPECT_EQ(shell.reads(), reads) << "a change is taken from the signal, not asked for";

  shell.invalidateActive(false);
  EXPECT_TRUE(waitFor([&] { return sampler->overviewActive() == std::optional<bool>(false); }));
  EXPECT_EQ(shell.reads(), reads + 1) << "a change without its value is read";
}

TEST(DesktopOverviewSamplerTest, APropertyOfAnotherTypeGivesNothing) {
  ShellStandIn shell("s", true);
  ASSERT_TRUE(shell.owned());
  auto sampler = GnomeShellOverviewSampler::connect();
  ASSERT_NE(sampler, nullptr);
  ASSERT_TRUE(waitFor([&] {
    sampler->overviewActive();
    return shell.reads() >= 1;
  }));
  iterateDefaultContextFor(std::chrono::milliseconds(100));  // the answer comes back
  EXPECT_EQ(sampler->overviewActive(), std::nullopt);
}

TEST(DesktopOverviewSamplerTest, AShellThatLeavesTheBusGivesNothing) {
  auto sampler = GnomeShellOverviewSampler::connect();
  ASSERT_NE(sampler, nullptr);
  {
    ShellStandIn shell("b", true, true);
    ASSERT_TRUE(shell.owned());
    EXPECT_TRUE(waitFor([&] { return sampler->overviewActive() == std::optional<bool>(true); }));
    EXPECT_TRUE(sampler->shellPresent());
  }
  EXPECT_TRUE(waitFor([&] { return !sampler->shellPresent(); }));
  // Needs no wait of its own: onShellVanished() clears the owner and the cached value in the same
  // callback.
  EXPECT_EQ(sampler->overviewActive(), std::nullopt);
}

TEST(DesktopOverviewSamplerTest, AShellThatDoesNotAnswerNeverHoldsUpTheCaller) {
  ShellStandIn shell("b", false);
  ASSERT_TRUE(shell.owned());
  auto sampler = GnomeShellOverviewSampler::connect();
  ASSERT_NE(sampler, nullptr);
  ASSERT_TRUE(waitFor([&] { return sampler->shellPresent(); }));
  // Four samples a second for half a second, while the read goes unanswered.
  for (int i = 0; i < 2; ++i) {
    // Two rounds of 250 ms stay well inside the 2000 ms timeout, so the read is still pending at
    // both samples; a sampler that waited for it would far exceed 20 ms.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(sampler->overviewActive(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(20));
    iterateDefaultContextFor(std::chrono::milliseconds(250));
  }
}

TEST(DesktopOverviewSamplerTest, AnnouncesEveryChangeOfItsAnswer) {
  auto sampler = GnomeShellOverviewSampler::connect();
  ASSERT_NE(sampler, nullptr);
  std::vector<std::optional<bool>> announced;
  ASSERT_TRUE(sampler->announceChanges([&] { announced.push_back(sampler->overviewActive()); }));
  {
    // The callbacks for a missing and then an appearing owner announce nothing, because the state
    // is already unknown. The first entry is therefore the change from unknown to false.
    ShellStandIn shell("b", true, false);
    ASSERT_TRUE(shell.owned());
    ASSERT_TRUE(waitFor([&] { return announced.size() == 1; })) << "the first read's answer";
    shell.changeActive(true);
    ASSERT_TRUE(waitFor([&] { return announced.size() == 2; })) << "a signalled value";
    // A new read keeps the old value until its answer arrives, so this adds one entry, false, with
    // no unknown state in between.
    shell.invalidateActive(false);
    ASSERT_TRUE(waitFor([&] { return announced.size() == 3; })) << "a value read after a signal";
  }
  ASSERT_TRUE(waitFor([&] { return announced.size() == 4; })) << "the shell leaving";
  // Comparing the whole sequence also catches a value that was announced twice or out of order.
  EXPECT_EQ(announced, (std::vector<std::optional<bool>>{false, true, false, std::nullopt}));
}

TEST(DesktopOverviewSamplerTest, NeverActiveSamplerIsAlwaysFalse) {
  NeverActiveOverviewSampler sampler;
  EXPECT_EQ(sampler.overviewActive(), std::optional<bool>(false));
}

}  // namespace
}  // namespace norvale
