/*
 * Drives the sheets and the pilot panel made by GtkAccountSheetFactory and checks what a user
 * would meet: titles, sizes, visible parts, focus, typed text and alert answers. The fixture
 * supplies a visible parent window and a factory whose adopt callback records windows. Tests
 * alternate input with turns of the default main context, because key presses and window changes
 * arrive as events and a check made at once could see the old state. Alerts block in a nested
 * loop, so their answers are scheduled before the alert opens.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/gtk/GtkAccountSheetFactory.h"
#include "platform/gtk/GtkBrandImages.h"
#include "platform/gtk/GtkDesktopClipboard.h"
#include "platform/gtk/GtkDesktopSettings.h"
#include "platform/gtk/GtkDesktopTesting.h"
#include "platform/gtk/GtkPilotManagementPanelView.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkTestInput.h"

// The account sheets and the operator panel on a real shell window under
// the desktop session's Xvfb; clicks and typing go through the X server.

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Focus = AccessRequestViewContent::Focus;

constexpr GtkAccessRequestPanelView::Palette kPalette{{0xF7F8F3, 0x292929},
                                                      {0x242420, 0xEEEEEC},
                                                      {0x686861, 0xA3A39F},
                                                      {0x215E73, 0x215E73},
                                                      {0xD9D9D1, 0x4A4A48}};

// The access sheet's rule as the application lays it out: 480 wide, the
// view's column 24 in from each side, as tall as the view needs.
SheetContentLayout accessLayout(double scroller, const std::function<double(double)>& fitting) {
  SheetContentLayout layout;
  layout.contentWidth = 480;
  layout.columnWidth = 432 - scroller;
  // The height depends on the column width, so the width is settled first. With no scroller and a
  // view 540 tall, the column is 432, the scroll area is 432 × 540 at (24, 24) and the content is
  // 480 × 588.
  const double height = fitting(layout.columnWidth);
  layout.scroll = {24, 24, 432, height};
  layout.contentHeight = height + 48;
  return layout;
}

// Searches depth first and returns the first button with exactly this label, or null. A button
// without a matching label is still descended into, since a GtkButton is itself a container.
GtkWidget* findLabelled(GtkWidget* root, const std::string& label) {
  if (GTK_IS_BUTTON(root)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(root));
    if (text && label == text) return root;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* item = children; item && !found; item = item->next)
    found = findLabelled(GTK_WIDGET(item->data), label);
  // Frees the list alone; the widgets in it stay with their container.
  g_list_free(children);
  return found;
}

GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  // The name is compared before the container check, so a leaf widget can match too. GTK gives the
  // class name for a widget that was never named.
  if (const char* own = gtk_widget_get_name(root); own && name == own) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* item = children; item && !found; item = item->next)
    found = findNamed(GTK_WIDGET(item->data), name);
  g_list_free(children);
  return found;
}

// Takes a button or a label. The widget must not be null, and a button must have a label, because
// the result is built from the returned pointer.
std::string labelText(GtkWidget* widget) {
  if (GTK_IS_BUTTON(widget)) return gtk_button_get_label(GTK_BUTTON(widget));
  return gtk_label_get_text(GTK_LABEL(widget));
}

// Where a window's content lies on the screen.
GdkRectangle screenFrame(GtkWindow* window) {
  // The widget's GdkWindow exists once it has been realized, so callers wait for the window to be
  // mapped first.
  GdkRectangle frame{};
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &frame.x, &frame.y);
  frame.width = gtk_widget_get_allocated_width(GTK_WIDGET(window));
  frame.height = gtk_widget_get_allocated_height(GTK_WIDGET(window));
  return frame;
}

std::filesystem::path outputDirectory() {
  std::filesystem::path directory = NORVALE_GTK_TEST_OUTPUT_DIR;
  // Does nothing when the directory is already there, so each screenshot can ask for it again.
  std::filesystem::create_directories(directory);
  return directory;
}

// One page of the access view as the flow presents it.
struct PageRow {
  const char* page;
  AccessRequestViewContent content;
  std::set<std::string> shown;  // of the parts that come and go
};

// Fills in what the rows share. Both clear flags start true, so a page drops typed text unless its
// row turns a flag off, as the invitation row does for the token and the code row for the code.
AccessRequestViewContent page(const char* heading, const char* subtitle, const char* primary) {
  AccessRequestViewContent content;
  content.heading = heading;
  content.subtitle = subtitle;
  content.primaryTitle = primary;
  content.email = "tanaka@example.jp";
  content.inputLabel = "招待URLまたは招待コード";
  content.restartTitle = "招待コードからやり直す";
  content.fieldsAndChangeAccountEnabled = true;
  content.clearToken = true;
  content.clearCode = true;
  return content;
}

// The order is part of the contract: the typing test takes the invitation page from index 5 and
// the code page from index 6, and asserts their names so that a reordering shows up at once.
std::vector<PageRow> pageRows() {
  constexpr char kWelcome[] = "あとすこしでZunka";
  constexpr char kInvitationOnly[] = "Zunkaは現在、招待制でご利用いただけます。";
  std::vector<PageRow> rows;

  PageRow checking{"checking", page(kWelcome, kInvitationOnly, "確認しています…"), {"spinner"}};
  // The email line doubles as the progress text on this page, replacing the address that page()
  // put there.
  checking.content.email = "アカウントを確認しています…";
  checking.content.spinnerVisible = true;
  checking.content.fieldsAndChangeAccountEnabled = false;
  rows.push_back(checking);

  PageRow landing{"landing", page(kWelcome, kInvitationOnly, "利用を申請"), {"invitation"}};
  landing.content.secondaryVisible = landing.content.secondaryEnabled = true;
  rows.push_back(landing);

  PageRow pending{"pending",
                  page("申請を受け付けました", "承認後に届く招待メールから、利用を開始できます。",
                       "承認状況を確認"),
                  {"invitation", "status"}};
  pending.content.secondaryVisible = pending.content.secondaryEnabled = true;
  pending.content.status = "承認されるとメールでお知らせします。";
  pending.content.statusVisible = true;
  rows.push_back(pending);

  rows.push_back({"approved",
                  page("Zunkaの準備ができました", "招待メールのコードで、利用を開始しましょう。",
                       "招待コードを入力"),
                  {}});

  PageRow rejected{"rejected", page(kWelcome, kInvitationOnly, "申請状況を確認"), {"invitation"}};
  // Visible without being enabled here, unlike in the landing row. The expected set tracks
  // visibility alone, so "invitation" is still listed.
  rejected.content.secondaryVisible = true;
  rows.push_back(rejected);

  PageRow invitation{"invitation",
                     page("招待コードを入力", "招待メールのURLまたは招待コードを入力してください。",
                          "確認メールを送る"),
                     {"input", "token", "privacy", "back"}};
  invitation.content.inputStackVisible = invitation.content.tokenVisible = true;
  invitation.content.privacyVisible = invitation.content.backVisible = true;
  invitation.content.backEnabled = true;
  // The typed token has to survive this page being applied, and the focus below goes to its field.
  invitation.content.clearToken = false;
  invitation.content.focus = Focus::token;
  rows.push_back(invitation);

  PageRow code{"code",
               page("確認コードを入力", "招待先メールに届いた8桁の確認コードを入力してください。",
                    "コードを確認"),
               {"input", "code", "back", "restart"}};
  code.content.inputStackVisible = code.content.codeVisible = true;
  code.content.backVisible = code.content.restartVisible = true;
  code.content.backEnabled = true;
  code.content.inputLabel = "招待先メールに届いた確認コード";
  // The title carries a countdown. The restart button is listed as visible, but restartEnabled is
  // not set here as it is in the verified row.
  code.content.restartTitle = "やり直しまであと12秒";
  code.content.clearCode = false;
  code.content.focus = Focus::code;
  rows.push_back(code);

  PageRow verified{"verified",
                   page("メールを確認しました", "招待を受け入れて、Zunkaの利用を開始しましょう。",
                        "招待を受け入れる"),
                   {"back", "restart"}};
  verified.content.backVisible = verified.content.restartVisible = true;
  verified.content.backEnabled = verified.content.restartEnabled = true;
  rows.push_back(verified);

  PageRow unavailable{
      "unavailable", page(kWelcome, kInvitationOnly, "もう一度確認"), {"invitation", "status"}};
  // Shown but not enabled, next to a status text long enough to try the wrapping at the column's
  // width.
  unavailable.content.secondaryVisible = true;
  unavailable.content.status =
      "アカウントの状態を確認できませんでした。接続を確認してから再度お試しください。";
  unavailable.content.statusVisible = true;
  rows.push_back(unavailable);
  return rows;
}

class GtkAccountSheetFactoryDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A fatal failure here keeps the tests from running without a display. Core events are chosen
    // for the synthetic input before any window exists.
    ASSERT_TRUE(initGtkDesktopForTesting(SyntheticInput::coreEvents))
        << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_ = std::make_unique<GtkShellWindow>(UISize{900, 760});
    window_->setBase(gtk_event_box_new());
    gtk_window_move(GTK_WINDOW(window_->window()), 0, 0);
    window_->present();
    // A sheet needs a parent that is already on screen, since its position is taken from it. With
    // the window 900 wide at x 0, a sheet 480 wide is expected at (900 - 480) / 2 = 210.
    ASSERT_TRUE(iterateDefaultContextUntil([this] { return window_->presence().visible; }));
    settings_ = std::make_unique<GtkDesktopSettings>();
    images_ = std::make_unique<GtkBrandImages>(NORVALE_SOURCE_RESOURCES_DIR "/Brand");
    // Records each adopted window in order, so a test can tell both which window was handed over
    // and how often.
    factory_ = std::make_unique<GtkAccountSheetFactory>(
        *settings_, *images_, kPalette, [this](GtkWindow* window) { adopted_.push_back(window); });
  }

  void TearDown() override {
    // Goes first because the factory holds references to the images and settings. The tests' own
    // sheets and panels are locals and are gone by now.
    factory_.reset();
    images_.reset();
    settings_.reset();
    window_.reset();
    // Lets GTK work off the events left by the destroyed windows before the next test opens its
    // own.
    iterateDefaultContextFor(50ms);
  }

  static void waitMapped(GtkWidget* widget) {
    // A fatal assertion in a helper returns from the helper alone, so the test records a failure
    // but carries on after the call.
    ASSERT_TRUE(iterateDefaultContextUntil([widget] { return gtk_widget_get_mapped(widget); }));
    // Being mapped does not mean the window manager has finished placing the window, so position
    // checks get a little more time.
    iterateDefaultContextFor(100ms);
  }

  void click(GtkWidget* widget) {
    ASSERT_TRUE(clickWidgetForTesting(widget));
    // The click makes its way through the X server, so its handler runs during this wait and not
    // inside the call above.
    iterateDefaultContextFor(150ms);
  }

  std::unique_ptr<GtkShellWindow> window_;
  std::unique_ptr<GtkDesktopSettings> settings_;
  std::unique_ptr<GtkBrandImages> images_;
  std::unique_ptr<GtkAccountSheetFactory> factory_;
  std::vector<GtkWindow*> adopted_;
};

TEST_F(GtkAccountSheetFactoryDesktopTest, TheAccessSheetRendersEveryPage) {
  std::unique_ptr<AccessSheet> sheet = factory_->makeAccessSheet("Zunkaの利用を開始", accessLayout);
  auto& view = dynamic_cast<GtkAccessRequestPanelView&>(sheet->view());
  // Before the first present the view may already sit in a window, but it must not be on screen.
  EXPECT_FALSE(view.inWindow() && gtk_widget_get_mapped(view.widget()));
  sheet->present(*window_);
  GtkWidget* root = view.widget();
  // The AccessSheet interface does not expose its window, so the test reaches it as the toplevel
  // above the view's widget.
  GtkWindow* sheetWindow = GTK_WINDOW(gtk_widget_get_toplevel(root));
  waitMapped(GTK_WIDGET(sheetWindow));
  EXPECT_TRUE(view.inWindow());
  EXPECT_TRUE(sheet->attached());

  // A sheet of the main window: modal to it, titled, fixed, without a
  // close button, at the top centre of the window's content.
  EXPECT_STREQ(gtk_window_get_title(sheetWindow), "Zunkaの利用を開始");
  EXPECT_EQ(gtk_window_get_transient_for(sheetWindow), GTK_WINDOW(window_->window()));
  EXPECT_TRUE(gtk_window_get_modal(sheetWindow));
  EXPECT_FALSE(gtk_window_get_deletable(sheetWindow));
  EXPECT_FALSE(gtk_window_get_resizable(sheetWindow));
  // One entry proves that the window was adopted, and adopted once, by the time it was shown.
  EXPECT_EQ(adopted_, std::vector<GtkWindow*>{sheetWindow});
  const GdkRectangle parent = screenFrame(GTK_WINDOW(window_->window()));
  const GdkRectangle placed = screenFrame(sheetWindow);
  EXPECT_EQ(placed.width, 480);
  EXPECT_EQ(sheet->contentSize().width, 480);
  // 48 is the 24 above and 24 below that accessLayout adds, so this asks for a view at least 540
  // tall.
  EXPECT_GE(sheet->contentSize().height, 540 + 48);
  // With the parent at x 0 and 900 wide this is 210; one pixel is allowed for rounding.
  EXPECT_NEAR(placed.x, parent.x + (parent.width - 480) / 2, 1);
  EXPECT_EQ(placed.y, parent.y);

  const std::map<std::string, std::string> parts = {{"spinner", "zunka.access.spinner"},
                                                    {"status", "zunka.access.status"},
                                                    {"input", "zunka.access.input"},
                                                    {"token", "zunka.access.token"},
                                                    {"code", "zunka.access.code"},
                                                    {"privacy", "zunka.access.privacy"},
                                                    {"invitation", "zunka.access.invitation"},
                                                    {"back", "zunka.access.back"},
                                                    {"restart", "zunka.access.restart"}};
  // The same view goes through all the rows in turn, so a part left over from the previous page
  // shows up as an extra entry in the visible set.
  for (const PageRow& row : pageRows()) {
    SCOPED_TRACE(row.page);
    view.apply(row.content);
    // Whether the primary button is enabled is not part of the content, so it is set apart from
    // apply().
    view.setPrimaryEnabled(std::string(row.page) != "checking");
    iterateDefaultContextFor(150ms);

    EXPECT_EQ(labelText(view.findForTesting("zunka.access.heading")), row.content.heading);
    EXPECT_EQ(labelText(view.findForTesting("zunka.access.subtitle")), row.content.subtitle);
    EXPECT_EQ(labelText(view.findForTesting("zunka.access.email")), row.content.email);
    EXPECT_EQ(labelText(view.findForTesting("zunka.access.primary")), row.content.primaryTitle);
    // Compared on each page, even where the restart button is hidden: its title follows the
    // content regardless of visibility.
    EXPECT_EQ(labelText(view.findForTesting("zunka.access.restart")), row.content.restartTitle);
    std::set<std::string> shown;
    for (const auto& [part, identifier] : parts) {
      GtkWidget* widget = view.findForTesting(identifier);
      ASSERT_NE(widget, nullptr) << identifier;
      // gtk_widget_is_visible also looks at the ancestors, so a field inside a hidden parent
      // counts as hidden even if its own flag is set.
      if (gtk_widget_is_visible(widget)) shown.insert(part);
    }
    EXPECT_EQ(shown, row.shown);
    // Every page fits the sheet: the primary button is on screen.
    GtkWidget* primary = view.findForTesting("zunka.access.primary");
    int y = 0;
    // Gives the button's top edge in the sheet window's coordinates; adding its height gives the
    // bottom edge, which must not pass the sheet's height.
    gtk_widget_translate_coordinates(primary, GTK_WIDGET(sheetWindow), 0, 0, nullptr, &y);
    EXPECT_LE(y + gtk_widget_get_allocated_height(primary), placed.height);
    if (row.content.focus == Focus::token) {
      EXPECT_EQ(gtk_window_get_focus(sheetWindow), view.findForTesting("zunka.access.token"));
    } else if (row.content.focus == Focus::code) {
      EXPECT_EQ(gtk_window_get_focus(sheetWindow), view.findForTesting("zunka.access.code"));
    }

    const std::filesystem::path png =
        outputDirectory() / ("access-" + std::string(row.page) + ".png");
    // Removes the picture of an earlier run, so the size check below cannot pass on an old file.
    std::filesystem::remove(png);
    const GdkRectangle frame = screenFrame(sheetWindow);
    ASSERT_TRUE(writeScreenPNGForTesting(frame.x, frame.y, frame.width, frame.height, png));
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
    std::printf("access page %s: %s\n", row.page, png.c_str());
  }

  // The invitation field masks what it holds.
  GtkWidget* token = view.findForTesting("zunka.access.token");
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(token)));

  // A dismissed sheet can be presented again; after close() the same call must leave it down.
  sheet->dismiss();
  EXPECT_FALSE(sheet->attached());
  sheet->present(*window_);
  EXPECT_TRUE(sheet->attached());
  sheet->close();
  EXPECT_FALSE(sheet->attached());
  sheet->present(*window_);
  EXPECT_FALSE(sheet->attached()) << "a closed sheet came back";
}

TEST_F(GtkAccountSheetFactoryDesktopTest, TypedDigitsReachTheCodeFieldAndTheButtonFollows) {
  std::unique_ptr<AccessSheet> sheet = factory_->makeAccessSheet("Zunkaの利用を開始", accessLayout);
  auto& view = dynamic_cast<GtkAccessRequestPanelView&>(sheet->view());
  sheet->present(*window_);
  waitMapped(view.widget());
  // A copy of the row, as pageRows() returns a fresh vector; code.content is applied again after
  // the view has been closed down.
  PageRow code = pageRows()[6];
  ASSERT_STREQ(code.page, "code");
  view.apply(code.content);

  // The glue's rule stands in: eight ASCII digits, nothing else.
  std::vector<std::string> seen;
  int primaries = 0;
  // Holds references to the view and to the test's locals, so the test can count reports without
  // globals.
  struct Actions final : AccessRequestPanelActions {
    GtkAccessRequestPanelView& view;
    std::vector<std::string>& seen;
    int& primaries;
    Actions(GtkAccessRequestPanelView& view, std::vector<std::string>& seen, int& primaries)
        : view(view), seen(seen), primaries(primaries) {}
    void primary() override { ++primaries; }
    void secondary() override {}
    void changeAccount() override {}
    void back() override {}
    void restart() override {}
    void textChanged() override {
      const std::string text = view.codeText();
      seen.push_back(text);
      // Counts bytes, which suits ASCII digits: "1234567" fails on length, "12345678" passes, and
      // "12345678 " fails on both length and the space. A multi-byte character fails the range
      // check.
      bool digits = text.size() == 8;
      for (char c : text) digits = digits && c >= '0' && c <= '9';
      view.setPrimaryEnabled(digits);
    }
  } actions(view, seen, primaries);
  view.setActions(&actions);
  GtkWidget* field = view.findForTesting("zunka.access.code");
  GtkWidget* primary = view.findForTesting("zunka.access.primary");
  // The keys typed below go to the focused widget, so the field is clicked first and its focus
  // asserted.
  click(field);
  ASSERT_TRUE(gtk_widget_has_focus(field));

  for (const char* digit : {"1", "2", "3", "4", "5", "6", "7"})
    ASSERT_TRUE(pressAcceleratorForTesting(digit));
  // One report is expected for each key, so seven entries mean that all seven digits have arrived.
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return seen.size() == 7; }, 5s));
  EXPECT_EQ(view.codeText(), "1234567");
  EXPECT_FALSE(gtk_widget_is_sensitive(primary));
  // Return on seven digits does nothing.
  ASSERT_TRUE(pressAcceleratorForTesting("Return"));
  // Nothing can be waited for when no effect is expected, so a fixed pause gives a stray
  // activation time to show itself.
  iterateDefaultContextFor(200ms);
  EXPECT_EQ(primaries, 0);

  ASSERT_TRUE(pressAcceleratorForTesting("8"));
  // textChanged() enables the button inside the same report, so once the eighth entry is there the
  // button can be checked directly.
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return seen.size() == 8; }, 5s));
  EXPECT_EQ(view.codeText(), "12345678");
  EXPECT_TRUE(gtk_widget_is_sensitive(primary));
  ASSERT_TRUE(pressAcceleratorForTesting("Return"));
  EXPECT_TRUE(iterateDefaultContextUntil([&] { return primaries == 1; }, 5s));

  // A ninth character (a space) takes it away again.
  ASSERT_TRUE(pressAcceleratorForTesting("space"));
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return seen.size() == 9; }, 5s));
  EXPECT_FALSE(gtk_widget_is_sensitive(primary));
  ASSERT_TRUE(pressAcceleratorForTesting("BackSpace"));
  // BackSpace counts as a change as well: seven digits, the eighth, the space and its removal make
  // ten reports.
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return seen.size() == 10; }, 5s));
  click(primary);
  // One activation came from Return on the eight digits and one from this click; the Return on
  // seven digits added none.
  EXPECT_EQ(primaries, 2);

  // Re-rendering the same page keeps what was typed; closing down empties
  // and disables everything, and nothing reports afterwards.
  AccessRequestViewContent same = code.content;
  // The code row keeps the code already, but clears the token; turning both flags off and dropping
  // the focus makes this a plain redraw.
  same.clearCode = same.clearToken = false;
  same.focus = Focus::none;
  view.apply(same);
  EXPECT_EQ(view.codeText(), "12345678");

  // To the invitation page (a restart): the code goes, the masked token
  // field takes the focus and what is typed.
  PageRow invitation = pageRows()[5];
  ASSERT_STREQ(invitation.page, "invitation");
  // This row clears the code, keeps the token and asks for focus on the token field, which the
  // next checks follow one by one.
  view.apply(invitation.content);
  iterateDefaultContextFor(100ms);
  EXPECT_EQ(view.codeText(), "");
  GtkWidget* token = view.findForTesting("zunka.access.token");
  ASSERT_TRUE(gtk_widget_has_focus(token));
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(pressAcceleratorForTesting(key));
  // Waits on the text itself, since the three keys arrive one after another through the main
  // context.
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return view.tokenText() == "abc"; }, 5s));
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(token)));
  view.closeDown();
  EXPECT_EQ(view.codeText(), "");
  for (const char* identifier :
       {"zunka.access.primary", "zunka.access.invitation", "zunka.access.change-account",
        "zunka.access.back", "zunka.access.restart", "zunka.access.token", "zunka.access.code"})
    EXPECT_FALSE(gtk_widget_is_sensitive(view.findForTesting(identifier))) << identifier;
  EXPECT_EQ(view.tokenText(), "");
  // After closeDown() neither enabling the button nor applying a page that is normally usable may
  // bring it back, so the count below stays at 2.
  view.setPrimaryEnabled(true);
  view.apply(code.content);
  EXPECT_FALSE(gtk_widget_is_sensitive(primary));
  ASSERT_TRUE(pressAcceleratorForTesting("Return"));
  iterateDefaultContextFor(200ms);
  EXPECT_EQ(primaries, 2);
  // The actions object is declared after the sheet and so is destroyed before it; the view must
  // let go of the pointer first.
  view.setActions(nullptr);
}

TEST_F(GtkAccountSheetFactoryDesktopTest, TheLoginSheetHoldsTheWelcomeViewAtItsSize) {
  LoginWelcomeDescription description;
  description.identifier = "zunka.login.welcome";
  // Matches the size the factory gives the login sheet, so the view fills the window exactly.
  description.size = {480, 494};
  description.heading = {"zunka.login.heading", "Zunkaへようこそ", {24, 120, 432, 34}, 26};
  // Starts out empty and is filled through setStatus() once the sheet is up.
  description.status = {"zunka.login.status", "", {24, 300, 432, 40}};
  description.google = {"zunka.login.google", "Googleでログイン", {64, 360, 352, 44}};
  description.microsoft = {"zunka.login.microsoft", "Microsoftでログイン", {64, 412, 352, 44}};
  description.cancel = {"zunka.login.cancel", "キャンセル", {200, 460, 80, 24}};
  description.background = [](Appearance) { return UIColor::fromRGB(0xF7F8F3); };
  description.providerPaint = [](const ProviderButtonState&) {
    return ProviderButtonPaint{UIColor::fromRGB(0xFFFFFF), true, UITextRole::label};
  };
  int cancels = 0;
  // Counts into a local declared before the sheet, which therefore outlives the callback held by
  // the sheet's view.
  description.actions.cancel = [&] { ++cancels; };

  std::unique_ptr<LoginSheet> sheet = factory_->makeLoginSheet(description);
  // The size is fixed by the sheet and can be read before it has been presented.
  EXPECT_EQ(sheet->contentSize().width, 480);
  EXPECT_EQ(sheet->contentSize().height, 494);
  sheet->present(*window_);
  // The window is taken from the adoption record here, which also proves that the login sheet
  // calls adopt on present.
  GtkWindow* sheetWindow = adopted_.empty() ? nullptr : adopted_.back();
  ASSERT_NE(sheetWindow, nullptr);
  waitMapped(GTK_WIDGET(sheetWindow));
  EXPECT_STREQ(gtk_window_get_title(sheetWindow), "Zunkaにログイン");
  EXPECT_EQ(gtk_window_get_transient_for(sheetWindow), GTK_WINDOW(window_->window()));
  EXPECT_TRUE(gtk_window_get_modal(sheetWindow));
  EXPECT_FALSE(gtk_window_get_deletable(sheetWindow));
  const GdkRectangle placed = screenFrame(sheetWindow);
  EXPECT_EQ(placed.width, 480);
  EXPECT_EQ(placed.height, 494);

  // The window manager's close leaves it up; its own cancel button acts.
  gtk_window_close(sheetWindow);
  // gtk_window_close delivers its request through the main loop, so the sheet gets time to react
  // before it is found still attached.
  iterateDefaultContextFor(100ms);
  EXPECT_TRUE(sheet->attached());
  sheet->view().setStatus("ブラウザでログインしてください…");
  // Looked up by its title within the sheet's window, so the test needs nothing from the view
  // beyond what a user sees.
  GtkWidget* cancel = findLabelled(GTK_WIDGET(sheetWindow), "キャンセル");
  ASSERT_NE(cancel, nullptr);
  click(cancel);
  EXPECT_EQ(cancels, 1);

  const std::filesystem::path png = outputDirectory() / "login-sheet.png";
  ASSERT_TRUE(writeScreenPNGForTesting(placed.x, placed.y, placed.width, placed.height, png));
  sheet->dismiss();
  EXPECT_FALSE(sheet->attached());
  // The window object still exists after a dismissal, as the sheet is alive, so its mapped state
  // can be asked for.
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(sheetWindow)));
}

// Clicks the button titled `title` of the panel's alert once it is up.
void answerAlert(GtkPilotManagementPanelView& panel, std::string title) {
  // On the default context, which the alert's nested loop iterates.
  static GLibExecutor executor;
  // Runs later from the loop that the alert itself spins, so callers schedule it before opening
  // the alert. The lambda is mutable so that the title can be moved on to the next attempt.
  executor.postAfter(ClockKind::uptime, 50ms, [&panel, title = std::move(title)]() mutable {
    GtkWindow* dialog = panel.alertForTesting();
    // The alert may not be up yet; the function then schedules itself again and looks 50 ms later.
    if (!dialog || !gtk_widget_get_mapped(GTK_WIDGET(dialog)))
      return answerAlert(panel, std::move(title));
    // Not a button title but a marker for pressing the Escape key in the dialog.
    if (title == "Escape") {
      pressKeyForTesting(GTK_WIDGET(dialog), GDK_KEY_Escape);
    } else if (GtkWidget* button = findLabelled(GTK_WIDGET(dialog), title)) {
      clickWidgetForTesting(button);
    } else {
      ADD_FAILURE() << "no button " << title;
      // Ends the dialog after the failure is recorded; otherwise the nested loop would keep the
      // test waiting.
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    }
  });
}

// The panel may be torn down while its alert runs its own loop (the sheet
// goes under it): the alert then answers "no" and leaves the gone panel
// alone.
TEST_F(GtkAccountSheetFactoryDesktopTest, AnAlertWhosePanelGoesAnswersNo) {
  std::unique_ptr<PilotManagementPanelView> made = factory_->makePilotManagementPanel();
  auto* panel = dynamic_cast<GtkPilotManagementPanelView*>(made.get());
  ASSERT_NE(panel, nullptr);
  panel->show();
  waitMapped(GTK_WIDGET(panel->window()));
  // On the default context, which the alert's nested loop iterates.
  static GLibExecutor executor;
  // Held in a named std::function because the callback has to post itself again until the dialog
  // is mapped. It captures itself by reference, which holds as the test's frame stays in place
  // while alert() blocks.
  std::function<void()> dropOnceUp = [&] {
    GtkWindow* dialog = panel->alertForTesting();
    if (!dialog || !gtk_widget_get_mapped(GTK_WIDGET(dialog))) {
      executor.postAfter(ClockKind::uptime, 50ms, dropOnceUp);
      return;
    }
    // Destroys the panel while its own alert() call is still on the stack. The raw panel pointer
    // dangles from here on, so the checks afterwards read just the choice and made.
    made.reset();
  };
  executor.postAfter(ClockKind::uptime, 50ms, dropOnceUp);
  // Blocks until the dialog ends, which is why the callback was posted beforehand.
  const AlertChoice choice =
      panel->alert(AlertRequest{"この招待を確定しますか？", "", "確定", "キャンセル"});
  // The second choice is the cancel button's, so a panel that goes away counts as a refusal.
  EXPECT_EQ(choice, AlertChoice::second);
  EXPECT_EQ(made, nullptr);
}

TEST_F(GtkAccountSheetFactoryDesktopTest, TheOperatorPanelListsConfirmsAndCopies) {
  std::unique_ptr<PilotManagementPanelView> made = factory_->makePilotManagementPanel();
  auto& panel = dynamic_cast<GtkPilotManagementPanelView&>(*made);
  // Checked before show(): the factory adopts the panel's window as soon as it makes it.
  EXPECT_EQ(adopted_, std::vector<GtkWindow*>{panel.window()});
  EXPECT_STREQ(gtk_window_get_title(panel.window()), "試用者の管理");
  EXPECT_FALSE(panel.visible());
  std::vector<std::string> events;
  // Records what the panel reports; approve runs what the test gives it.
  struct Actions final : PilotManagementPanelActions {
    std::vector<std::string>& events;
    // Replaced in the course of the test, so the same approve button can first ask for
    // confirmation and later show the link.
    std::function<void()> approving;
    explicit Actions(std::vector<std::string>& events) : events(events) {}
    void selectionChanged() override { events.push_back("selection"); }
    void reload() override { events.push_back("reload"); }
    void nextPage() override { events.push_back("next"); }
    void approve() override {
      if (approving) approving();
    }
    void reject() override { events.push_back("reject"); }
    void toggleAccess() override { events.push_back("toggle"); }
    void reissue() override { events.push_back("reissue"); }
    void willClose() override { events.push_back("close"); }
  } actions(events);
  panel.setActions(&actions);
  panel.show();
  waitMapped(GTK_WIDGET(panel.window()));
  EXPECT_TRUE(panel.visible());
  const GdkRectangle frame = screenFrame(panel.window());
  EXPECT_EQ(frame.width, 560);
  EXPECT_EQ(frame.height, 310);

  // Filling the list reports no selection; choosing another row does.
  panel.setAccounts({"田中 · tanaka@example.jp", "アカウント · 6f1c2d3e"}, 0);
  EXPECT_EQ(panel.selectedIndex(), 0u);
  EXPECT_TRUE(events.empty());
  GtkWidget* accounts = findNamed(GTK_WIDGET(panel.window()), "zunka.pilot.accounts");
  ASSERT_NE(accounts, nullptr);
  // GTK emits the combo box's change signal for a programmatic choice too, so this stands in for a
  // user picking the second row.
  gtk_combo_box_set_active(GTK_COMBO_BOX(accounts), 1);
  EXPECT_EQ(panel.selectedIndex(), 1u);
  EXPECT_EQ(events, std::vector<std::string>{"selection"});
  events.clear();
  // The buttons are looked up while they carry their initial titles. The toggle's title changes
  // with the content below, and the kept pointer still leads to the same button.
  GtkWidget* approve = findLabelled(GTK_WIDGET(panel.window()), "承認して招待リンクを発行");
  GtkWidget* reject = findLabelled(GTK_WIDGET(panel.window()), "却下");
  GtkWidget* toggle = findLabelled(GTK_WIDGET(panel.window()), "利用停止");
  ASSERT_TRUE(approve && reject && toggle);

  PilotManagementContent content;
  // reject is left out, so the same call that enables approve has to leave the reject button
  // insensitive.
  content.accounts = content.refresh = content.approve = content.changeAccess = true;
  content.changeAccessTitle = "利用再開";
  content.detail = "承認待ち\n今日（UTC）の利用件数  OpenAI 3件  Deepgram接続 1件";
  panel.apply(content);
  iterateDefaultContextFor(100ms);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(toggle)), "利用再開");
  EXPECT_FALSE(gtk_widget_is_sensitive(reject));

  // A disabled button reports nothing; an enabled one asks, and the
  // answer comes back from the nested loop.
  std::vector<AlertChoice> answers;
  AlertRequest confirm{"田中 · tanaka@example.jp の承認して招待リンクを発行",
                       "この操作を確定しますか？", "確定", "キャンセル"};
  actions.approving = [&] {
    events.push_back("approve");
    answers.push_back(panel.alert(confirm));
  };
  click(reject);
  // events was cleared after the selection check, so an empty list means that the click on the
  // insensitive button reported nothing.
  EXPECT_EQ(events, std::vector<std::string>{});
  const std::string png = (outputDirectory() / "pilot-panel.png").string();
  EXPECT_TRUE(writeScreenPNGForTesting(frame.x, frame.y, frame.width, frame.height, png));
  // Confirming gives the first choice; the cancel button and Escape both give the second.
  for (const char* answer : {"確定", "キャンセル", "Escape"}) {
    // Each round waits for one answer more than it started with: 0 to 1, then 1 to 2, then 2 to 3.
    const std::size_t before = answers.size();
    // Scheduled ahead of the click, because the approve handler does not return until the alert
    // has been answered.
    answerAlert(panel, answer);
    ASSERT_TRUE(clickWidgetForTesting(approve));
    ASSERT_TRUE(iterateDefaultContextUntil([&] { return answers.size() == before + 1; }, 10s))
        << answer;
  }
  EXPECT_EQ(answers, (std::vector<AlertChoice>{AlertChoice::first, AlertChoice::second,
                                               AlertChoice::second}));

  // The invitation link goes on the clipboard on "リンクをコピー".
  GtkDesktopClipboard clipboard;
  const std::string link =
      "https://api.example.jp/invite#token=abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";
  actions.approving = [&] {
    if (panel.alert({"招待リンクを発行しました",
                     "コピーして、申請者の連絡先に個別に送ってください。", "リンクをコピー",
                     "閉じる"}) == AlertChoice::first)
      events.push_back(clipboard.setText(link) ? "copied" : "refused");
    else
      events.push_back("copied");
  };
  answerAlert(panel, "リンクをコピー");
  ASSERT_TRUE(clickWidgetForTesting(approve));
  // back() needs a non-empty list; the three confirmations above have each left an "approve"
  // entry.
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return events.back() == "copied"; }, 10s));
  // GTK returns a newly allocated string, or null without text, so the pointer is adopted for
  // freeing and checked before use.
  auto text =
      GCharPtr::adopt(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text.get()), link);

  // The window manager's close hides it after telling the owner.
  gtk_window_close(panel.window());
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return !panel.visible(); }));
  // The close report has to be the latest event by the time the panel is hidden.
  EXPECT_EQ(events.back(), "close");
  // Closing by the window manager just hides the panel: the same object can be shown again, and
  // close() then hides it directly.
  panel.show();
  EXPECT_TRUE(panel.visible());
  panel.close();
  EXPECT_FALSE(panel.visible());
  // The actions object is destroyed before the panel, which was declared first, so it is detached
  // here.
  panel.setActions(nullptr);
}

}  // namespace
}  // namespace norvale
