#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/glib/StatusNotifierBar.h"
#include "platform/glib/StatusNotifierWatcherStandIn.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// A caller on the bus as a desktop's panel is: its blocking calls run on a
// thread of their own while the test iterates the items' main context.
class PanelClient {
 public:
  explicit PanelClient(GLibTestLoop& loop) : loop_(loop) {
    connection_ = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  }

  GVariantPtr call(const std::string& service, const char* path, const char* interface,
                   const char* method, GVariant* parameters) {
    GDBusConnection* bus = connection_.get();
    GVariant* sunk = parameters ? g_variant_ref_sink(parameters) : nullptr;
    auto reply = std::async(std::launch::async, [=] {
      GVariant* answer =
          g_dbus_connection_call_sync(bus, service.c_str(), path, interface, method, sunk,
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
      if (sunk) g_variant_unref(sunk);
      return answer;
    });
    EXPECT_TRUE(loop_.iterateUntil(
        [&] { return reply.wait_for(0s) == std::future_status::ready; }, 4000ms));
    return GVariantPtr::adopt(reply.get());
  }

  // One property of the item, as its variant's content.
  GVariantPtr property(const std::string& service, const char* name) {
    GVariantPtr reply =
        call(service, kItemPath, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return {};
    GVariantPtr boxed = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
    return GVariantPtr::adopt(g_variant_get_variant(boxed.get()));
  }

  std::string text(const std::string& service, const char* name) {
    GVariantPtr value = property(service, name);
    return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)
               ? g_variant_get_string(value.get(), nullptr)
               : "<none>";
  }

  struct Entry {
    int id = 0;
    std::string type;
    std::string label;
    bool enabled = false;
  };
  struct Layout {
    unsigned revision = 0;
    std::vector<Entry> entries;
  };

  Layout layout(const std::string& service) {
    GVariantPtr reply = call(service, kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    Layout layout;
    if (!reply) return layout;
    GVariantPtr root = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 1));
    g_variant_get_child(reply.get(), 0, "u", &layout.revision);
    GVariantPtr children = GVariantPtr::adopt(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      GVariantPtr boxed = GVariantPtr::adopt(g_variant_get_child_value(children.get(), i));
      GVariantPtr node = GVariantPtr::adopt(g_variant_get_variant(boxed.get()));
      Entry entry;
      GVariantPtr properties = GVariantPtr::adopt(g_variant_get_child_value(node.get(), 1));
      g_variant_get_child(node.get(), 0, "i", &entry.id);
      const gchar* value = nullptr;
      if (g_variant_lookup(properties.get(), "type", "&s", &value)) entry.type = value;
      if (g_variant_lookup(properties.get(), "label", "&s", &value)) entry.label = value;
      gboolean enabled = FALSE;
      if (g_variant_lookup(properties.get(), "enabled", "b", &enabled)) entry.enabled = enabled;
      layout.entries.push_back(entry);
    }
    return layout;
  }

  void click(const std::string& service, int id) {
    call(service, kMenuPath, "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
  }

 private:
  GLibTestLoop& loop_;
  GObjectPtr<GDBusConnection> connection_;
};

StatusItemLook menuLook() {
  StatusItemLook look;
  look.title = "Zunka menu";
  look.toolTip = "Zunka";
  look.iconFile = "/opt/norvale/Brand/menulogo.png";
  using Kind = StatusMenuEntry::Kind;
  look.menu = {{Kind::action, 1, "Open Zunka", true},  {Kind::action, 2, "New_Note", true},
               {Kind::separator, 0, "", true},         {Kind::label, 0, "Zunka v0.1.0", true},
               {Kind::separator, 0, "", true},         {Kind::action, 4, "Quit Zunka", true}};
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

  PanelClient panel(loop);
  EXPECT_EQ(panel.text(service, "Id"), "jp.quorel.foundation.zunka");
  EXPECT_EQ(panel.text(service, "Title"), "Zunka menu");
  EXPECT_EQ(panel.text(service, "Status"), "Active");
  EXPECT_EQ(panel.text(service, "IconName"), "menulogo");
  EXPECT_EQ(panel.text(service, "IconThemePath"), "/opt/norvale/Brand");
  EXPECT_EQ(panel.text(service, "XAyatanaLabel"), "");
  GVariantPtr tip = panel.property(service, "ToolTip");
  ASSERT_TRUE(tip);
  const gchar* tipText = nullptr;
  g_variant_get_child(tip.get(), 2, "&s", &tipText);
  EXPECT_STREQ(tipText, "Zunka");
  GVariantPtr menu = panel.property(service, "Menu");
  ASSERT_TRUE(menu);
  EXPECT_STREQ(g_variant_get_string(menu.get(), nullptr), kMenuPath);
  GVariantPtr isMenu = panel.property(service, "ItemIsMenu");
  ASSERT_TRUE(isMenu);
  EXPECT_TRUE(g_variant_get_boolean(isMenu.get()));

  const PanelClient::Layout layout = panel.layout(service);
  ASSERT_EQ(layout.entries.size(), 6u);
  const std::vector<std::string> labels{"Open Zunka", "New__Note", "", "Zunka v0.1.0", "",
                                        "Quit Zunka"};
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
  GVariantPtr update = panel.call(service, kMenuPath, "com.canonical.dbusmenu", "AboutToShow",
                                  g_variant_new("(i)", 0));
  ASSERT_TRUE(update);
  gboolean needUpdate = FALSE;
  g_variant_get(update.get(), "(b)", &needUpdate);
  EXPECT_TRUE(needUpdate);
  const PanelClient::Layout after = panel.layout(service);
  EXPECT_GT(after.revision, layout.revision);
  ASSERT_EQ(after.entries.size(), 6u);
  EXPECT_FALSE(after.entries[1].enabled);
  // Asked again with nothing changed: no update.
  update = panel.call(service, kMenuPath, "com.canonical.dbusmenu", "AboutToShow",
                      g_variant_new("(i)", 0));
  g_variant_get(update.get(), "(b)", &needUpdate);
  EXPECT_FALSE(needUpdate);

  // A text item: its label shows in the bar.
  StatusItemLook look = menuLook();
  look.label = "● 収録中";
  item->setLook(look);
  EXPECT_EQ(panel.text(service, "XAyatanaLabel"), "● 収録中");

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
