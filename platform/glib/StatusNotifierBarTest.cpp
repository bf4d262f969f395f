#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/StatusNotifierBar.h"
#include "platform/glib/StatusNotifierPanelForTesting.h"
#include "platform/glib/StatusNotifierWatcherStandIn.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

StatusItemLook menuLook() {
  StatusItemLook look;
  look.title = "Zunka menu";
  look.toolTip = "Zunka";
  look.iconFile = "/opt/norvale/Brand/menulogo.png";
  using Kind = StatusMenuEntry::Kind;
  look.menu = {{Kind::action, 1, "Open Zunka", true}, {Kind::action, 2, "New_Note", true},
               {Kind::separator, 0, "", true},        {Kind::label, 0, "Zunka v0.1.0", true},
               {Kind::separator, 0, "", true},        {Kind::action, 4, "Quit Zunka", true}};
  return look;
}

// A registered item shows its look and its menu to the desktop, and a click
// in the menu reaches the item as the entry's tag.
TEST(StatusNotifierBar, RegistersWithTheWatcherAndServesItsLookAndMenu) {
  GLibTestLoop loop;
  StatusNotifierWatcherStandIn watcher;
  std::unique_ptr<StatusNotifierBar> bar = StatusNotifierBar::sessionBus();
  ASSERT_NE(bar, nullptr);
  int changes = 0;
  bar->onShownChanged = [&] { ++changes; };
  std::unique_ptr<StatusItem> item = bar->add("zunka", menuLook());
  std::vector<int> selected;
  item->onSelect = [&](int tag) { selected.push_back(tag); };
  ASSERT_TRUE(loop.iterateUntil([&] { return item->shown(); }, 3000ms));
  EXPECT_GE(changes, 1);
  ASSERT_EQ(watcher.items().size(), 1u);
  const std::string service = watcher.items()[0];

  StatusNotifierPanelForTesting panel(loop);
  EXPECT_EQ(panel.text(service, "Id"), "jp.quorel.foundation.zunka");
  EXPECT_EQ(panel.text(service, "Title"), "Zunka menu");
  EXPECT_EQ(panel.text(service, "Status"), "Active");
  EXPECT_EQ(panel.text(service, "IconName"), "menulogo");
  EXPECT_EQ(panel.text(service, "IconThemePath"), "/opt/norvale/Brand");
  EXPECT_EQ(panel.text(service, "XAyatanaLabel"), "");
  EXPECT_EQ(panel.toolTip(service), "Zunka");
  EXPECT_EQ(panel.menuPath(service), "/MenuBar");
  EXPECT_TRUE(panel.itemIsMenu(service));

  const StatusNotifierPanelForTesting::Layout layout = panel.layout(service);
  ASSERT_EQ(layout.entries.size(), 6u);
  const std::vector<std::string> labels{"Open Zunka",   "New__Note", "",
                                        "Zunka v0.1.0", "",          "Quit Zunka"};
  const std::vector<bool> enabled{true, true, false, false, false, true};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(layout.entries[i].id, static_cast<int>(i + 1));
    EXPECT_EQ(layout.entries[i].label, labels[i]);
    EXPECT_EQ(layout.entries[i].enabled, enabled[i]);
    EXPECT_EQ(layout.entries[i].type, labels[i].empty() ? "separator" : "");
  }

  // Only action entries report; the version line, a separator and an id
  // the menu never had do nothing.
  panel.click(service, 2);
  panel.click(service, 4);
  panel.click(service, 3);
  panel.click(service, 99);
  panel.click(service, 6);
  EXPECT_EQ(selected, (std::vector<int>{2, 4}));

  // Opening the menu lets the item refresh its entries; the host is told a
  // new layout is there.
  item->onMenuOpening = [&] {
    StatusItemLook look = menuLook();
    look.menu[1].enabled = false;
    item->setLook(look);
  };
  EXPECT_TRUE(panel.aboutToShow(service));
  const StatusNotifierPanelForTesting::Layout after = panel.layout(service);
  EXPECT_GT(after.revision, layout.revision);
  ASSERT_EQ(after.entries.size(), 6u);
  EXPECT_FALSE(after.entries[1].enabled);
  // Asked again with nothing changed: no update.
  EXPECT_FALSE(panel.aboutToShow(service));

  // A text item: its label shows in the bar; a themed icon stands for it
  // where the host draws no label.
  StatusItemLook look = menuLook();
  look.label = "● 収録中";
  look.iconFile.clear();
  look.iconName = "media-record";
  item->setLook(look);
  EXPECT_EQ(panel.text(service, "XAyatanaLabel"), "● 収録中");
  EXPECT_EQ(panel.text(service, "IconName"), "media-record");
  EXPECT_EQ(panel.text(service, "IconThemePath"), "");

  // Destroyed, its name leaves the bus and the watcher forgets it.
  item.reset();
  EXPECT_TRUE(loop.iterateUntil([&] { return watcher.items().empty(); }, 3000ms));
}

// Items count as shown only while a watcher with a host has them: they wait
// for a watcher, stop counting when the host or the watcher goes, and come
// back with the next watcher.
TEST(StatusNotifierBar, ShownFollowsTheWatcherAndItsHost) {
  GLibTestLoop loop;
  std::unique_ptr<StatusNotifierBar> bar = StatusNotifierBar::sessionBus();
  ASSERT_NE(bar, nullptr);
  int changes = 0;
  bar->onShownChanged = [&] { ++changes; };
  StatusItemLook look;
  look.label = "14:30 予定";
  look.title = "14:30 予定";
  std::unique_ptr<StatusItem> item = bar->add("calendar", look);
  loop.iterateUntil([] { return false; }, 200ms);
  EXPECT_FALSE(item->shown());
  EXPECT_FALSE(bar->watcherPresent());

  auto watcher = std::make_unique<StatusNotifierWatcherStandIn>();
  ASSERT_TRUE(loop.iterateUntil([&] { return item->shown(); }, 3000ms));
  EXPECT_EQ(watcher->items().size(), 1u);

  watcher->setHost(false);
  ASSERT_TRUE(loop.iterateUntil([&] { return !item->shown(); }, 3000ms));
  watcher->setHost(true);
  ASSERT_TRUE(loop.iterateUntil([&] { return item->shown(); }, 3000ms));

  const int before = changes;
  watcher.reset();
  ASSERT_TRUE(loop.iterateUntil([&] { return !item->shown(); }, 3000ms));
  EXPECT_GT(changes, before);
  EXPECT_FALSE(bar->watcherPresent());

  // A watcher without a host: registered, yet not shown.
  watcher = std::make_unique<StatusNotifierWatcherStandIn>(false);
  ASSERT_TRUE(loop.iterateUntil([&] { return watcher->items().size() == 1; }, 3000ms));
  loop.iterateUntil([] { return false; }, 100ms);
  EXPECT_FALSE(item->shown());
  watcher->setHost(true);
  EXPECT_TRUE(loop.iterateUntil([&] { return item->shown(); }, 3000ms));
}

}  // namespace
}  // namespace norvale
