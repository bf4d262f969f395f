/*
 * Exercises the menu by reading its GMenuModel, by firing actions straight on the application's
 * action group, and by sending real key presses and clicks. The fixture registers the application
 * and installs one fixed menu before each test, and what `onActivate` reports collects in
 * `activated_`, which the tests compare. Tests that need a focus widget or screen input first call
 * showWindow(), which waits until the window is really active. Direct activations are checked
 * right away, while whatever passes through the X server is waited for by iterating the default
 * main context, because run() is not used here.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkAppMenu.h"
#include "platform/gtk/GtkApplicationHost.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkEditorInputFilter.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkShellWindowChrome.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/ui/EditorInputOwner.h"

// The application menu on a registered GtkApplication and a real shell
// window under the desktop session's Xvfb: the model's order, accelerators
// that reach the application from the keyboard (XTest), enabled states,
// the menu button in the title band opening the menu, and the edit items
// acting on the focused entry. GTK registers one GtkApplication per process:
// each test runs in a process of its own (as ctest runs them).

namespace norvale {
namespace {

using namespace std::chrono_literals;

// The "s" format makes GLib hand out a newly allocated string, which `value` owns and frees. A
// missing attribute, or one that is not a string, reads as "", so a comparison with non-empty text
// fails instead of dereferencing null.
std::string attribute(GMenuModel* model, int index, const char* name) {
  GCharPtr value;
  if (!g_menu_model_get_item_attribute(model, index, name, "s", value.out())) return "";
  return value.get();
}

// Takes the detailed name with its "app." prefix, unlike the action group calls, which take the
// bare name. The returned array and its strings belong to the caller, so they are copied before
// g_strfreev releases them.
std::vector<std::string> accelsFor(GtkApplication* application, const char* action) {
  std::vector<std::string> accels;
  gchar** list = gtk_application_get_accels_for_action(application, action);
  for (gchar** accel = list; accel && *accel; ++accel) accels.emplace_back(*accel);
  g_strfreev(list);
  return accels;
}

// A title band that claims no input rectangles and answers every pointer event with no gesture.
// The three button frames are 24 wide and 32 apart (12 + 24 = 36, the next starts at 44), and end
// at x = 100, far from the menu button at the other end of a 720 wide window.
TitlebarBehaviour plainTitlebar() {
  TitlebarBehaviour behaviour;
  behaviour.inputRects = [](UISize) { return std::vector<UIRect>{}; };
  behaviour.pointer = [](const TitlebarPointer&, UISize) { return TitlebarGesture::none; };
  behaviour.buttonFrames = {UIRect{12, 12, 24, 24}, UIRect{44, 12, 24, 24}, UIRect{76, 12, 24, 24}};
  return behaviour;
}

class GtkAppMenuDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  // Registration comes first: it emits "startup", after which windows may be added to a
  // GtkApplication, and the host's handler takes its hold there. The main loop need not run for
  // that.
  void SetUp() override {
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(G_APPLICATION(host_.application()), nullptr, &error))
        << (error ? error->message : "");
    // The name arrives as a view, so it is copied into a string that can be compared after the
    // callback returned.
    menu_.onActivate = [this](std::string_view action) { activated_.emplace_back(action); };
    // The tests address these items by position, so their order matters: "development" is item 1
    // and stands for an item without an accelerator, and "selectAll" is edit item 1.
    menu_.install({{"settings", "設定…", "<Primary>comma"},
                   {"development", "開発用接続情報…", std::nullopt},
                   {"quit", "終了", "<Primary>q"}},
                  "編集",
                  {{"copy", "コピー", "<Primary>c"},
                   {"selectAll", "すべて選択", "<Primary>a"},
                   {"undo", "取り消す", "<Primary>z"},
                   {"redo", "やり直す", "<Shift><Primary>z"}});
  }

  // The chrome was built on a reference to the window, so it goes first. The short iteration then
  // lets idle work left by the closing window, such as the host's focus check, run while the host
  // and the menu still exist.
  void TearDown() override {
    chrome_.reset();
    window_.reset();
    iterateDefaultContextFor(50ms);
  }

  // Builds the window in full before presenting it, then returns with the entry focused, which
  // both the keyboard test and the edit items rely on.
  void showWindow() {
    window_ = std::make_unique<GtkShellWindow>(UISize{720, 480});
    entry_ = gtk_entry_new();
    gtk_widget_set_valign(entry_, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(entry_, GTK_ALIGN_CENTER);
    window_->setBase(entry_);
    chrome_ = std::make_unique<GtkShellWindowChrome>(*window_, plainTitlebar());
    chrome_->setTrailingView(menu_.makeMenuButton());
    // The button's "app." actions and the accelerators are found through the window's application,
    // so the window joins it before any input is sent.
    host_.addWindow(GTK_WINDOW(window_->window()));
    gtk_window_move(GTK_WINDOW(window_->window()), 40, 40);
    window_->present();
    // Focus is granted asynchronously by the desktop, and synthetic keys go to whichever window
    // holds it. Sending them earlier could lose them.
    ASSERT_TRUE(iterateDefaultContextUntil([this] {
      return window_->presence().visible && gtk_window_is_active(GTK_WINDOW(window_->window()));
    })) << "the window never got the focus";
    gtk_widget_grab_focus(entry_);
    iterateDefaultContextFor(100ms);
  }

  // The order of these members matters: `menu_` is constructed from the application `host_` owns,
  // and is destroyed before it.
  GtkApplicationHost host_{"jp.quorel.foundation.MenuTest"};
  GtkAppMenu menu_{host_.application()};
  std::unique_ptr<GtkShellWindow> window_;
  std::unique_ptr<GtkShellWindowChrome> chrome_;
  // Not owned here: the window's widget tree holds the entry, so the pointer is only good while
  // `window_` lives.
  GtkWidget* entry_ = nullptr;
  std::vector<std::string> activated_;
};

TEST_F(GtkAppMenuDesktopTest, OneModelInOrderWithTheApplicationAcceleratorsOnly) {
  GMenuModel* model = menu_.model();
  // The supplement's two sections around the items, empty until set.
  ASSERT_EQ(g_menu_model_get_n_items(model), 4);
  // g_menu_model_get_item_link returns a new reference, hence adopt(), or null when the item has
  // no such link, hence the assertion before use.
  const auto itemsLink =
      GObjectPtr<GMenuModel>::adopt(g_menu_model_get_item_link(model, 1, G_MENU_LINK_SECTION));
  GMenuModel* items = itemsLink.get();
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(g_menu_model_get_n_items(items), 3);
  EXPECT_EQ(attribute(items, 0, "label"), "設定…");
  EXPECT_EQ(attribute(items, 0, "action"), "app.settings");
  EXPECT_EQ(attribute(items, 1, "action"), "app.development");
  EXPECT_EQ(attribute(items, 2, "label"), "終了");

  // The edit items lie two links down: top-level item 2 is a section, its only checked item
  // carries the title, and that item's submenu link leads to the commands.
  const auto editSectionLink =
      GObjectPtr<GMenuModel>::adopt(g_menu_model_get_item_link(model, 2, G_MENU_LINK_SECTION));
  GMenuModel* editSection = editSectionLink.get();
  ASSERT_NE(editSection, nullptr);
  EXPECT_EQ(attribute(editSection, 0, "label"), "編集");
  const auto editLink = GObjectPtr<GMenuModel>::adopt(
      g_menu_model_get_item_link(editSection, 0, G_MENU_LINK_SUBMENU));
  GMenuModel* edit = editLink.get();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(attribute(edit, 0, "label"), "コピー");
  // The accelerator is only an attribute for display here; the check at the end of this test shows
  // that the application has no such key registered.
  EXPECT_EQ(attribute(edit, 0, "accel"), "<Primary>c");
  EXPECT_EQ(attribute(edit, 1, "action"), "app.edit-selectAll");

  GtkApplication* app = host_.application();
  EXPECT_EQ(accelsFor(app, "app.settings"), std::vector<std::string>{"<Primary>comma"});
  EXPECT_EQ(accelsFor(app, "app.quit"), std::vector<std::string>{"<Primary>q"});
  EXPECT_TRUE(accelsFor(app, "app.development").empty());
  // The edit keys stay with the focused view.
  EXPECT_TRUE(accelsFor(app, "app.edit-copy").empty());
}

// The supplement goes first and last; its action items act and follow
// setEnabled, a line of text never does; a new supplement replaces the
// last one, actions and all.
TEST_F(GtkAppMenuDesktopTest, TheSupplementComesAndGoesAroundTheItems) {
  GMenuModel* model = menu_.model();
  const auto section = [model](int index) {
    return GObjectPtr<GMenuModel>::adopt(
        g_menu_model_get_item_link(model, index, G_MENU_LINK_SECTION));
  };
  GActionGroup* actions = G_ACTION_GROUP(host_.application());
  menu_.setSupplement({{"new-note", "New Note", std::nullopt}},
                      {{"", "Zunka v1.2.3", std::nullopt}});
  const auto leading = section(0);
  const auto trailing = section(3);
  ASSERT_EQ(g_menu_model_get_n_items(leading.get()), 1);
  EXPECT_EQ(attribute(leading.get(), 0, "label"), "New Note");
  EXPECT_EQ(attribute(leading.get(), 0, "action"), "app.new-note");
  ASSERT_EQ(g_menu_model_get_n_items(trailing.get()), 1);
  EXPECT_EQ(attribute(trailing.get(), 0, "label"), "Zunka v1.2.3");
  // Even a line of text carries an action name. It is kept as a copy because the test looks it up
  // again after the supplement is gone, and the 4 skipped characters are "app.", which the action
  // group does not use.
  const std::string text = attribute(trailing.get(), 0, "action");
  ASSERT_EQ(text.rfind("app.", 0), 0u);
  EXPECT_FALSE(g_action_group_get_action_enabled(actions, text.c_str() + 4));

  // Activation through the group is synchronous, so the result can be checked without turning the
  // main loop.
  g_action_group_activate_action(actions, "new-note", nullptr);
  EXPECT_EQ(activated_, std::vector<std::string>{"new-note"});
  menu_.setEnabled("new-note", false);
  g_action_group_activate_action(actions, "new-note", nullptr);
  EXPECT_EQ(activated_.size(), 1u);

  // `leading` and `trailing` still hold the sections fetched earlier. Seeing them become empty
  // shows that the menu edits its sections in place, which is what a model already bound to a
  // button needs.
  menu_.setSupplement({}, {});
  EXPECT_EQ(g_menu_model_get_n_items(leading.get()), 0);
  EXPECT_EQ(g_menu_model_get_n_items(trailing.get()), 0);
  EXPECT_FALSE(g_action_group_has_action(actions, "new-note"));
  EXPECT_FALSE(g_action_group_has_action(actions, text.c_str() + 4));
  EXPECT_TRUE(menu_.enabled("settings"));
  // This name was disabled before its item was removed, so the check also shows that the old state
  // does not carry over to a new item of the same name.
  menu_.setSupplement({{"new-note", "New Note", std::nullopt}}, {});
  EXPECT_TRUE(menu_.enabled("new-note")) << "a new item starts enabled";
}

TEST_F(GtkAppMenuDesktopTest, EnabledStatesFollowSetEnabledAndGateActivation) {
  GActionGroup* actions = G_ACTION_GROUP(host_.application());
  EXPECT_TRUE(menu_.enabled("settings"));
  // The state is read back both from the menu and from the application's action, since the action
  // is what stops an activation.
  menu_.setEnabled("settings", false);
  EXPECT_FALSE(menu_.enabled("settings"));
  EXPECT_FALSE(g_action_group_get_action_enabled(actions, "settings"));
  g_action_group_activate_action(actions, "settings", nullptr);
  EXPECT_TRUE(activated_.empty()) << "a disabled item acted";
  menu_.setEnabled("settings", true);
  g_action_group_activate_action(actions, "settings", nullptr);
  EXPECT_EQ(activated_, std::vector<std::string>{"settings"});
  // Unknown names and edit items are left alone.
  menu_.setEnabled("no-such-action", false);
  // "edit-copy" is a real action of the group, so this shows that setEnabled looks only among the
  // application's items and does not simply pass names on to the group.
  menu_.setEnabled("edit-copy", false);
  EXPECT_TRUE(g_action_group_get_action_enabled(actions, "edit-copy"));
}

TEST_F(GtkAppMenuDesktopTest, TheKeyboardAcceleratorReachesTheApplicationFromAnEntry) {
  showWindow();
  // The entry has the focus at this point, so the key press must get past a text field to reach
  // the application's accelerator.
  ASSERT_TRUE(pressAcceleratorForTesting("<Primary>q"));
  EXPECT_TRUE(iterateDefaultContextUntil([this] { return !activated_.empty(); }, 5s))
      << "Ctrl+Q did nothing";
  EXPECT_EQ(activated_, std::vector<std::string>{"quit"});

  // Disabled, the same keys do nothing.
  menu_.setEnabled("quit", false);
  ASSERT_TRUE(pressAcceleratorForTesting("<Primary>q"));
  // There is no event to wait for when nothing should happen, so the loop runs for a fixed time
  // that would let a wrong activation arrive.
  iterateDefaultContextFor(300ms);
  EXPECT_EQ(activated_.size(), 1u);
}

TEST_F(GtkAppMenuDesktopTest, TheTitleBandButtonOpensTheMenuAndItsItemsAct) {
  showWindow();
  GtkWidget* button = chrome_->trailingView();
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(gtk_widget_get_mapped(button));
  // At the band's trailing end, just before any window buttons the desktop's
  // layout puts there.
  int x = 0;
  int y = 0;
  // Translates the button's own origin into window coordinates, as its allocation alone is not
  // relative to the toplevel.
  gtk_widget_translate_coordinates(button, window_->window(), 0, 0, &x, &y);
  // The right edge must come within 24 pixels of the trailing margin: were the margin 12, it would
  // have to lie beyond 720 - 12 - 24 = 684.
  EXPECT_GT(x + gtk_widget_get_allocated_width(button), 720 - chrome_->trailingViewMargin() - 24);
  EXPECT_LT(y, 24);

  // Disabled before the menu opens, so that the popup's item can be checked for showing the state.
  menu_.setEnabled("settings", false);
  ASSERT_TRUE(clickWidgetForTesting(button));
  GtkMenu* popup = gtk_menu_button_get_popup(GTK_MENU_BUTTON(button));
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(iterateDefaultContextUntil([popup] {
    return gtk_widget_get_mapped(GTK_WIDGET(popup));
  })) << "the menu did not open";
  // Mapped does not yet mean settled: the items' positions are read below to aim a click, so the
  // popup gets time to finish its layout.
  iterateDefaultContextFor(200ms);

  std::vector<std::string> labels;
  GtkWidget* quit = nullptr;
  bool settingsSensitive = true;
  GList* children = gtk_container_get_children(GTK_CONTAINER(popup));
  for (GList* item = children; item; item = item->next) {
    // The sections of the model appear in the popup as separators between items, which are skipped
    // so that only the labelled entries are compared.
    if (!GTK_IS_MENU_ITEM(item->data) || GTK_IS_SEPARATOR_MENU_ITEM(item->data)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
    labels.emplace_back(label ? label : "");
    if (labels.back() == "終了") quit = GTK_WIDGET(item->data);
    if (labels.back() == "設定…")
      settingsSensitive = gtk_widget_is_sensitive(GTK_WIDGET(item->data));
  }
  // The list belongs to the caller but the widgets in it do not, so only the list is freed and
  // `quit` stays usable.
  g_list_free(children);
  // The empty supplement sections add no entry, and the edit menu counts as one, since its
  // commands sit in a submenu.
  EXPECT_EQ(labels, (std::vector<std::string>{"設定…", "開発用接続情報…", "終了", "編集"}));
  EXPECT_FALSE(settingsSensitive);
  ASSERT_NE(quit, nullptr);

  int originX = 0;
  int originY = 0;
  gdk_window_get_origin(gtk_widget_get_window(quit), &originX, &originY);
  GtkAllocation allocation;
  gtk_widget_get_allocation(quit, &allocation);
  // The allocation is relative to the GDK window whose screen origin was just read, so their sum
  // plus half the size is the item's centre. An origin of (100, 200) with an allocation at (0, 30)
  // sized 160 by 24 gives (180, 242).
  clickScreenForTesting(originX + allocation.x + allocation.width / 2,
                        originY + allocation.y + allocation.height / 2);
  EXPECT_TRUE(iterateDefaultContextUntil([this] { return !activated_.empty(); }, 5s));
  EXPECT_EQ(activated_, std::vector<std::string>{"quit"});
}

TEST_F(GtkAppMenuDesktopTest, EditItemsActOnTheFocusedEntry) {
  showWindow();
  gtk_entry_set_text(GTK_ENTRY(entry_), "会議メモ");
  // Starts from an empty selection, so a selection found afterwards can only come from the edit
  // action.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, 0);
  ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(window_->window())), entry_);
  g_action_group_activate_action(G_ACTION_GROUP(host_.application()), "edit-selectAll", nullptr);
  int start = -1;
  int end = -1;
  EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry_), &start, &end));
  EXPECT_EQ(start, 0);
  // Editable positions count characters, not bytes: the text has 4 characters, although it takes
  // 12 bytes in UTF-8.
  EXPECT_EQ(end, 4);
  EXPECT_TRUE(activated_.empty()) << "edit items are not application items";

  // Another kind of view goes to editFocused.
  std::vector<std::string> forwarded;
  menu_.editFocused = [&](GtkWidget*, std::string_view command) {
    forwarded.emplace_back(command);
    return true;
  };
  // A button is neither an entry nor a text view, so the menu has to hand the command over. It
  // must be in the window and shown before it can take the focus.
  GtkWidget* other = gtk_button_new_with_label("x");
  gtk_widget_set_can_focus(other, TRUE);
  gtk_overlay_add_overlay(window_->content(), other);
  gtk_widget_show(other);
  gtk_widget_grab_focus(other);
  g_action_group_activate_action(G_ACTION_GROUP(host_.application()), "edit-copy", nullptr);
  // The callback gets the bare command, without the "edit-" prefix of the action.
  EXPECT_EQ(forwarded, std::vector<std::string>{"copy"});
}

// A rich-text view's owner as the Edit menu reaches it.
struct MenuHistoryOwner final : EditorInputOwner {
  // Reads a plain flag, so a test can switch the inhibited state between two activations.
  bool inputInhibited() const override { return inhibited; }
  bool historyKey(bool) override { return false; }
  // Only this path is recorded; a command arriving through historyKey() would leave the list empty
  // and fail the comparison.
  void historyMenu(bool redo) override { menu.push_back(redo ? "redo" : "undo"); }
  bool acceptsFileDrop() const override { return false; }
  bool dropFiles(const std::vector<std::string>&) override { return false; }
  bool inhibited = false;
  std::vector<std::string> menu;
};

TEST_F(GtkAppMenuDesktopTest, UndoAndRedoOfAFilteredViewGoToItsOwner) {
  showWindow();
  auto owner = std::make_shared<MenuHistoryOwner>();
  GtkEditorInputFilter::attach(entry_, owner);
  std::vector<std::string> forwarded;
  // Claims every command it is given, so an empty `forwarded` at the end shows that nothing was
  // passed on for this entry.
  menu_.editFocused = [&](GtkWidget*, std::string_view command) {
    forwarded.emplace_back(command);
    return true;
  };
  gtk_entry_set_text(GTK_ENTRY(entry_), "会議メモ");
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, 0);
  GActionGroup* actions = G_ACTION_GROUP(host_.application());
  g_action_group_activate_action(actions, "edit-undo", nullptr);
  g_action_group_activate_action(actions, "edit-redo", nullptr);
  EXPECT_EQ(owner->menu, (std::vector<std::string>{"undo", "redo"}));
  // Having an owner diverts only the history commands: select all still works on the entry
  // directly.
  g_action_group_activate_action(actions, "edit-selectAll", nullptr);
  EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry_), nullptr, nullptr));

  // While the owner holds the document modal, no edit item acts on it.
  owner->inhibited = true;
  // Clears the selection made above; otherwise the check that select all did nothing would find
  // the old one.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, 0);
  for (const char* action : {"edit-undo", "edit-redo", "edit-selectAll", "edit-copy"})
    g_action_group_activate_action(actions, action, nullptr);
  // The two entries are those from before the owner was inhibited.
  EXPECT_EQ(owner->menu.size(), 2u);
  EXPECT_FALSE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry_), nullptr, nullptr));
  EXPECT_TRUE(forwarded.empty());

  GtkEditorInputFilter::detach(entry_);
  EXPECT_EQ(GtkEditorInputFilter::ownerOf(entry_), nullptr);
}

}  // namespace
}  // namespace norvale
