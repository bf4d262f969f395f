/*
 * Puts the reminder panel on a live X desktop and checks what a user would meet there. The single
 * test presents a panel, compares its window flags, place, size and texts with the expected ones,
 * saves a picture of it, and then clicks its buttons, whose callbacks record their names in one
 * list. GTK handles events only while its main loop runs, so each step that needs the X server is
 * followed by a wait that turns the loop.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkReminderPanelView.h"
#include "platform/gtk/GtkTestInput.h"

namespace norvale {
namespace {

// Always takes the full time, since it waits for no particular event. Pending events are drained
// first, and the 5 ms sleep keeps the loop from spinning.
void settle(int milliseconds = 300) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(5000);
  }
}

// Searches depth first, `root` included, and answers the first match or null.
GtkWidget* named(GtkWidget* root, const std::string& name) {
  if (gtk_widget_get_name(root) == name) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* each = children; each != nullptr && found == nullptr; each = each->next)
    found = named(GTK_WIDGET(each->data), name);
  // The caller owns the list but not the widgets in it. The loop ends by its condition rather than
  // by a return, so that this line is always reached.
  g_list_free(children);
  return found;
}

// Needs a label or a button: whatever is not a label is read as a button.
std::string textOf(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  return gtk_button_get_label(GTK_BUTTON(widget));
}

TEST(GtkReminderPanelView, FloatsAtTheTopRightAndReportsItsButtons) {
  ASSERT_TRUE(initGtkDesktopForTesting(SyntheticInput::coreEvents));
  GtkReminderPanelView panel;
  std::vector<std::string> calls;
  panel.onJoin = [&] { calls.push_back("join"); };
  panel.onNote = [&] { calls.push_back("note"); };
  panel.onDismiss = [&] { calls.push_back("close"); };
  ASSERT_TRUE(panel.present(ReminderPanelView::Content{
      .title = "定例ミーティング", .time = "5月1日 9:05 · まもなく開始", .canJoin = true}));
  // The window is mapped and placed through the X server, so its origin can be read only after the
  // events have come in.
  settle();
  auto* window = static_cast<GtkWidget*>(panel.windowForTesting());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(window));
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(window)));
  EXPECT_FALSE(gtk_window_get_accept_focus(GTK_WINDOW(window)));
  EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(window)));

  GdkRectangle area;
  // A display may have no primary monitor; the first one stands in for it.
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default())
                               ?: gdk_display_get_monitor(gdk_display_get_default(), 0),
                           &area);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  // No main window was given, so the work area decides: one starting at 0 and 1920 wide puts the
  // panel at 1920 - 360 - 18 = 1542.
  EXPECT_EQ(x, area.x + area.width - 360 - 18);
  EXPECT_EQ(y, area.y + 18);
  EXPECT_EQ(gtk_widget_get_allocated_width(window), 360);
  EXPECT_EQ(gtk_widget_get_allocated_height(window), 145);

  EXPECT_EQ(textOf(named(window, "reminder-title")), "定例ミーティング");
  EXPECT_EQ(textOf(named(window, "reminder-time")), "5月1日 9:05 · まもなく開始");
  EXPECT_EQ(textOf(named(window, "reminder-note")), "ノートを開く");
  EXPECT_EQ(textOf(named(window, "reminder-join")), "参加");
  EXPECT_EQ(textOf(named(window, "reminder-close")), "×");

  const std::filesystem::path directory = NORVALE_GTK_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(directory);
  const std::filesystem::path png = directory / "reminder-panel.png";
  ASSERT_TRUE(writeScreenPNGForTesting(x, y, 360, 145, png));
  std::printf("reminder panel: %s\n", png.c_str());

  // Real clicks, through the X server.
  ASSERT_TRUE(clickWidgetForTesting(named(window, "reminder-join")));
  settle(200);
  ASSERT_TRUE(clickWidgetForTesting(named(window, "reminder-note")));
  settle(200);
  ASSERT_TRUE(clickWidgetForTesting(named(window, "reminder-close")));
  settle(200);
  // Compares the whole list, so a missing, doubled or misplaced call fails too.
  EXPECT_EQ(calls, (std::vector<std::string>{"join", "note", "close"}));

  // Not joinable: no join button. None: no panel.
  ASSERT_TRUE(panel.present(
      ReminderPanelView::Content{.title = "会議の予定", .time = "t", .canJoin = false}));
  settle(100);
  // The window is asked for again, so the check does not depend on the earlier one having been
  // kept.
  EXPECT_EQ(named(static_cast<GtkWidget*>(panel.windowForTesting()), "reminder-join"), nullptr);
  EXPECT_FALSE(panel.present(std::nullopt));
  EXPECT_EQ(panel.windowForTesting(), nullptr);
}

}  // namespace
}  // namespace norvale
