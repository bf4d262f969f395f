#include <gtest/gtest.h>

#include <chrono>

#include "features/calendar/rules/SystemSummaryNotificationDelivery.h"
#include "platform/glib/GIODesktopNotifications.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/NotificationServerStandIn.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

// Follows one notification from permission to withdrawal. The second add is refused by
// shouldPresent, so one post is recorded although two were asked for.
TEST(GIODesktopNotifications, PostsWithTheFieldsAndWithdrawsById) {
  GLibTestLoop loop;
  GLibExecutor executor(loop.context());
  NotificationServerStandIn server;
  GIODesktopNotifications notifications;
  SystemSummaryNotificationDelivery delivery(executor, notifications);
  EXPECT_EQ(loop.run(executor, delivery.permission(), 3s), "AUTHORIZED");
  EXPECT_TRUE(loop.run(executor, delivery.requestPermission(), 3s));

  loop.run(executor, delivery.add("quorel.summary.a"), 3s);
  // Not live any more right before posting: nothing is posted.
  delivery.shouldPresent = [](const std::string& identifier) {
    return identifier != "quorel.summary.b";
  };
  loop.run(executor, delivery.add("quorel.summary.b"), 3s);
  ASSERT_EQ(server.posted().size(), 1u);
  const auto posted = server.posted()[0];
  EXPECT_EQ(posted.appName, "Zunka");
  EXPECT_EQ(posted.summary, "Zunka");
  EXPECT_EQ(posted.body, "要約の候補ができました。Zunkaで確認してください。");
  EXPECT_TRUE(posted.suppressSound);
  EXPECT_EQ(posted.desktopEntry, "jp.quorel.foundation");

  // Of these identifiers only "quorel.summary.a" was posted, and it is removed twice. Exactly one
  // close with its id is expected, and the extra 100 ms let a superfluous one show up.
  delivery.remove({"other.a", "quorel.summary.b", "quorel.summary.a"});
  delivery.remove({"quorel.summary.a"});
  ASSERT_TRUE(loop.iterateUntil([&] { return !server.closed().empty(); }, 3000ms));
  loop.iterateUntil([] { return false; }, 100ms);
  EXPECT_EQ(server.closed(), std::vector<std::uint32_t>{posted.id});
}

TEST(GIODesktopNotifications, NoServerIsUnavailableAndAHangingOneFailsAfterTwoSeconds) {
  GLibTestLoop loop;
  GLibExecutor executor(loop.context());
  {
    // Scoped so that this client and delivery are gone before the hanging server starts.
    GIODesktopNotifications notifications;
    SystemSummaryNotificationDelivery delivery(executor, notifications);
    EXPECT_EQ(loop.run(executor, delivery.permission(), 3s), "UNAVAILABLE");
    EXPECT_THROW(loop.run(executor, delivery.add("quorel.summary.a"), 3s), std::runtime_error);
  }
  NotificationServerStandIn hanging(true);
  GIODesktopNotifications notifications;
  SystemSummaryNotificationDelivery delivery(executor, notifications);
  // Taken after the setup, so the time covers the add alone. The bounds allow for one 2 s time-out
  // with some tolerance, but not for two in a row.
  const auto started = std::chrono::steady_clock::now();
  try {
    loop.run(executor, delivery.add("quorel.summary.a"), 4s);
    ADD_FAILURE() << "a hanging server answered";
  } catch (const std::runtime_error& error) {
    // The failure has to come from the D-Bus call itself. An error that mentions a watchdog does
    // not count as the expected one.
    EXPECT_EQ(std::string(error.what()).find("watchdog"), std::string::npos) << error.what();
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3500ms);
}

}  // namespace
}  // namespace norvale
