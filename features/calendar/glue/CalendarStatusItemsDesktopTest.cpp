#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/composition/AppCalendarEnvironment.h"
#include "features/calendar/flows/CalendarPlatform.h"
#include "features/calendar/glue/CalendarOwner.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/StatusNotifierBar.h"
#include "platform/glib/StatusNotifierPanelForTesting.h"
#include "platform/glib/StatusNotifierWatcherStandIn.h"
#include "platform/media/MediaPlayers.h"
#include "platform/notify/DesktopNotifications.h"
#include "platform/session/SessionAvailability.h"
#include "platform/ui/ReminderPanelView.h"
#include "platform/ui/StatusItemBar.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

// Of the desktop only the menu bar, on the session bus: no reminder panel,
// session availability, notifications, players or brand images.
class SessionBusMenuOnly final : public CalendarPlatform {
 public:
  std::unique_ptr<ReminderPanelView> makeReminderPanel() override { return nullptr; }
  std::unique_ptr<SessionAvailability> makeAvailability() override { return nullptr; }
  std::unique_ptr<DesktopNotifications> makeNotifications() override { return nullptr; }
  std::unique_ptr<MediaPlayers> makeMediaPlayers() override { return nullptr; }
  std::unique_ptr<StatusItemBar> makeStatusItemBar() override {
    return StatusNotifierBar::sessionBus();
  }
  std::filesystem::path brandFolder() const override { return {}; }
  std::shared_ptr<Executor> mediaQueue() const override { return nullptr; }
};

// The application's menu-bar item on a private session bus with a stand-in
// watcher: what the desktop's panel reads and clicks reaches the window
// actions, and the close button hides the window only while a host shows
// the item.
TEST(CalendarStatusItems, TheApplicationItemReachesTheWindowActionsWhileAHostShowsIt) {
  GLibTestLoop loop;
  auto watcher = std::make_unique<StatusNotifierWatcherStandIn>();
  AppHarness harness;
  harness.useFixtureEnvironment();
  auto platform = std::make_shared<SessionBusMenuOnly>();
  CalendarOwner* owner = nullptr;
  harness.makeOwners = [&](AppDelegate& delegate) {
    AppOwners owners = ScriptedFlows::owners(harness.flows);
    auto made =
        std::make_shared<CalendarOwner>(makeAppCalendarEnvironment(delegate, owners), platform);
    owner = made.get();
    owners.calendar = made;
    return owners;
  };
  AppDelegate& app = harness.launch();
  harness.loadPage();
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(loop.iterateUntil([&] { return owner->statusItemShown(); }, 3000ms));
  ASSERT_EQ(watcher->items().size(), 1u);
  const std::string service = watcher->items()[0];

  StatusNotifierPanelForTesting panel(loop);
  EXPECT_EQ(panel.toolTip(service), "Zunka");
  EXPECT_EQ(panel.text(service, "Title"), "Zunka menu");
  // No brand folder here: the letter stands in for the logo.
  EXPECT_EQ(panel.text(service, "XAyatanaLabel"), "Z");
  std::vector<std::string> labels;
  for (const auto& entry : panel.layout(service).entries) labels.push_back(entry.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Zunka", "New Note", "Settings\u2026", "",
                                              "Zunka v0.1.0", "", "Quit Zunka"}));

  // New Note from the panel makes a note through the window's actions.
  ASSERT_TRUE(app.windowActionPolicy().allows(WindowAction::newNote));
  panel.click(service, 2);
  harness.executor.runUntilIdle();
  EXPECT_EQ(harness.flows->count("createNote resetSearch"), 1u);

  // With the item shown, the close button hides the window and the item
  // brings it back.
  FakeWindow& window = harness.kit.window();
  window.requestClose();
  harness.executor.runUntilIdle();
  EXPECT_FALSE(window.presence().visible);
  EXPECT_EQ(harness.application.leaveCount, 0);
  panel.click(service, 1);
  harness.executor.runUntilIdle();
  EXPECT_TRUE(window.presence().visible);

  // Hidden again, then the desktop's watcher goes: the item is no longer
  // shown and the window comes back, since nothing else could reach it.
  window.requestClose();
  harness.executor.runUntilIdle();
  ASSERT_FALSE(window.presence().visible);
  watcher.reset();
  ASSERT_TRUE(loop.iterateUntil([&] { return !owner->statusItemShown(); }, 3000ms));
  EXPECT_TRUE(window.presence().visible);

  // A new watcher brings the item back; its host leaving is enough for the
  // close button to quit through the guard again.
  watcher = std::make_unique<StatusNotifierWatcherStandIn>();
  ASSERT_TRUE(loop.iterateUntil([&] { return owner->statusItemShown(); }, 3000ms));
  watcher->setHost(false);
  ASSERT_TRUE(loop.iterateUntil([&] { return !owner->statusItemShown(); }, 3000ms));
  window.requestClose();
  harness.executor.runUntilIdle();
  EXPECT_EQ(harness.flows->count("confirmDiscard"), 1u);
  EXPECT_EQ(harness.application.leaveCount, 1);
  EXPECT_TRUE(app.launch().terminating);
  // The teardown takes the item off the desktop.
  EXPECT_TRUE(loop.iterateUntil([&] { return watcher->items().empty(); }, 3000ms));
}

}  // namespace
}  // namespace norvale
