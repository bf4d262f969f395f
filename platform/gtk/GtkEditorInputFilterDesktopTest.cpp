/*
 * Checks the filter with events built by hand and delivered straight to a focused entry, which
 * stands in for the web view. The fixture attaches a recording owner to the entry; each test then
 * flips the owner's flags and compares three results: whether the event was handled, which history
 * keys the owner recorded, and what text the entry holds. The mapping from key to undo or redo is
 * tested apart, without a window.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkEditorInputFilter.h"
#include "platform/ui/EditorInputOwner.h"

// The editor input filter on a real entry in a window under the desktop
// session's Xvfb: key and button events as GDK delivers them to the widget.

namespace norvale {
namespace {

using namespace std::chrono_literals;

// Records each history key it is offered, even when takesKeys makes it decline. Both flags are
// read at every event, so a test can change them after the filter is attached.
struct KeyHistoryOwner final : EditorInputOwner {
  bool inputInhibited() const override { return inhibited; }
  bool historyKey(bool redo) override {
    keys.push_back(redo ? "redo" : "undo");
    return takesKeys;
  }
  void historyMenu(bool) override {}
  bool acceptsFileDrop() const override { return false; }
  bool dropFiles(const std::vector<std::string>&) override { return false; }
  bool inhibited = false;
  bool takesKeys = true;
  std::vector<std::string> keys;
};

class GtkEditorInputFilterDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry_ = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window_), entry_);
    gtk_widget_show_all(window_);
    // The events below need the entry's GdkWindow, so the test waits until the entry is mapped.
    ASSERT_TRUE(iterateDefaultContextUntil([this] { return gtk_widget_get_mapped(entry_); }, 10s));
    gtk_widget_grab_focus(entry_);
    GtkEditorInputFilter::attach(entry_, owner_);
  }

  void TearDown() override { gtk_widget_destroy(window_); }

  // Delivers a key press to the entry as GDK would; true when handled.
  bool press(guint keyval, guint state) {
    GdkDisplay* display = gtk_widget_get_display(entry_);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(entry_)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    // Takes the first hardware key that produces keyval in the current keymap; without one the
    // keycode stays 0.
    GLibPtr<GdkKeymapKey, detail::freeGLibContainer> keys;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, keys.out(),
                                          &count) &&
        count > 0)
      event->key.hardware_keycode = static_cast<guint16>(keys.get()[0].keycode);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    const bool handled = gtk_widget_event(entry_, event);
    gdk_event_free(event);
    return handled;
  }

  // Sends a press of the primary button just inside the entry, with no matching release. Like
  // press(), it returns what the widget's handlers answered.
  bool click() {
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(entry_)));
    event->button.send_event = TRUE;
    event->button.button = 1;
    event->button.x = 5;
    event->button.y = 5;
    GdkDisplay* display = gtk_widget_get_display(entry_);
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    const bool handled = gtk_widget_event(entry_, event);
    gdk_event_free(event);
    return handled;
  }

  std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

  std::shared_ptr<KeyHistoryOwner> owner_ = std::make_shared<KeyHistoryOwner>();
  GtkWidget* window_ = nullptr;
  GtkWidget* entry_ = nullptr;
};

// Caps Lock turns the keyval into Z without the shift bit, so redo has to be told from undo by the
// modifier and not by the letter's case.
TEST(GtkEditorInputFilter, UndoKeysIgnoreLocksButNotOtherModifiers) {
  struct Case {
    const char* name;
    unsigned keyval;
    unsigned state;
    int expected;
  };
  const Case cases[] = {
      {"Ctrl+Z", GDK_KEY_z, GDK_CONTROL_MASK, 1},
      {"Ctrl+Shift+Z", GDK_KEY_Z, GDK_CONTROL_MASK | GDK_SHIFT_MASK, 2},
      {"Ctrl+Z with Caps Lock", GDK_KEY_Z, GDK_CONTROL_MASK | GDK_LOCK_MASK, 1},
      {"Ctrl+Z with Num Lock", GDK_KEY_z, GDK_CONTROL_MASK | GDK_MOD2_MASK, 1},
      {"Alt+Ctrl+Z", GDK_KEY_z, GDK_CONTROL_MASK | GDK_MOD1_MASK, 0},
      {"Super+Ctrl+Z", GDK_KEY_z, GDK_CONTROL_MASK | GDK_SUPER_MASK, 0},
      {"Z alone", GDK_KEY_z, 0, 0},
      {"Shift+Z", GDK_KEY_Z, GDK_SHIFT_MASK, 0},
      {"Ctrl+Y", GDK_KEY_y, GDK_CONTROL_MASK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GtkEditorInputFilter::historyKeyOf(c.keyval, c.state), c.expected);
  }
}

// The second press has Caps Lock on as well as Shift and must still count as redo.
TEST_F(GtkEditorInputFilterDesktopTest, UndoKeysGoToTheOwnerBeforeTheView) {
  EXPECT_TRUE(press(GDK_KEY_z, GDK_CONTROL_MASK));
  EXPECT_TRUE(press(GDK_KEY_Z, GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_LOCK_MASK));
  EXPECT_EQ(owner_->keys, (std::vector<std::string>{"undo", "redo"}));

  // Other keys, and undo keys the owner leaves, reach the view.
  EXPECT_TRUE(press(GDK_KEY_a, 0));
  // The letter in the entry shows that the key got past the filter; the handled result alone would
  // be the same for a swallowed key.
  EXPECT_EQ(text(), "a");
  owner_->takesKeys = false;
  // The result is not checked, as it depends on what the entry itself does with Ctrl+Z. The third
  // recorded key shows that the owner was asked before it declined.
  press(GDK_KEY_z, GDK_CONTROL_MASK);
  EXPECT_EQ(owner_->keys.size(), 3u);
}

// Handled events together with empty text mean that the filter took them and not the entry. The
// empty key list shows that inhibition comes before the undo keys.
TEST_F(GtkEditorInputFilterDesktopTest, InputIsSwallowedWhileInhibited) {
  owner_->inhibited = true;
  EXPECT_TRUE(press(GDK_KEY_a, 0));
  EXPECT_TRUE(press(GDK_KEY_z, GDK_CONTROL_MASK));
  EXPECT_TRUE(click());
  EXPECT_EQ(text(), "");
  EXPECT_TRUE(owner_->keys.empty());

  owner_->inhibited = false;
  EXPECT_TRUE(press(GDK_KEY_b, 0));
  EXPECT_EQ(text(), "b");

  // Detached, the view is on its own again.
  GtkEditorInputFilter::detach(entry_);
  // The owner inhibits again, so c can only reach the entry if the filter no longer asks it.
  owner_->inhibited = true;
  press(GDK_KEY_c, 0);
  EXPECT_EQ(text(), "bc");
}

}  // namespace
}  // namespace norvale
