/*
 * Runs sheet panels and the failure notice through their whole life on a mapped shell window:
 * begin, real clicks, end or destruction, with the registry and the widget tree checked at each
 * stage. The fixture gives each test a fresh window, settings, registry and presenter, and records
 * the windows passed to `adopt`. Mapping, layout and input arrive through the main loop, so the
 * tests run the default context before they look at a result. Panels and fields are locals of the
 * test bodies and are gone before TearDown() takes the presenter away.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkDesktopSettings.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkFailureNoticeView.h"
#include "platform/gtk/GtkSheetPanelPresenter.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/gtk/GtkTextField.h"
#include "platform/ui/ModalRegistry.h"

// Sheet panels, their text fields and the failure notice on a real shell
// window under the desktop session's Xvfb; clicks go through the X server.

namespace norvale {
namespace {

using namespace std::chrono_literals;

// A plain layout: the heading, the column and the close button stacked
// 24 points in from the edges.
SheetContentLayout stacked(bool hasHeading, double width, UISize, bool, double scroller,
                           const std::function<double(double)>& fitting) {
  SheetContentLayout layout;
  layout.contentWidth = width;
  // The column gives up the scroller's width because the scroller stands beside it: 400 wide with
  // a 15 wide scroller leaves 400 - 48 - 15 = 337.
  layout.columnWidth = width - 48 - scroller;
  layout.headingShown = hasHeading;
  layout.heading = {24, 24, width - 48, 22};
  // Measured at the final column width, since wrapped labels grow taller as the column narrows. A
  // result of 100 puts the close button at 62 + 100 + 16 = 178 and makes the content 178 + 32 + 24
  // = 234 high.
  const double column = fitting(layout.columnWidth);
  layout.scroll = {24, 62, width - 48, column};
  // The width of 0 is not used: the sheet keeps the close button at its natural width.
  layout.close = {24, 62 + column + 16, 0, 32};
  layout.contentHeight = layout.close.y + 32 + 24;
  return layout;
}

// The button with that label inside `root`, searched depth first.
GtkWidget* findButton(GtkWidget* root, const std::string& label) {
  if (GTK_IS_BUTTON(root)) {
    // Null for a button that was given a child widget instead of a label. The search then goes on
    // inside it, as a button is a container too.
    const char* text = gtk_button_get_label(GTK_BUTTON(root));
    if (text && label == text) return root;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* item = children; item && !found; item = item->next)
    found = findButton(GTK_WIDGET(item->data), label);
  // Frees the list only; the widgets in it still belong to their container.
  g_list_free(children);
  return found;
}

class GtkSheetPanelPresenterDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initGtkDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_ = std::make_unique<GtkShellWindow>(UISize{760, 520});
    window_->setBase(gtk_event_box_new());
    gtk_window_move(GTK_WINDOW(window_->window()), 0, 0);
    window_->present();
    // The window is mapped asynchronously, and the tests need it on the screen before they put a
    // sheet over it.
    ASSERT_TRUE(iterateDefaultContextUntil([this] { return window_->presence().visible; }));
    settings_ = std::make_unique<GtkDesktopSettings>();
    presenter_ = std::make_unique<GtkSheetPanelPresenter>(
        registry_, *settings_, UIColorPair{0xF7F8F3, 0x292929}, UIColorPair{0x242420, 0xEEEEEC},
        stacked, [this](GtkWindow* sheet) { adopted_.push_back(sheet); });
  }

  // Goes against the order of construction, because the presenter refers to the settings. The last
  // turn of the loop lets the destruction be processed before the next test opens a window.
  void TearDown() override {
    presenter_.reset();
    settings_.reset();
    window_.reset();
    iterateDefaultContextFor(50ms);
  }

  void click(GtkWidget* button) {
    EXPECT_TRUE(clickWidgetForTesting(button));
    // The click travels to the X server and comes back as events, so the handler has not run until
    // the loop has.
    iterateDefaultContextFor(150ms);
  }

  ModalRegistry registry_;
  std::unique_ptr<GtkShellWindow> window_;
  std::unique_ptr<GtkDesktopSettings> settings_;
  std::unique_ptr<GtkSheetPanelPresenter> presenter_;
  std::vector<GtkWindow*> adopted_;
};

TEST_F(GtkSheetPanelPresenterDesktopTest, APanelIsASheetOfItsWindowAndItsButtonsAct) {
  std::unique_ptr<UITextField> field = presenter_->makeTextField();
  field->setPlaceholder("会議ID（UUID）");
  std::vector<std::string> clicks;
  SheetPanelRequest request;
  request.heading = "開発用接続情報";
  request.items = {
      {PanelItem::Kind::secondaryLabel, "架空データの接続検証専用です。", nullptr, {}},
      {PanelItem::Kind::textField, "", field.get(), {}},
      {PanelItem::Kind::button, "ノートを開く", nullptr, [&] { clicks.push_back("open"); }}};
  // Only records the request and leaves the panel up, which is what the isShown() check after the
  // clicks relies on.
  request.onClose = [&] { clicks.push_back("close"); };
  std::unique_ptr<SheetPanel> panel = presenter_->begin(*window_, std::move(request));

  GtkWindow* sheet = presenter_->shownSheetForTesting();
  ASSERT_NE(sheet, nullptr);
  // A click can only land on a sheet that is mapped.
  ASSERT_TRUE(
      iterateDefaultContextUntil([sheet] { return gtk_widget_get_mapped(GTK_WIDGET(sheet)); }));
  EXPECT_TRUE(panel->isShown());
  EXPECT_EQ(gtk_window_get_transient_for(sheet), GTK_WINDOW(window_->window()));
  EXPECT_TRUE(gtk_window_get_modal(sheet));
  // Comparing the whole vector also shows that the window was adopted exactly once.
  EXPECT_EQ(adopted_, std::vector<GtkWindow*>{sheet});
  EXPECT_EQ(registry_.sheetOn(window_->identity()), panel->identity());
  EXPECT_TRUE(window_->hasModalOnTop());
  auto* gtkField = dynamic_cast<GtkTextField*>(field.get());
  ASSERT_NE(gtkField, nullptr);
  // The sheet holds the field's own entry, not a copy, so the text the owner reads is what was
  // typed there.
  EXPECT_EQ(gtk_widget_get_toplevel(gtkField->widget()), GTK_WIDGET(sheet));
  EXPECT_EQ(std::string(gtk_entry_get_placeholder_text(GTK_ENTRY(gtkField->widget()))),
            "会議ID（UUID）");

  GtkWidget* open = findButton(GTK_WIDGET(sheet), "ノートを開く");
  // The request sets no close title, so this is the default one.
  GtkWidget* close = findButton(GTK_WIDGET(sheet), "閉じる");
  ASSERT_NE(open, nullptr);
  ASSERT_NE(close, nullptr);
  click(open);
  click(close);
  // Each click must run its own action once and in order, which shows that the buttons' indices
  // match their actions.
  EXPECT_EQ(clicks, (std::vector<std::string>{"open", "close"}));
  // A click alone does not end the panel: its owner does.
  EXPECT_TRUE(panel->isShown());

  // Set while the entry sits in the sheet; the same text must still be there after end() and
  // inside the second sheet.
  field->setText("typed");
  panel->end();
  EXPECT_FALSE(panel->isShown());
  EXPECT_FALSE(registry_.sheetOn(window_->identity()).has_value());
  EXPECT_EQ(presenter_->shownSheetForTesting(), nullptr);
  // The field outlives its sheet, ready for the next one.
  EXPECT_EQ(gtk_widget_get_parent(gtkField->widget()), nullptr);
  EXPECT_EQ(field->text(), "typed");
  SheetPanelRequest again;
  again.heading = "もう一度";
  again.items = {{PanelItem::Kind::textField, "", field.get(), {}}};
  std::unique_ptr<SheetPanel> second = presenter_->begin(*window_, std::move(again));
  EXPECT_EQ(gtk_widget_get_toplevel(gtkField->widget()),
            GTK_WIDGET(presenter_->shownSheetForTesting()));
  EXPECT_EQ(field->text(), "typed");
  second.reset();  // destroying ends it as well
  EXPECT_FALSE(registry_.sheetOn(window_->identity()).has_value());
}

TEST_F(GtkSheetPanelPresenterDesktopTest, AnActionMayEndItsOwnPanelAndNothingRunsAfterwards) {
  // Declared before the request because the action captures it by reference. It is filled in by
  // begin(), well before the click can run the action.
  std::unique_ptr<SheetPanel> panel;
  int runs = 0;
  SheetPanelRequest request;
  request.heading = "確認";
  request.items = {{PanelItem::Kind::button, "終わる", nullptr, [&] {
                      ++runs;
                      panel.reset();  // ends and destroys it from inside its own click
                    }}};
  panel = presenter_->begin(*window_, std::move(request));
  GtkWindow* sheet = presenter_->shownSheetForTesting();
  ASSERT_TRUE(
      iterateDefaultContextUntil([sheet] { return gtk_widget_get_mapped(GTK_WIDGET(sheet)); }));
  // The action destroys the sheet, and with it the button whose "clicked" is still being emitted.
  // The presenter's handler gets through this by running a copy of the action and not touching the
  // panel afterwards.
  click(findButton(GTK_WIDGET(sheet), "終わる"));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(panel, nullptr);
  EXPECT_FALSE(registry_.sheetOn(window_->identity()).has_value());
}

TEST_F(GtkSheetPanelPresenterDesktopTest, AFieldDestroyedBeforeItsPanelEndsIsLeftAlone) {
  std::unique_ptr<UITextField> field = presenter_->makeTextField();
  SheetPanelRequest request;
  request.heading = "入力";
  request.items = {{PanelItem::Kind::textField, "", field.get(), {}}};
  std::unique_ptr<SheetPanel> panel = presenter_->begin(*window_, std::move(request));
  GtkWindow* sheet = presenter_->shownSheetForTesting();
  ASSERT_TRUE(
      iterateDefaultContextUntil([sheet] { return gtk_widget_get_mapped(GTK_WIDGET(sheet)); }));
  // The entry is destroyed inside a shown sheet. The panel still holds a reference to it, so when
  // the panel ends it finds a widget without a parent and leaves it.
  field.reset();  // as an owner tearing down in its own order might
  iterateDefaultContextFor(50ms);
  panel.reset();
  EXPECT_FALSE(registry_.sheetOn(window_->identity()).has_value());
}

TEST_F(GtkSheetPanelPresenterDesktopTest, TheFailureNoticeIsCentredAndItsButtonActs) {
  GtkFailureNoticeView notice(*window_);
  // Gives the notice time to appear if it were going to, so the two checks below mean something.
  iterateDefaultContextFor(100ms);
  EXPECT_FALSE(notice.isVisible());
  EXPECT_FALSE(gtk_widget_get_mapped(notice.widget()));

  int pressed = 0;
  notice.onButton = [&] { ++pressed; };
  notice.setText("画面を読み込めませんでした。アプリを開き直してください。");
  notice.setButton("録音を停止");
  notice.setVisible(true);
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return gtk_widget_get_mapped(notice.button()); }));
  // Being mapped does not mean that the layout has settled, and the positions below need the final
  // allocation.
  iterateDefaultContextFor(100ms);
  EXPECT_TRUE(notice.isVisible());
  // Overlay layers have windows of their own: measure in the content's
  // coordinates.
  int x = -1;
  int y = -1;
  gtk_widget_translate_coordinates(notice.widget(), GTK_WIDGET(window_->content()), 0, 0, &x, &y);
  const UISize content = window_->contentSize();
  // Compares centres: a notice 300 wide in a content 760 wide should start at 230, as 230 + 150 =
  // 380. The tolerance of 2 covers rounding to whole pixels.
  EXPECT_NEAR(x + gtk_widget_get_allocated_width(notice.widget()) / 2.0, content.width / 2, 2);
  EXPECT_NEAR(y + gtk_widget_get_allocated_height(notice.widget()) / 2.0, content.height / 2, 2);
  click(notice.button());
  EXPECT_EQ(pressed, 1);

  // Passing no title takes the button away while the notice itself stays up.
  notice.setButton(std::nullopt);
  iterateDefaultContextFor(50ms);
  EXPECT_FALSE(gtk_widget_get_visible(notice.button()));
  notice.setVisible(false);
  EXPECT_FALSE(notice.isVisible());
}

}  // namespace
}  // namespace norvale
