/*
 * Drives the pane surface adapter, the summary menu and the sheet window against live GTK windows,
 * checking geometry, focus, colours and where presses land. DesktopFixture supplies a presented
 * 900 x 640 window whose base view counts the presses that reach it, and the menu and sheet suites
 * build on it. A test acts, lets the default main loop run through the pump helpers, then reads
 * the result, because input, layout and page messages arrive as loop events. The menu suite
 * records the host's callbacks in vectors, and its host has to go before the window it observes.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bridge/ShellCommand.h"
#include "features/shell/rules/SummaryMenuAnchor.h"
#include "features/shell/window/StableSheetContent.h"
#include "features/shell/window/SummaryMenuHost.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkPopupPanel.h"
#include "platform/gtk/GtkSheetWindow.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/ui/FakeDesktopSettings.h"
#include "platform/ui/appearance/NorvaleAppearance.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

// The summary menu's panel over a real shell window, with the real shell
// page in WebKitGTK, the sheet window on the same window, and the pane
// surface adapter, under the desktop session's Xvfb. Pointer input goes
// through the X server. Every wait has a watchdog.

namespace norvale {
namespace {

using json = nlohmann::json;

// Returns as soon as `done` holds. The long default is a limit for slow page starts, not a delay
// that a passing test pays.
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return iterateDefaultContextUntil(done, timeout);
}

// Runs the loop for a fixed time. Use it where there is no condition to wait for, such as showing
// that a press had no effect.
void pumpFor(std::chrono::milliseconds duration) {
  iterateDefaultContextFor(duration);
}

// (x, y) are in `widget`'s coordinates. The click travels to the X server and comes back as an
// event, so handlers have not run until the loop has been pumped.
void press(GtkWidget* widget, int x, int y, guint button) {
  clickForTesting(widget, x, y, button);
  pumpFor(std::chrono::milliseconds(150));
}

// The colour at (x, y) of what `window` shows now, 0xRRGGBB.
std::uint32_t colourAt(GtkWidget* window, int x, int y) {
  auto shot = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, 1, 1));
  // No 24-bit colour equals this value, so a failed capture cannot match an expected colour.
  if (!shot) return 0xFFFFFFFF;
  const guchar* p = gdk_pixbuf_get_pixels(shot.get());
  // Puts red in the high byte: the bytes F7, F8, F3 give 0xF7F8F3.
  return p[0] << 16 | p[1] << 8 | p[2];
}

// Where `widget` lies in `ancestor`'s coordinates, and its size.
UIRect frameIn(GtkWidget* widget, GtkWidget* ancestor) {
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, ancestor, 0, 0, &x, &y);
  // Allocated sizes mean something only once GTK has laid the widget out, so callers pump the loop
  // before they ask.
  return {static_cast<double>(x), static_cast<double>(y),
          static_cast<double>(gtk_widget_get_allocated_width(widget)),
          static_cast<double>(gtk_widget_get_allocated_height(widget))};
}

// Gives each test a fresh window with an event box as its base view. Presses that reach the box
// are counted, which tells a test whether something above it let them through.
class DesktopFixture : public ::testing::Test {
 protected:
  // The variables have to be set before the toolkit is initialised, because GDK and GIO read them
  // while starting up.
  static void SetUpTestSuite() {
    // Synthesized pointer events are core X events.
    setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    // Keeps settings in memory, so the tests neither read nor change the user's stored ones.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_ = std::make_unique<GtkShellWindow>(UISize{900, 640});
    base_ = gtk_event_box_new();
    // An event box takes no focus by default; the releaseFocus checks need a base view that can
    // hold it.
    gtk_widget_set_can_focus(base_, TRUE);
    gtk_widget_add_events(base_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(base_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                       // GTK also emits this signal for the extra double and triple click events.
                       // Without the type check, two quick presses on one spot would count as
                       // three.
                       if (event->type == GDK_BUTTON_PRESS) ++*static_cast<int*>(data);
                       return TRUE;
                     }),
                     &basePresses_);
    window_->setBase(base_);
    window_->present();
    ASSERT_TRUE(pumpUntil(
        [&] { return window_->presence().visible && window_->contentSize().width == 900; }));
    // A late allocation would count as a resize and close a menu under test.
    UISize settled;
    // A round passes when the size holds for 150 ms and equals the size the round before recorded.
    // The first round therefore serves to record, and the wait normally takes at least two.
    ASSERT_TRUE(pumpUntil([&] {
      UISize now = window_->contentSize();
      pumpFor(std::chrono::milliseconds(150));
      bool same = now == window_->contentSize() && now == settled;
      settled = now;
      return same;
    }));
  }

  // Pumping after the window is gone lets its remaining events drain here and not in the next
  // test.
  void TearDown() override {
    window_.reset();
    pumpFor(std::chrono::milliseconds(50));
  }

  // The coordinate space for the presses and for the menu frames expected below.
  GtkWidget* content() const { return GTK_WIDGET(window_->content()); }

  std::unique_ptr<GtkShellWindow> window_;
  GtkWidget* base_ = nullptr;
  int basePresses_ = 0;
};

// --- the pane surface adapter ---

using GtkPaneSurfaceDesktopTest = DesktopFixture;

TEST_F(GtkPaneSurfaceDesktopTest, ReportsItsWindowAndFollowsTheWidget) {
  GtkWidget* layer = gtk_event_box_new();
  window_->addLayer(layer, false);
  GtkPaneSurface baseSurface(base_);
  GtkPaneSurface layerSurface(layer);
  pumpFor(std::chrono::milliseconds(100));

  // Zero means "in no window", as the loose widget below shows. Surfaces in one window must agree
  // on the number, and asking twice must not change it.
  EXPECT_NE(baseSurface.windowID(), 0u);
  EXPECT_EQ(baseSurface.windowID(), layerSurface.windowID());
  EXPECT_EQ(baseSurface.windowID(), baseSurface.windowID());
  // Sinking the floating reference gives the test its own hold on a widget that no container owns.
  auto looseOwner = GObjectPtr<GtkWidget>::sink(gtk_event_box_new());
  GtkWidget* loose = looseOwner.get();
  GtkPaneSurface looseSurface(loose);
  EXPECT_EQ(looseSurface.windowID(), 0u);
  EXPECT_FALSE(looseSurface.isShownInVisibleWindow());
  {
    // Both windows are alive while their numbers are compared, so a reused number cannot blur the
    // result.
    GtkShellWindow other(UISize{300, 200});
    GtkWidget* otherBase = gtk_event_box_new();
    other.setBase(otherBase);
    GtkPaneSurface otherSurface(otherBase);
    EXPECT_NE(otherSurface.windowID(), 0u);
    EXPECT_NE(otherSurface.windowID(), baseSurface.windowID());
  }
  gtk_widget_destroy(loose);
  looseOwner.reset();

  EXPECT_TRUE(baseSurface.isShownInVisibleWindow());
  // The window stays visible throughout; hiding the widget alone must change the answer.
  gtk_widget_hide(layer);
  EXPECT_FALSE(layerSurface.isShownInVisibleWindow());
  gtk_widget_show(layer);

  layerSurface.setAlpha(0);
  EXPECT_EQ(gtk_widget_get_opacity(layer), 0);
  layerSurface.setAlpha(1);
  EXPECT_EQ(gtk_widget_get_opacity(layer), 1);

  // Focus starts on the base view, so the layer's release must change nothing and the base view's
  // own release must clear it.
  gtk_widget_grab_focus(base_);
  ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(window_->window())), base_);
  layerSurface.releaseFocus();  // focus is elsewhere: left alone
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window_->window())), base_);
  baseSurface.releaseFocus();
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window_->window())), nullptr);

  // The surface outlives its widget here, so each call below has to cope with a widget that no
  // longer exists.
  gtk_widget_destroy(layer);
  EXPECT_EQ(layerSurface.windowID(), 0u);  // gone: answers "nowhere"
  EXPECT_FALSE(layerSurface.isShownInVisibleWindow());
  layerSurface.setAlpha(0.5);  // and ignores changes
  layerSurface.setHitTesting(false);
}

TEST_F(GtkPaneSurfaceDesktopTest, WithoutHitTestingALayerLetsPressesThrough) {
  GtkWidget* layer = gtk_event_box_new();  // has its own window
  int layerPresses = 0;
  gtk_widget_add_events(layer, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(layer, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     if (event->type == GDK_BUTTON_PRESS) ++*static_cast<int*>(data);
                     return TRUE;
                   }),
                   &layerPresses);
  window_->addLayer(layer, false);
  pumpFor(std::chrono::milliseconds(100));
  GtkPaneSurface surface(layer);

  // The same point is pressed three times while hit testing goes on, off and on. The counts for
  // layer and base move from 1/0 to 1/1 to 2/1, so each press lands in exactly one of them.
  press(content(), 300, 300, 1);
  EXPECT_EQ(layerPresses, 1);
  EXPECT_EQ(basePresses_, 0);

  surface.setHitTesting(false);
  pumpFor(std::chrono::milliseconds(50));
  press(content(), 300, 300, 1);
  EXPECT_EQ(layerPresses, 1);
  EXPECT_EQ(basePresses_, 1);

  surface.setHitTesting(true);
  pumpFor(std::chrono::milliseconds(50));
  press(content(), 300, 300, 1);
  EXPECT_EQ(layerPresses, 2);
  EXPECT_EQ(basePresses_, 1);
}

// --- the summary menu popup ---

constexpr char kTemplate[] = "0b5a3f8e-55f4-4c8e-9a52-6f1d0f0c2a11";

// Builds the state of an open note with `items` templates, of which just the first is enabled. The
// epoch, revision, template id and version are the ones the tests put into their page messages, so
// they must be changed together.
json noteState(int items) {
  // Made as an array explicitly, so that zero items gives [] and not null.
  json list = json::array();
  for (int index = 0; index < items; ++index)
    list.push_back({{"templateId", kTemplate},
                    {"templateVersion", 1},
                    {"enabled", index == 0},
                    {"label", "テンプレート " + std::to_string(index + 1)}});
  return {{"active", true},
          {"screen", "NOTE"},
          {"kind", "ENHANCED"},
          {"contextEpoch", 1},
          {"summaryMenu", {{"revision", 1}, {"loading", false}, {"message", ""}, {"items", list}}}};
}

// Opens a real SummaryMenuHost over the fixture's window and records what it reports. A test may
// open several menus in turn, resetting host_ and clearing the records in between.
class SummaryMenuDesktopTest : public DesktopFixture {
 protected:
  void TearDown() override {
    // The host keeps a pointer to the window and a subscription to its events, so it is destroyed
    // before the base class drops the window.
    host_.reset();
    DesktopFixture::TearDown();
  }

  // Returns without running the loop, so a caller can still see the concealed panel. The anchor is
  // 40 x 24 at (x, y), and the source view covers the window's whole content, so anchor and
  // content coordinates are the same.
  void open(double x, double y, int items = 2) {
    SummaryMenuEnvironment environment;
    environment.shell.webViews = &factory_;
    environment.shell.executor = &executor_;
    environment.shell.packagedRoot = NORVALE_SHELL_RESOURCES_DIR;
    environment.makePanel = [this](UIWindow&, WebView& page) {
      // The cast holds because factory_, the only factory given to the host, makes WebKitGTK
      // views.
      GtkWidget* widget = static_cast<WebKitGtkWebView&>(page).widget();
      auto panel = std::make_unique<GtkPopupPanel>(*window_, widget);
      // The host takes ownership of the panel; this plain pointer is good until host_ is reset or
      // replaced.
      panel_ = panel.get();
      // Made before the return, because the braces there are evaluated left to right and `panel`
      // is empty once moved.
      auto surface = std::make_shared<GtkPaneSurface>(panel->layer());
      return SummaryMenuPanel{std::move(panel), surface, std::make_shared<GtkPaneSurface>(widget)};
    };
    auto anchor =
        SummaryMenuAnchor::from({{"x", x}, {"y", y}, {"width", 40}, {"height", 24}}).value();
    UISize size = window_->contentSize();
    host_ = std::make_unique<SummaryMenuHost>(
        std::move(environment), SummaryMenuSource{window_.get(), {0, 0, size.width, size.height}},
        anchor, noteState(items), SummaryMenuOpeningModality::pointer, std::nullopt,
        [] { return true; });
    // The constructor does not take the callbacks, so they are set right after it, before the loop
    // can deliver an event.
    host_->onClose = [this](bool restoreFocus) { closes_.push_back(restoreFocus); };
    host_->onAction = [this](const ShellCommand& command) { actions_.push_back(command.action()); };
  }

  void openAndPresent(double x, double y, int items = 2) {
    open(x, y, items);
    // A menu that closes early also ends the wait, so a failing page is reported at once and not
    // after 30 seconds.
    ASSERT_TRUE(pumpUntil([&] {
      return host_->shellForTesting().isPresented() || host_->closed();
    })) << "the menu page never presented";
    ASSERT_FALSE(host_->closed());
    pumpFor(std::chrono::milliseconds(100));
  }

  // Posts from the page's private world, where its own script lives.
  void postFromPage(const std::string& action, json payload) {
    ASSERT_FALSE(host_->closed()) << "closed before the page could post";
    // The nonce comes from the current host, the epoch matches noteState, and the sequence number
    // grows with each post.
    json envelope = {{"protocol_version", 1}, {"nonce", host_->shellForTesting().nonceForTesting()},
                     {"seq", ++seq_},         {"context_epoch", 1},
                     {"action", action},      {"payload", std::move(payload)}};
    std::optional<PageCallResult> result;
    // The envelope travels as an argument and is not pasted into the script, so its quotes need no
    // escaping.
    host_->shellForTesting().web().callPageFunction(
        PageFunctionCall{"window.webkit.messageHandlers.shell.postMessage(text);return true",
                         {{"text", envelope.dump()}}},
        [&result](PageCallResult answer) { result = std::move(answer); });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    // True says that the script ran to its end. Whether the host accepted the message shows later
    // in closes_ and actions_, hence the pumping that follows.
    ASSERT_TRUE(result->isTrue()) << result->failure;
    pumpFor(std::chrono::milliseconds(200));
  }

  // Runs `body` in the page's private world and answers its JSON result.
  json askPage(const std::string& body) {
    std::optional<PageCallResult> result;
    host_->shellForTesting().web().callPageFunction(
        PageFunctionCall{body, json::object()},
        [&result](PageCallResult answer) { result = std::move(answer); });
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // failed call answers JSON null, which matches no expected list.
    EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
    if (!result || !result->succeeded) {
      ADD_FAILURE() << (result ? result->failure : "no answer");
      return nullptr;
    }
    return result->value;
  }

  // Declared before host_, which is given pointers to the executor and the factory and so must be
  // destroyed before them.
  GLibExecutor executor_;
  WebKitGtkWebViewFactory factory_;
  std::unique_ptr<SummaryMenuHost> host_;
  GtkPopupPanel* panel_ = nullptr;
  // One entry for each onClose call, holding its restoreFocus value. Comparing the whole vector
  // also proves that the menu reported its close exactly once.
  std::vector<bool> closes_;
  std::vector<std::string> actions_;
  // Not reset when a test opens a second menu: that menu's first message then carries 2.
  int seq_ = 0;
};

TEST_F(SummaryMenuDesktopTest, OpensConcealedThenShowsBelowTheControl) {
  open(120, 60, 2);
  ASSERT_NE(panel_, nullptr);
  // The loop has not run since the host was made, so this is the state before anything could be
  // drawn.
  EXPECT_EQ(gtk_widget_get_opacity(panel_->layer()), 0);
  ASSERT_TRUE(pumpUntil([&] { return host_->shellForTesting().isPresented() || host_->closed(); }));
  ASSERT_FALSE(host_->closed());
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(gtk_widget_get_opacity(panel_->layer()), 1);
  // 4 points under the control's bottom edge (60 + 24), 56 + 2 x 32 high.
  EXPECT_EQ(frameIn(panel_->panel(), content()), (UIRect{120, 88, 280, 120}));
  auto* page = static_cast<WebKitGtkWebView&>(host_->shellForTesting().web()).widget();
  EXPECT_EQ(frameIn(page, content()), (UIRect{120, 88, 280, 120}));
  EXPECT_TRUE(gtk_widget_has_focus(page));

  // The shadow darkens what lies just under the panel, and nothing far off.
  auto luma = [](std::uint32_t rgb) {
    // The sum of the three channels, from 0 to 765; 0xF7F8F3 gives 247 + 248 + 243 = 738.
    return (rgb >> 16 & 0xFF) + (rgb >> 8 & 0xFF) + (rgb & 0xFF);
  };
  // The panel ends at y = 208 and its middle is x = 260. The samples lie 2 and 60 points below
  // that edge.
  std::uint32_t under = colourAt(window_->window(), 260, 88 + 120 + 2);
  std::uint32_t far = colourAt(window_->window(), 260, 88 + 120 + 60);
  EXPECT_LT(luma(under), luma(far)) << std::hex << under << " vs " << far;
}

TEST_F(SummaryMenuDesktopTest, StaysInsideTheWindowNearItsRightEdge) {
  openAndPresent(850, 60, 0);
  // At x = 850 a panel 280 wide would reach 1130, so it moves left to 900 - 280 = 620. Without
  // items the height is 110, not the 56 that the padding alone would give.
  EXPECT_EQ(frameIn(panel_->panel(), content()), (UIRect{620, 88, 280, 110}));
}

TEST_F(SummaryMenuDesktopTest, APressInsideKeepsItAndOneOutsideClosesIt) {
  openAndPresent(120, 60, 2);
  // (200, 150) lies within the panel, which spans 120 to 400 across and 88 to 208 down; (600, 400)
  // below does not.
  press(content(), 200, 150, 1);
  EXPECT_FALSE(host_->closed());
  EXPECT_TRUE(closes_.empty());
  EXPECT_EQ(basePresses_, 0);

  press(content(), 600, 400, 3);  // a right press elsewhere in the window
  EXPECT_TRUE(host_->closed());
  EXPECT_EQ(closes_, std::vector<bool>{false});
  // The closed host still owns the panel, so the pointer may be asked.
  EXPECT_FALSE(panel_->isInWindow());
  EXPECT_EQ(basePresses_, 1) << "the press that closed the menu must still reach the view";
}

TEST_F(SummaryMenuDesktopTest, ResizingTheWindowClosesIt) {
  openAndPresent(120, 60, 2);
  // The new size takes effect through the window manager or X server and then the loop, so the
  // close has to be waited for.
  gtk_window_resize(GTK_WINDOW(window_->window()), 1000, 700);
  EXPECT_TRUE(pumpUntil([&] { return host_->closed(); }, std::chrono::seconds(10)));
  EXPECT_EQ(closes_, std::vector<bool>{false});
}

TEST_F(SummaryMenuDesktopTest, ThePageClosesItAndHandsOverTheChoice) {
  openAndPresent(120, 60, 2);
  postFromPage("CLOSE_SUMMARY_MENU", json::object());
  // True: a close the page asks for hands focus back to the opening control. Choosing a template,
  // below, reports false.
  EXPECT_EQ(closes_, std::vector<bool>{true});

  closes_.clear();
  host_.reset();
  openAndPresent(120, 60, 2);
  postFromPage("SELECT_NOTE_SUMMARY_TEMPLATE",
               {{"menuRevision", 1}, {"templateId", kTemplate}, {"templateVersion", 1}});
  EXPECT_EQ(closes_, std::vector<bool>{false});
  EXPECT_EQ(actions_, std::vector<std::string>{"SELECT_NOTE_SUMMARY_TEMPLATE"});
  EXPECT_FALSE(panel_->isInWindow());
}

TEST_F(SummaryMenuDesktopTest, ThePageListsTheItemsAndTurnsInputIntoCommands) {
  openAndPresent(120, 60, 2);
  // Pairs each item's text with its disabled flag; noteState enables index 0 alone, hence false,
  // then true.
  EXPECT_EQ(askPage("return [...document.querySelectorAll('.summary-menu-item')]"
                    ".map(n => [n.textContent, n.disabled])"),
            json::parse(R"([["テンプレート 1", false], ["テンプレート 2", true]])"));

  // Escape in the page asks to close and to give the focus back.
  pressKeyForTesting(window_->window(), GDK_KEY_Escape);
  EXPECT_TRUE(pumpUntil([&] { return host_->closed(); }, std::chrono::seconds(10)));
  EXPECT_EQ(closes_, std::vector<bool>{true});

  // A click on the disabled item does nothing; one on the enabled item
  // chooses it. Items are 32 high under 12 of padding, from y = 88.
  closes_.clear();
  host_.reset();
  openAndPresent(120, 60, 2);
  // The first item spans y = 100 to 132 and the second 132 to 164. This hits the middle of the
  // second, 148, and the later press the middle of the first, 116.
  press(content(), 200, 88 + 12 + 32 + 16, 1);
  // Allows extra time for a command to arrive, so that a menu still open afterwards means
  // something.
  pumpFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(host_->closed());
  press(content(), 200, 88 + 12 + 16, 1);
  EXPECT_TRUE(pumpUntil([&] { return host_->closed(); }, std::chrono::seconds(10)));
  EXPECT_EQ(actions_, std::vector<std::string>{"SELECT_NOTE_SUMMARY_TEMPLATE"});
  EXPECT_EQ(closes_, std::vector<bool>{false});
}

// --- the sheet window ---

class SheetWindowDesktopTest : public DesktopFixture {
 protected:
  // Builds a sheet of `labels` rows, with heading and button optional. closeButton_ is null when
  // no button is asked for.
  std::unique_ptr<GtkSheetWindow> makeSheet(std::optional<std::string> heading, int labels,
                                            bool closeButton) {
    std::vector<GtkWidget*> views;
    for (int index = 0; index < labels; ++index)
      views.push_back(gtk_label_new(("行 " + std::to_string(index)).c_str()));
    GtkWidget* button = closeButton ? gtk_button_new_with_label("閉じる") : nullptr;
    closeButton_ = button;
    UISize parent = window_->contentSize();
    bool hasHeading = heading.has_value();
    return std::make_unique<GtkSheetWindow>(
        GTK_WINDOW(window_->window()), settings_, NorvaleAppearance::page, NorvaleAppearance::text,
        heading, views, button, [=](double scroller, const std::function<double(double)>& fitting) {
          return StableSheetContent::layout(hasHeading, 520, parent, closeButton, scroller,
                                            fitting);
        });
  }

  FakeDesktopSettings settings_;
  GtkWidget* closeButton_ = nullptr;
};

TEST_F(SheetWindowDesktopTest, OpensAttachedAtItsFinalSizeAndBlocksTheWindow) {
  auto sheet = makeSheet("接続情報", 3, true);
  GtkWindow* window = GTK_WINDOW(sheet->window());
  EXPECT_EQ(gtk_window_get_transient_for(window), GTK_WINDOW(window_->window()));
  EXPECT_TRUE(gtk_window_get_modal(window));
  EXPECT_FALSE(gtk_window_get_resizable(window));
  const auto& layout = sheet->layout();
  EXPECT_EQ(layout.contentWidth, 520);
  EXPECT_EQ(layout.contentHeight, 280);  // short content: the smallest sheet

  GtkPaneSurface behind(base_);
  EXPECT_FALSE(behind.isBlockedByModal());
  sheet->begin();
  // begin() returns before the window is on screen; allocations are read once the column is
  // mapped.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(sheet->column()); }));
  pumpFor(std::chrono::milliseconds(100));
  // Measured against itself, so the origin is trivially (0, 0) and the check is about the size.
  EXPECT_EQ(frameIn(sheet->content(), sheet->content()), (UIRect{0, 0, 520, 280}));
  EXPECT_EQ(frameIn(sheet->heading(), sheet->content()), (UIRect{24, 24, 472, 22}));
  UIRect scroll = frameIn(sheet->scrollArea(), sheet->content());
  // The heading ends at 24 + 22 = 46 and a gap of 16 follows, giving 62. Below the scroller come a
  // 16 gap, the 32 high button and 24 of padding, which leaves 146.
  EXPECT_EQ(scroll, (UIRect{24, 62, 472, 280 - 62 - 24 - 32 - 16}));
  UIRect close = frameIn(closeButton_, sheet->content());
  EXPECT_EQ(close.x, 24);
  EXPECT_EQ(close.maxY(), 280 - 24);
  EXPECT_EQ(close.height, 32);
  EXPECT_EQ(gtk_widget_get_allocated_width(sheet->column()), layout.columnWidth);
  EXPECT_LT(layout.columnWidth, 472);  // the scroller takes its own room
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(sheet->headingLabel())), "接続情報");
  EXPECT_TRUE(gtk_widget_get_visible(sheet->heading()));
  EXPECT_TRUE(window_->hasModalOnTop());
  EXPECT_TRUE(behind.isBlockedByModal());

  // The surface is painted with the page colour of the current appearance.
  EXPECT_EQ(colourAt(sheet->window(), 510, 10), 0xF7F8F3u);
  // The sheet is already open, so it has to repaint itself when the setting changes.
  settings_.setAppearance(Appearance::dark);
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(colourAt(sheet->window(), 510, 10), 0x292929u);

  sheet->end();
  EXPECT_FALSE(window_->hasModalOnTop());
  EXPECT_FALSE(behind.isBlockedByModal());
}

TEST_F(SheetWindowDesktopTest, TallContentScrollsFromTheTopInASheetCappedByTheParent) {
  auto sheet = makeSheet(std::nullopt, 60, false);
  // Sixty rows want more room than there is, so the height stops at the parent's 640 less 64,
  // which is 576.
  EXPECT_EQ(sheet->layout().contentHeight, 640 - 64);
  sheet->begin();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(sheet->column()); }));
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(gtk_widget_get_visible(sheet->heading()));
  // With no heading or button, the scroller takes all but the 24 of padding at each side: 528
  // high.
  EXPECT_EQ(frameIn(sheet->scrollArea(), sheet->content()), (UIRect{24, 24, 472, 576 - 48}));
  GtkAdjustment* vertical =
      gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(sheet->scrollArea()));
  // An upper bound beyond the page size means there is something to scroll; the value 0 means it
  // starts at the top.
  EXPECT_GT(gtk_adjustment_get_upper(vertical), gtk_adjustment_get_page_size(vertical));
  EXPECT_EQ(gtk_adjustment_get_value(vertical), 0);
}

TEST_F(SheetWindowDesktopTest, TakesAViewOutOfItsFormerParent) {
  // Holds the old box itself, so it is still there to be inspected after the label has moved.
  auto formerOwner = GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  GtkWidget* former = formerOwner.get();
  GtkWidget* label = gtk_label_new("移動する行");
  gtk_container_add(GTK_CONTAINER(former), label);
  UISize parent = window_->contentSize();
  GtkSheetWindow sheet(GTK_WINDOW(window_->window()), settings_, NorvaleAppearance::page,
                       NorvaleAppearance::text, std::nullopt, {label}, nullptr,
                       [=](double scroller, const std::function<double(double)>& fitting) {
                         return StableSheetContent::layout(false, 400, parent, false, scroller,
                                                           fitting);
                       });
  EXPECT_EQ(gtk_widget_get_parent(label), sheet.column());
  // GTK returns a null list for an empty container, so a false pointer means the label is gone
  // from the old box.
  EXPECT_FALSE(GListPtr::adopt(gtk_container_get_children(GTK_CONTAINER(former))));
}

}  // namespace
}  // namespace norvale
