/*
 * Each test gets a fresh shell window, host, overlay and drop router from the fixture, then works
 * on them from outside: scripts run in the page, pointer events sent through the X server, and a
 * helper process that owns the drag. Answers and events arrive through the default GLib context,
 * so waiting means running that context, until a condition holds or for a fixed time when the
 * point is that nothing happens. The drop tests hold the mouse button down while they inspect the
 * indicator, then let go themselves. StubEditor stands at the end of the drop path and records
 * what reaches it.
 */
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/shell/host/FakeShellHostClient.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/host/ShellOverlayWebView.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkFileDropRouter.h"
#include "platform/gtk/GtkNoteImageDropOverlay.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/gtk/GtkWebOverlay.h"
#include "platform/ui/FakeDesktopSettings.h"
#include "platform/ui/NoteImageDropEditor.h"
#include "platform/ui/appearance/NorvaleAppearance.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/webkit/WebKitDesktopTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"
#include "platform/webkit/WebKitGtkWebViewFactory.h"

// Xlib's macros (None, Bool, Status...) must come after every C++ header.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

// The shell page in a real WebKitGTK view stacked over a stand-in for the
// note editor in a real shell window, under the desktop session's Xvfb:
// anchors read from the real page and handed on in window coordinates, and
// a PNG file dragged in from another application (a separate process,
// driven through XTest) reaching the note editor's drop.

namespace norvale {
namespace {

using json = nlohmann::json;

// Sleeping instead would stall the very callbacks a test waits for, since they are dispatched by
// this context. A false result means the time ran out, so callers assert on it.
bool loopUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return iterateDefaultContextUntil(done, timeout);
}

// For waits without a condition to test, such as letting layout settle or giving an unwanted drop
// time to show up.
void loopFor(std::chrono::milliseconds duration) {
  iterateDefaultContextFor(duration);
}

// The view sits this far into the window content, so that handing a box on
// in window coordinates is not the identity.
constexpr int kLeft = 30;
constexpr int kTop = 20;
// Where the shell window is put on the screen (there is no window manager
// to place it elsewhere), clear of the drag source's window at (0, 0).
constexpr int kWindowX = 300;
constexpr int kWindowY = 0;

// It reports itself as created, loaded and not stopped, so ShellOverlayWebView gets past its
// readiness checks and `presentation` alone decides whether a drop is taken.
class StubEditor final : public NoteImageDropEditor {
 public:
  bool webCreated() const override { return true; }
  bool loaded() const override { return true; }
  bool stopped() const override { return false; }
  std::optional<NoteImageDropPresentation> noteImageDropPresentation() const override {
    return presentation;
  }
  bool dropNoteImage(const std::vector<std::string>& fileURLs) override {
    // One entry per call, so an empty `drops` proves that the editor was never asked.
    drops.push_back(fileURLs);
    return true;
  }
  std::optional<NoteImageDropPresentation> presentation = NoteImageDropPresentation::accepting;
  std::vector<std::vector<std::string>> drops;
};

// The other application: a window at (0, 0) to drag `uri` from.
class DragSource {
 public:
  // The argument strings are only borrowed by argv; they have to live until the spawn call
  // returns, which the locals and the caller's `uri` do.
  DragSource(const std::string& uri, const char* action) {
    std::string x = "0";
    std::string y = "0";
    const char* argv[] = {
        NORVALE_DRAG_SOURCE_FOR_TESTING, uri.c_str(), x.c_str(), y.c_str(), action, nullptr};
    GErrorPtr error;
    int in = -1;
    int out = -1;
    // The child is left for the destructor to reap. Without that flag GLib would arrange the
    // reaping itself and waitpid could not follow the helper's end.
    spawned_ = g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                        G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, &in,
                                        &out, nullptr, error.out());
    if (error) failure_ = error->message;
    in_ = in;
    out_ = out;
    // Non-blocking, so that output() can be polled from a loopUntil condition: with nothing to
    // read it returns at once instead of stopping the GLib loop.
    if (out_ >= 0) fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
  }
  ~DragSource() {
    if (in_ >= 0) close(in_);  // the helper ends when its input closes
    if (spawned_) {
      int status = 0;
      // Up to 50 polls 20 ms apart give the helper about a second to end by itself. If one of them
      // reaps it, the waitpid below returns -1 rather than 0, and the kill is skipped.
      for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) g_usleep(20000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      g_spawn_close_pid(pid_);
    }
    if (out_ >= 0) close(out_);
  }
  bool spawned() const { return spawned_; }
  const std::string& failure() const { return failure_; }
  // Everything the helper printed so far.
  const std::string& output() {
    // Text is gathered across calls, so a word such as "finished" is found even when it arrives
    // split over two reads. End of file and an empty pipe both end the loop.
    char buffer[256];
    ssize_t n = 0;
    while (out_ >= 0 && (n = read(out_, buffer, sizeof buffer)) > 0) output_.append(buffer, n);
    return output_;
  }

 private:
  bool spawned_ = false;
  std::string failure_;
  GPid pid_ = 0;
  // -1 marks a descriptor that is not open; the destructor and output() pass over it.
  int in_ = -1;
  int out_ = -1;
  std::string output_;
};

// Pointer input as the X server's own (XTest): real motion and buttons that
// every application sees, grabs and drags included.
void pointerTo(int x, int y) {
  Display* display = gdk_x11_get_default_xdisplay();
  // Coordinates are those of the whole screen, not of a window; -1 stands for the screen the
  // pointer is already on.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  // Xlib buffers requests, and nothing here waits for a reply, so without the flush the motion
  // could sit unsent during the wait.
  XFlush(display);
  // Running the loop between events lets GTK handle each one before the next is sent.
  loopFor(std::chrono::milliseconds(60));
}

// Button 1 stays pressed in the X server until it is released here, whatever happens to the window
// or test that pressed it.
void pointerButton(bool down) {
  Display* display = gdk_x11_get_default_xdisplay();
  XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
  XFlush(display);
  loopFor(std::chrono::milliseconds(60));
}

// The fixture owns the whole stack, and its parts point at one another, so the order of building
// in SetUp and of release in TearDown matters.
class ShellOverlayDesktopTest : public ::testing::Test {
 protected:
  // Runs once per suite. ShellOverlayDropTest inherits it, so one process can call the initialiser
  // twice.
  static void SetUpTestSuite() {
    ASSERT_TRUE(initWebKitDesktopForTesting()) << "no display: run inside scripts/desktop-session";
  }

  void SetUp() override {
    window_ = std::make_unique<GtkShellWindow>(UISize{900, 640});
    // Moved before present(), so the window first appears at its final place.
    gtk_window_move(GTK_WINDOW(window_->window()), kWindowX, kWindowY);
    editorView_ = gtk_event_box_new();
    ShellHostEnvironment environment;
    environment.webViews = &factory_;
    environment.executor = &executor_;
    environment.packagedRoot = NORVALE_SHELL_RESOURCES_DIR;
    // The ShellHost constructor must have called this by the time it returns, because overlay_ and
    // shellView_ are used straight afterwards. The cast holds because factory_ is the
    // environment's source of web views.
    environment.surfaceFor = [this](WebView& web) {
      shellView_ = static_cast<WebKitGtkWebView&>(web).widget();
      overlay_ = std::make_unique<GtkWebOverlay>(editorView_, shellView_);
      GtkWidget* frame = overlay_->widget();
      // The margins shift the frame that holds both views, so editor and shell page stay aligned
      // with each other while both move by (30, 20) in the window.
      gtk_widget_set_margin_start(frame, kLeft);
      gtk_widget_set_margin_top(frame, kTop);
      window_->setBase(frame);
      return std::make_shared<GtkPaneSurface>(shellView_);
    };
    environment.placement = [this]() -> std::optional<ShellViewPlacement> {
      // Worked out at each call, so it follows the current layout. No origin gives no placement
      // rather than a wrong one at (0, 0).
      auto origin = window_->originOf(shellView_);
      if (!origin) return std::nullopt;
      return ShellViewPlacement{*origin, window_->contentSize()};
    };
    host_ = std::make_unique<ShellHost>(std::move(environment), std::nullopt, std::nullopt, false);
    host_->setClient(client_);

    // The shell web view's own rules: the host's pass-through, the drop.
    shell_ = host_->overlayView();
    overlay_->setPassThroughRule([this](UIPoint point, std::optional<PointerInput> input) {
      return shell_->passesPointer(point, input);
    });
    indicator_ = std::make_shared<GtkNoteImageDropOverlay>(
        settings_,
        GtkNoteImageDropOverlay::Palette{NorvaleAppearance::accent, NorvaleAppearance::text,
                                         NorvaleAppearance::raised, NorvaleAppearance::border});
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_->widget()), indicator_->widget());
    // The indicator lies over both views; without this it would take the pointer input meant for
    // them.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_->widget()), indicator_->widget(),
                                         TRUE);
    shell_->installNoteImageDrop(
        indicator_, [this] { return &editor_; },
        [this](UIPoint point) {
          // Sizes are read at the time of the drag. The far edges are outside: in a view 800 wide,
          // x 799 is a hit and x 800 is not.
          int width = gtk_widget_get_allocated_width(shellView_);
          int height = gtk_widget_get_allocated_height(shellView_);
          if (point.x < 0 || point.y < 0 || point.x >= width || point.y >= height)
            return DropHit::none;
          // The empty input does not reach the rule as such: installNoteImageDrop calls this hit
          // test with its pointer flag set, and passesPointer then puts motion in its place. Both
          // results lead to the editor; only DropHit::none refuses.
          return shell_->passesPointer(point, std::nullopt) ? DropHit::editorView
                                                            : DropHit::shellView;
        });
    // The router keeps to the shell view given here, which is why TearDown lets it go first.
    router_ = std::make_unique<GtkFileDropRouter>(shellView_, *shell_);
    router_->addCover(indicator_->widget());

    // The note state is published before start(), so the page's first presentation already has
    // something to show.
    host_->publish(noteState(), std::nullopt);
    window_->present();
    host_->start();
    // A reported failure also ends the wait, so a broken page fails the test at once instead of
    // after the full 30 seconds; the check below tells the two endings apart.
    ASSERT_TRUE(loopUntil([this] { return host_->isPresented() || client_->failures > 0; }))
        << "the page never presented";
    ASSERT_EQ(client_->failures, 0);
  }

  void TearDown() override {
    // Users go before what they use: the router before the host and its view, the overlay and the
    // indicator before the window that shows them.
    router_.reset();
    host_.reset();
    overlay_.reset();
    indicator_.reset();
    window_.reset();
    // Work that the destruction left queued on the context runs here and not in the middle of the
    // next test.
    loopFor(std::chrono::milliseconds(50));
  }

  // The epoch of 1 is also the one in the folder chat request, which has to match the published
  // state.
  static json noteState() {
    return {{"screen", "NOTE"}, {"active", true}, {"contextEpoch", 1}, {"fixtureMode", true}};
  }

  // Makes the asynchronous page call look synchronous. `body` is the body of a function, and the
  // keys of `arguments` are variables inside it, as `selector` is in boxOf. A timeout records a
  // test failure and returns a failed result, so the caller always has a value to look at.
  PageCallResult privateCall(const std::string& body, json arguments = json::object()) {
    std::optional<PageCallResult> result;
    host_->web().callPageFunction(PageFunctionCall{body, std::move(arguments)},
                                  [&result](PageCallResult answer) { result = std::move(answer); });
    EXPECT_TRUE(loopUntil([&result] { return result.has_value(); })) << body;
    return result.value_or(PageCallResult::failed("watchdog"));
  }

  // The page's own box of the element `selector`.
  UIRect boxOf(const std::string& selector) {
    // The box is relative to the page's viewport, thus to the shell view and not to the window. If
    // nothing matches, the script throws on null, the call fails and an empty box comes back.
    auto box = privateCall(
        "const r=document.querySelector(selector).getBoundingClientRect();"
        "return {x:r.x,y:r.y,w:r.width,h:r.height}",
        {{"selector", selector}});
    EXPECT_TRUE(box.succeeded) << box.failure;
    if (!box.succeeded) return {};
    return {box.value["x"].get<double>(), box.value["y"].get<double>(),
            box.value["w"].get<double>(), box.value["h"].get<double>()};
  }

  // `done` is kept apart from `rect` because an answer of "no anchor" is valid too. A timeout also
  // returns nothing, but it has failed the test by then.
  std::optional<UIRect> await(const std::function<void(ShellHost::AnchorCompletion)>& read) {
    bool done = false;
    std::optional<UIRect> rect;
    read([&](std::optional<UIRect> answer) {
      done = true;
      rect = answer;
    });
    EXPECT_TRUE(loopUntil([&] { return done; }));
    return rect;
  }

  // The executor, settings and factory are declared before host_, which holds pointers to two of
  // them, so they are destroyed after it even if TearDown did not reset it.
  GLibExecutor executor_;
  FakeDesktopSettings settings_;
  WebKitGtkWebViewFactory factory_;
  std::unique_ptr<GtkShellWindow> window_;
  // Plain pointers that the fixture never releases; SetUp sets editorView_ and the surfaceFor
  // callback sets shellView_, anew for each test.
  GtkWidget* editorView_ = nullptr;
  GtkWidget* shellView_ = nullptr;
  std::unique_ptr<GtkWebOverlay> overlay_;
  std::shared_ptr<GtkNoteImageDropOverlay> indicator_;
  // Not reset in TearDown, so the pointer that the pass-through rule reads is still set while
  // overlay_ is being destroyed.
  std::shared_ptr<ShellOverlayWebView> shell_;
  std::unique_ptr<GtkFileDropRouter> router_;
  StubEditor editor_;
  std::unique_ptr<ShellHost> host_;
  std::shared_ptr<FakeShellHostClient> client_ = std::make_shared<FakeShellHostClient>();
};

// The editor's place holds the editor's own view: a click passed to the
// editor reaches that view, at the same point of the screen.
TEST_F(ShellOverlayDesktopTest, APassedClickReachesTheViewInsideTheEditorsPlace) {
  using Presses = std::vector<std::pair<double, double>>;
  Presses presses;
  GtkWidget* inner = gtk_event_box_new();
  gtk_widget_add_events(inner, GDK_BUTTON_PRESS_MASK);
  // The plus sign turns the lambda into a plain function pointer, which the cast needs. It can
  // therefore capture nothing, and the list travels as the data argument.
  g_signal_connect(inner, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     static_cast<Presses*>(data)->emplace_back(event->x, event->y);
                     // TRUE ends the handling of the press here, so no parent widget acts on it.
                     return TRUE;
                   }),
                   &presses);
  gtk_container_add(GTK_CONTAINER(editorView_), inner);
  gtk_widget_show(inner);
  // The new child needs its size and window before a click can land on it and before coordinates
  // can be translated to it.
  loopFor(std::chrono::milliseconds(200));
  // What the overlay does with a passed click, whatever the page passes.
  overlay_->setPassThroughRule([](UIPoint, std::optional<PointerInput>) { return true; });

  int tx = 0;
  int ty = 0;
  GtkWidget* toplevel = gtk_widget_get_toplevel(shellView_);
  // From the view to the toplevel, then to the screen. With the toplevel at (300, 0) and the view
  // at (30, 20) inside it, the point (400, 300) is pressed at (730, 320).
  gtk_widget_translate_coordinates(shellView_, toplevel, 400, 300, &tx, &ty);
  int screenX = 0;
  int screenY = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &screenX, &screenY);
  pointerTo(screenX + tx, screenY + ty);
  pointerButton(true);
  pointerButton(false);
  EXPECT_TRUE(loopUntil([&] { return !presses.empty(); })) << "the click stopped at the place";
  int ix = 0;
  int iy = 0;
  // The expected point is translated from the same (400, 300), so the check compares two routes to
  // one place; a pixel is allowed for rounding.
  gtk_widget_translate_coordinates(shellView_, inner, 400, 300, &ix, &iy);
  // The wait above does not stop the test when it fails, so the list may still be empty here.
  if (!presses.empty()) {
    EXPECT_NEAR(presses[0].first, ix, 1.0);
    EXPECT_NEAR(presses[0].second, iy, 1.0);
  }
  // `presses` is a local, while the widget lives on until TearDown, so the handler must be gone
  // before the test returns.
  g_signal_handlers_disconnect_by_data(inner, &presses);
}

TEST_F(ShellOverlayDesktopTest, PillAnchorsFromThePageArriveInTheRightCoordinates) {
  // The expected boxes come straight from the page, without passing through the host code under
  // test.
  UIRect metadata = boxOf(".note-page[data-active=true] .metadata-pill");
  UIRect chat = boxOf(".note-page[data-active=true] .chat-pill");
  // Pills that are not laid out would have empty boxes, and comparing those would prove nothing.
  ASSERT_GT(metadata.width, 0);
  ASSERT_GT(chat.width, 0);

  auto metadataAnchor = await([this](auto done) { host_->readMetadataPillAnchor(done); });
  ASSERT_TRUE(metadataAnchor) << "the metadata pill gave no anchor";
  EXPECT_EQ(*metadataAnchor, metadata) << "in the view's own coordinates";

  auto chatAnchor = await([this](auto done) { host_->readNoteChatPillAnchor(done); });
  ASSERT_TRUE(chatAnchor) << "the chat pill gave no anchor";
  // Only the position is shifted: a pill at (100, 500) in the page is expected at (130, 520), with
  // its size unchanged. The metadata anchor above gets no such shift.
  EXPECT_EQ(*chatAnchor, (UIRect{chat.x + kLeft, chat.y + kTop, chat.width, chat.height}))
      << "in the window content's coordinates";

  // A disabled pill gives nothing.
  ASSERT_TRUE(privateCall("document.querySelector('.note-page[data-active=true] .chat-pill')"
                          ".disabled=true;return true")
                  .isTrue());
  EXPECT_FALSE(await([this](auto done) { host_->readNoteChatPillAnchor(done); }));
  // Having no anchor is an ordinary answer and must not be reported to the client as a failure of
  // the page.
  EXPECT_EQ(client_->failures, 0);
}

TEST_F(ShellOverlayDesktopTest, TheFolderChatAnchorIsEchoedConvertedAndClipped) {
  host_->publish({{"screen", "LIST"}, {"view", "MINE"}, {"active", true}, {"contextEpoch", 1}},
                 std::nullopt);
  // The page has to send these values back with its box, which is how the host tells that an
  // answer belongs to this request.
  json request = {{"contextEpoch", 1}, {"folderID", "f1"}};
  // No such control on the page: nothing.
  EXPECT_FALSE(await([&](auto done) { host_->folderChatAnchor(request, done); }));

  // Fixed position with no margin, padding or border makes the control's box exactly 80 by 30 at
  // (50, 100), whatever the page's own styles say.
  ASSERT_TRUE(
      privateCall("const b=document.createElement('button');b.className='folder-chat-control';"
                  "b.style.cssText='position:fixed;left:50px;top:100px;width:80px;height:30px;"
                  "margin:0;padding:0;border:0';document.body.append(b);return true")
          .isTrue());
  auto anchor = await([&](auto done) { host_->folderChatAnchor(request, done); });
  ASSERT_TRUE(anchor);
  // In window coordinates that is (80, 120). The control lies well inside the view, so nothing is
  // cut off its size.
  EXPECT_EQ(*anchor, (UIRect{50 + kLeft, 100 + kTop, 80, 30}));

  // A page answer that does not echo the request is refused.
  ASSERT_TRUE(privateCall("const own=window.norvaleShellFolderChatAnchor;"
                          "window.norvaleShellFolderChatAnchor=(v)=>({...own(v),contextEpoch:2});"
                          "return true")
                  .isTrue());
  EXPECT_FALSE(await([&](auto done) { host_->folderChatAnchor(request, done); }));
  EXPECT_EQ(client_->failures, 0);
}

class ShellOverlayDropTest : public ShellOverlayDesktopTest {
 protected:
  void TearDown() override {
    // An assertion that ends a test in mid-drag leaves the button down. It is released while the
    // window still exists, or the next test would begin with it pressed.
    pointerButton(false);
    ShellOverlayDesktopTest::TearDown();
  }

  std::string writePNG() {
    // The space in the name becomes %20 in the URI, so comparing the URI that reaches the editor
    // also shows that it was not decoded on the way.
    auto path = std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR) / "dropped image.png";
    auto pixbuf =
        GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 32, 32));
    gdk_pixbuf_fill(pixbuf.get(), 0x3366CCFF);
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", nullptr, nullptr));
    auto uri = GCharPtr::adopt(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    // An empty string stands for a path that could not be turned into a URI.
    return uri ? uri.get() : "";
  }

  // Drags from the middle of the source window to (x, y) of the shell view
  // and, when `drop`, lets go there.
  void dragInto(DragSource& source, int x, int y, bool drop) {
    // A fatal assertion in this helper ends only the helper; the calling test goes on, and its own
    // waits then fail.
    ASSERT_TRUE(source.spawned()) << source.failure();
    // The pointer must not press before the source's window is there to receive it.
    ASSERT_TRUE(loopUntil([&] { return source.output().find("ready") != std::string::npos; }));
    loopFor(std::chrono::milliseconds(200));
    int screenX = 0;
    int screenY = 0;
    gdk_window_get_origin(gtk_widget_get_window(shellView_), &screenX, &screenY);
    int tx = 0;
    int ty = 0;
    gtk_widget_translate_coordinates(shellView_, gtk_widget_get_toplevel(shellView_), x, y, &tx,
                                     &ty);
    GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(shellView_));
    gdk_window_get_origin(top, &screenX, &screenY);
    int targetX = screenX + tx;
    int targetY = screenY + ty;
    pointerTo(100, 100);
    pointerButton(true);
    // The way is cut into twelve motions so that the source sees movement with the button held.
    // Multiplying before dividing makes the last step land exactly: for a target x of 730 the
    // first step is 152 and the twelfth 730.
    for (int step = 1; step <= 12; ++step)
      pointerTo(100 + (targetX - 100) * step / 12, 100 + (targetY - 100) * step / 12);
    // A pixel away and back gives the drag two more motions over the target after its arrival.
    pointerTo(targetX + 1, targetY + 1);
    pointerTo(targetX, targetY);
    loopFor(std::chrono::milliseconds(200));
    // Without `drop` the button is still held on return, and the caller has to release it.
    if (drop) pointerButton(false);
  }
};

TEST_F(ShellOverlayDropTest, APNGFromAnotherApplicationReachesTheEditor) {
  std::string uri = writePNG();
  DragSource source(uri, "copy");
  dragInto(source, 400, 300, false);
  EXPECT_TRUE(loopUntil([&] { return !indicator_->isHidden(); }, std::chrono::seconds(10)))
      << "the indicator never showed";
  EXPECT_EQ(indicator_->presentation(), NoteImageDropPresentation::accepting);
  pointerButton(false);
  ASSERT_TRUE(loopUntil([&] { return !editor_.drops.empty(); }, std::chrono::seconds(10)))
      << "the drop never reached the editor";
  // One drop with one URI, the same text that the source offered.
  EXPECT_EQ(editor_.drops[0], (std::vector<std::string>{uri}));
  // No wait is needed: performDrop hides the indicator before it calls the editor, so a recorded
  // drop means it is already hidden.
  EXPECT_TRUE(indicator_->isHidden());
  EXPECT_TRUE(loopUntil([&] { return source.output().find("finished") != std::string::npos; }));
  EXPECT_EQ(client_->failures, 0) << "the page never saw the drop (no navigation to the file)";
  EXPECT_EQ(host_->web().currentURL(), ShellHost::kPageURL);
}

TEST_F(ShellOverlayDropTest, AReadOnlyNoteShowsItAndRefusesTheDrop) {
  // Set before the drag begins, because the editor is asked on every drag update.
  editor_.presentation = NoteImageDropPresentation::readOnly;
  DragSource source(writePNG(), "copy");
  dragInto(source, 400, 300, false);
  EXPECT_TRUE(loopUntil([&] { return !indicator_->isHidden(); }, std::chrono::seconds(10)));
  EXPECT_EQ(indicator_->presentation(), NoteImageDropPresentation::readOnly);
  pointerButton(false);
  EXPECT_TRUE(loopUntil([&] { return source.output().find("finished") != std::string::npos; }));
  // The source has finished; the extra time lets a late drop reach the editor before the list is
  // checked for being empty.
  loopFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(editor_.drops.empty());
  EXPECT_TRUE(indicator_->isHidden());
  EXPECT_EQ(host_->web().currentURL(), ShellHost::kPageURL);
}

// How many pixels of a PNG, in a box given as shares of its width and
// height, are close to `colour`.
int pixelsNear(const std::filesystem::path& png, double left, double top, double right,
               double bottom, std::uint32_t colour) {
  auto image = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(png.c_str(), nullptr));
  // -1 cannot be mistaken for "no such pixels": it fails both the comparisons with 0 and the lower
  // bounds.
  if (!image) return -1;
  const int width = gdk_pixbuf_get_width(image.get());
  const int height = gdk_pixbuf_get_height(image.get());
  const int channels = gdk_pixbuf_get_n_channels(image.get());
  const int stride = gdk_pixbuf_get_rowstride(image.get());
  const guchar* pixels = gdk_pixbuf_get_pixels(image.get());
  // Red is in the highest of the three bytes: 0x102030 gives 16, 32 and 48.
  const int wanted[] = {static_cast<int>(colour >> 16 & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                        static_cast<int>(colour & 0xFF)};
  int count = 0;
  // Shares are cut to whole pixels and the far edge is left out: in an image 870 wide, 0.42 to
  // 0.58 covers the columns 365 to 503.
  for (int y = static_cast<int>(top * height); y < static_cast<int>(bottom * height); ++y)
    for (int x = static_cast<int>(left * width); x < static_cast<int>(right * width); ++x) {
      // Rows are a stride apart, which may be more than width times channels because of padding.
      const guchar* p = pixels + y * stride + x * channels;
      // Each channel may be off by up to 23 either way, so 100 accepts 77 to 123. This takes in
      // slightly blended edges of the glyphs.
      if (std::abs(p[0] - wanted[0]) < 24 && std::abs(p[1] - wanted[1]) < 24 &&
          std::abs(p[2] - wanted[2]) < 24)
        ++count;
    }
  return count;
}

// While a file is dragged over the note the indicator says what a drop
// would do, in a pill at its middle: the invitation in the accent colour
// inside the dashed accent frame, or the reason of a refusal in the text
// colour without a frame. The accent follows the appearance.
TEST_F(ShellOverlayDropTest, TheIndicatorSaysWhatADropWouldDo) {
  struct Case {
    const char* name;
    NoteImageDropPresentation presentation;
    Appearance appearance;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"accepting", NoteImageDropPresentation::accepting, Appearance::light,
       "画像をドロップして添付"},
      {"read-only", NoteImageDropPresentation::readOnly, Appearance::light,
       "閲覧専用のノートには画像を添付できません"},
      {"busy", NoteImageDropPresentation::busy, Appearance::light,
       "ノートの処理が終わってからドロップしてください"},
      {"accepting, dark", NoteImageDropPresentation::accepting, Appearance::dark,
       "画像をドロップして添付"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.setAppearance(c.appearance);
    editor_.presentation = c.presentation;
    // A new helper for each case; its destructor ends it at the close of the loop body, before the
    // next one opens a window at the same place.
    DragSource source(writePNG(), "copy");
    // Below the pill, which the drag's own icon would cover.
    dragInto(source, 400, 450, false);
    ASSERT_TRUE(loopUntil([&] { return !indicator_->isHidden(); }, std::chrono::seconds(10)));
    EXPECT_EQ(indicator_->presentation(), c.presentation);
    // The wording is checked through the accessible name, since the pixel counts below can only
    // show that something was drawn in the right colour.
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(indicator_->widget())), c.text);
    // Being unhidden does not mean being painted yet, and the picture is taken from the screen.
    loopFor(std::chrono::milliseconds(300));
    GtkWidget* widget = indicator_->widget();
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0;
    int y = 0;
    int originX = 0;
    int originY = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y));
    gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
    // `c` refers into the vector, so the pointer difference is its index and the files are
    // numbered 0 to 3.
    const auto png = std::filesystem::path(NORVALE_SHELL_TEST_OUTPUT_DIR) /
                     (std::string("drop-indicator-") + std::to_string(&c - cases.data()) + ".png");
    // Taken with the button still held, because the indicator exists on the screen only during the
    // drag.
    ASSERT_TRUE(writeScreenPNGForTesting(originX + x, originY + y,
                                         gtk_widget_get_allocated_width(widget),
                                         gtk_widget_get_allocated_height(widget), png.string()));
    std::cout << c.name << ": " << png.string() << std::endl;
    const std::uint32_t accent = NorvaleAppearance::accent.resolve(c.appearance);
    const std::uint32_t text = NorvaleAppearance::text.resolve(c.appearance);
    const std::uint32_t raised = NorvaleAppearance::raised.resolve(c.appearance);
    const bool accepting = c.presentation == NoteImageDropPresentation::accepting;
    // The pill's middle: its fill and the glyphs of the text.
    EXPECT_GT(pixelsNear(png, 0.42, 0.49, 0.58, 0.51, raised), 20);
    const int inAccent = pixelsNear(png, 0.35, 0.46, 0.65, 0.54, accent);
    const int inText = pixelsNear(png, 0.35, 0.46, 0.65, 0.54, text);
    EXPECT_GT(accepting ? inAccent : inText, 40) << "no text drawn";
    // In the light appearance the colour of the other kind of message must be absent altogether;
    // the dark case is not held to this.
    if (c.appearance == Appearance::light) EXPECT_EQ(accepting ? inText : inAccent, 0);
    // The frame runs down the left edge only for a drop that would be taken.
    const int frame = pixelsNear(png, 0, 0.3, 0.01, 0.7, accent);
    if (accepting)
      EXPECT_GT(frame, 20);
    else
      EXPECT_EQ(frame, 0);
    // Ends this case's drag; the next dragInto begins with a press and needs the button up.
    pointerButton(false);
    EXPECT_TRUE(loopUntil([&] { return source.output().find("finished") != std::string::npos; }));
    ASSERT_TRUE(loopUntil([&] { return indicator_->isHidden(); }, std::chrono::seconds(10)));
    editor_.drops.clear();
  }
}

TEST_F(ShellOverlayDropTest, AMoveOnlySourceIsNotOffered) {
  DragSource source(writePNG(), "move");
  dragInto(source, 400, 300, false);
  // handlesFileDrag looks only for file URLs, so a drag that allows no copy is still claimed,
  // while imageDropDestination gives it no destination and the indicator stays hidden.
  EXPECT_TRUE(loopUntil([&] { return shell_->handlingFileDrag(); }, std::chrono::seconds(10)))
      << "the file drag was left to the page";
  loopFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(indicator_->isHidden());
  pointerButton(false);
  EXPECT_TRUE(loopUntil([&] { return source.output().find("finished") != std::string::npos; }));
  loopFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(editor_.drops.empty());
  EXPECT_TRUE(indicator_->isHidden());
  EXPECT_EQ(host_->web().currentURL(), ShellHost::kPageURL);
}

}  // namespace
}  // namespace norvale
