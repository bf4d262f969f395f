#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/glib/GLibPtr.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkSharingPanelControls.h"
#include "platform/gtk/GtkTestInput.h"

// The sharing sheet's link line in a real GTK window: a link too long for
// its column wraps, but never inside its token, and what the user selects
// is the link as it is.

namespace norvale {
namespace sharing_panel_controls_desktop_test {
namespace {

void settle(int milliseconds = 300) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(5000);
  }
}

TEST(GtkSharingPanelControls, ALongLinkWrapsOnlyBeforeItsTokenAndCopiesWhole) {
  ASSERT_TRUE(initGtkDesktopForTesting(SyntheticInput::coreEvents));
  GtkSharingPanelControls controls;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 440, 600);
  gtk_container_add(GTK_CONTAINER(window), controls.widget());
  const std::string token = "Qm9vdHN0cmFwLWxpbmstdG9rZW4tZm9yLXRoZS1zaGVl";
  const std::string link = "http://127.0.0.1:43117/share#token=" + token;
  controls.setText(SharingControl::publicLink, link);
  controls.setVisible(SharingControl::publicLink, true);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  settle();

  GtkWidget* label = controls.controlWidget(SharingControl::publicLink);
  ASSERT_TRUE(GTK_IS_LABEL(label));
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(label)), link) << "the text itself is never changed";
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
  const std::size_t tokenStart = link.size() - token.size();
  const int lines = pango_layout_get_line_count(layout);
  EXPECT_GE(lines, 2) << "the link is meant not to fit one line of the column";
  for (int i = 1; i < lines; ++i) {
    const std::size_t start =
        static_cast<std::size_t>(pango_layout_get_line_readonly(layout, i)->start_index);
    EXPECT_FALSE(start > tokenStart && start < link.size())
        << "line " << i << " starts inside the token, at byte " << start;
  }
  // Nothing of the link is cut off at the label's edge.
  PangoRectangle ink;
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  EXPECT_LE(logical.width, gtk_widget_get_allocated_width(label));

  // Selected by a triple click (the label takes no keyboard focus, so the
  // selection is what a middle click pastes): the whole link.
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
  gtk_clipboard_set_text(clipboard, "", -1);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  int lx = 0;
  int ly = 0;
  gtk_widget_translate_coordinates(label, window, 4, 4, &lx, &ly);
  for (int i = 0; i < 3; ++i) clickScreenForTesting(x + lx, y + ly);
  settle(300);
  const GCharPtr copied = GCharPtr::adopt(gtk_clipboard_wait_for_text(clipboard));
  ASSERT_NE(copied.get(), nullptr);
  EXPECT_EQ(std::string(copied.get()), link);

  const std::filesystem::path directory = NORVALE_GTK_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(directory);
  const std::filesystem::path png = directory / "sharing-link-wrap.png";
  ASSERT_TRUE(writeScreenPNGForTesting(x, y, gtk_widget_get_allocated_width(window),
                                       gtk_widget_get_allocated_height(window), png));
  std::printf("sharing link line: %s\n", png.c_str());
  gtk_widget_destroy(window);
  settle(50);
}

}  // namespace
}  // namespace sharing_panel_controls_desktop_test
}  // namespace norvale
