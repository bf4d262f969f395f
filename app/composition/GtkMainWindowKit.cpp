/*
 * Builds the main window in stages and keeps its pieces in one State object that the callbacks
 * share. The window comes first, with a painted root and an empty place for the editor. The shell
 * host's surface request then creates the overlay that stacks the page over that place, and
 * pinning puts the overlay into the root. Drag region and pinning may come in either order, as
 * each updates the title band with what exists by then. Dropping images needs the overlay, and the
 * destructor takes the pieces down in a fixed order.
 */
#include "app/composition/GtkMainWindowKit.h"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/composition/BoundShellSlotWires.h"
#include "app/composition/MissionControlMonitorFactory.h"
#include "base/check/WeakPtr.h"
#include "features/launch/bundle/AppResources.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/host/ShellOverlayWebView.h"
#include "features/shell/window/InactiveCover.h"
#include "features/shell/window/LaunchCover.h"
#include "features/shell/window/ShellWindowDragGesture.h"
#include "platform/gtk/GtkAppMenu.h"
#include "platform/gtk/GtkApplicationHost.h"
#include "platform/gtk/GtkBrandImages.h"
#include "platform/gtk/GtkFailureNoticeView.h"
#include "platform/gtk/GtkFileDropRouter.h"
#include "platform/gtk/GtkInactiveCoverView.h"
#include "platform/gtk/GtkLaunchCoverView.h"
#include "platform/gtk/GtkNoteImageDropOverlay.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/gtk/GtkShellWindowChrome.h"
#include "platform/gtk/GtkWebOverlay.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/appearance/NorvaleAppearance.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

namespace {

constexpr char kWindowTitle[] = "Zunka";
// Applied as the root's size request, which keeps the layout from giving the content less than 500
// by 400.
constexpr int kMinimumWidth = 500;
constexpr int kMinimumHeight = 400;
// What the shell page's title band keeps clear beyond the window's buttons
// at its leading end, or from the edge without buttons there; and beyond
// the menu button's margin at its trailing end (the button and a gap).
constexpr double kBandLeadingGap = 16;
constexpr double kBandLeadingEdge = 20;
constexpr double kBandMenuClearance = 44;

}  // namespace

// Lives on the heap at a fixed address, because the callbacks below capture a plain pointer to it.
// The hooks must therefore be cut before it is freed.
struct GtkMainWindowKit::State {
  explicit State(Services s) : services(std::move(s)) {}

  Services services;
  std::unique_ptr<GtkBrandImages> brand;
  std::unique_ptr<GtkShellWindow> window;
  // The root: painted with the page colour, holding the stacked panes.
  GtkWidget* root = nullptr;
  std::unique_ptr<GtkPaneSurface> rootSurface;
  UISubscription appearance;
  // Where the note editor's view goes, under the shell page.
  GtkWidget* editorPlace = nullptr;
  // The editor's root view, weakly: it may be handed in before the window
  // exists, and it goes with its host.
  GtkWidget* editor = nullptr;
  // Null until the shell host first asks for a surface, and replaced when it asks for another web
  // view.
  GtkWidget* shellWidget = nullptr;
  std::unique_ptr<GtkWebOverlay> overlay;
  std::unique_ptr<GtkFailureNoticeView> failure;
  std::unique_ptr<GtkShellWindowChrome> chrome;
  // The pinned shell's view rules: where its page's title-bar controls are.
  std::weak_ptr<ShellOverlayWebView> shellView;
  // Weak because the host belongs to whoever called makeShellHost and goes before the kit.
  WeakPtr<ShellHost> shellHost;
  std::shared_ptr<GtkNoteImageDropOverlay> dropIndicator;
  std::unique_ptr<GtkFileDropRouter> dropRouter;

  void paintRoot() {
    rootSurface->setBackgroundColor(
        NorvaleAppearance::resolve(NorvaleAppearance::page, services.desktop.appearance()));
    gtk_widget_queue_draw(root);
  }

  // Tells the pinned shell page how much of its band's ends the window's
  // buttons and menu take, as the desktop's layout placed them.
  void applyTitleBandInsets() {
    ShellHost* shell = shellHost.get();
    // Both pinShell and installDragRegion call this, and the first of them finds the other's part
    // absent. The later call is the one that sends the insets.
    if (!chrome || !shell) return;
    const double buttons = chrome->leadingButtonsExtent();
    // With buttons reaching to 84 the leading inset is 84 + 16 = 100; with none it is 20. A
    // trailing margin of 6 gives 6 + 44 = 50.
    shell->setTitleBandInsets(buttons > 0 ? buttons + kBandLeadingGap : kBandLeadingEdge,
                              chrome->trailingViewMargin() + kBandMenuClearance);
  }

  // Guards the steps that build on the window, so calling them before makeWindow throws instead of
  // using a null pointer.
  GtkShellWindow& requireWindow() const {
    if (!window) throw std::logic_error("the main window is not made yet");
    return *window;
  }
};

GtkMainWindowKit::GtkMainWindowKit(Services services)
    : state_(std::make_unique<State>(std::move(services))) {
  state_->brand = std::make_unique<GtkBrandImages>(
      (state_->services.resources / AppResources::kBrandFolder).string());
}

GtkMainWindowKit::~GtkMainWindowKit() {
  auto* s = state_.get();
  // The views laid over the window's content go before the window itself.
  s->dropRouter.reset();
  s->dropIndicator.reset();
  // This hook and the next capture the state by plain pointer, so they are cleared before the
  // chrome and the state go.
  if (auto view = s->shellView.lock()) view->onTitlebarControlsChanged = nullptr;
  if (s->chrome) s->chrome->onButtonLayout = nullptr;
  s->chrome.reset();
  s->failure.reset();
  s->overlay.reset();
  // GObject would otherwise write null through this address when the editor is finalized later,
  // into memory already freed.
  if (s->editor) g_object_remove_weak_pointer(G_OBJECT(s->editor), (gpointer*)&s->editor);
  // The subscription ends before the surface goes, because its callback paints through that
  // surface.
  s->appearance.reset();
  s->rootSurface.reset();
  s->window.reset();
}

MainWindow& GtkMainWindowKit::makeWindow(UISize content) {
  auto* s = state_.get();
  // A repeated call returns the existing window and ignores the new size.
  if (s->window) return *s->window;
  s->window = std::make_unique<GtkShellWindow>(content);
  GtkWindow* gtk = GTK_WINDOW(s->window->window());
  gtk_window_set_title(gtk, kWindowTitle);
  s->services.application.addWindow(gtk);

  s->root = gtk_event_box_new();
  gtk_widget_set_name(s->root, "shell-root");
  gtk_widget_set_size_request(s->root, kMinimumWidth, kMinimumHeight);
  s->rootSurface = std::make_unique<GtkPaneSurface>(s->root);
  s->paintRoot();
  s->appearance = s->services.desktop.observe([s] { s->paintRoot(); });
  s->window->setBase(s->root);

  s->editorPlace = gtk_event_box_new();
  gtk_widget_set_name(s->editorPlace, "note-editor-place");
  // Without a window of its own the event box paints no background, so the root's page colour
  // shows where no editor is placed.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(s->editorPlace), FALSE);
  // Finishes a placeEditor call that came before the window existed and could only remember the
  // widget.
  if (s->editor) placeEditor(s->editor);
  return *s->window;
}

void GtkMainWindowKit::placeEditor(GtkWidget* editor) {
  auto* s = state_.get();
  // Registration changes only for a different editor. When makeWindow passes the remembered one
  // back, it must not be registered a second time.
  if (s->editor != editor) {
    if (s->editor) g_object_remove_weak_pointer(G_OBJECT(s->editor), (gpointer*)&s->editor);
    s->editor = editor;
    if (editor) g_object_add_weak_pointer(G_OBJECT(editor), (gpointer*)&s->editor);
  }
  // Without a place yet the editor stays remembered for makeWindow; one already in place is left
  // alone, so repeated calls are harmless.
  if (!editor || !s->editorPlace || gtk_widget_get_parent(editor) == s->editorPlace) return;
  // A GtkBin holds a single child, so the previous editor must leave before the new one is added.
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(s->editorPlace)))
    gtk_container_remove(GTK_CONTAINER(s->editorPlace), old);
  gtk_container_add(GTK_CONTAINER(s->editorPlace), editor);
  gtk_widget_show(editor);
}

std::unique_ptr<ShellHost> GtkMainWindowKit::makeShellHost(
    std::optional<std::filesystem::path> resourceOverride) {
  auto* s = state_.get();
  // The surface callback below uses the editor's place, which exists only once the window is made.
  s->requireWindow();
  ShellHostEnvironment environment;
  environment.webViews = &s->services.webViews;
  environment.executor = &s->services.main;
  environment.packagedRoot = s->services.resources / AppResources::kShellFolder;
  // Runs when the host has a web view to show, and makes the overlay that pinShell and
  // installNoteImageDrop depend on.
  environment.surfaceFor = [s](WebView& web) -> std::shared_ptr<PaneSurface> {
    auto* webkit = dynamic_cast<WebKitGtkWebView*>(&web);
    if (!webkit) throw std::logic_error("the shell's web view is not a WebKitGTK view");
    // Old and new overlay are built on the same editor place, and a GTK widget can have only one
    // parent, so the old one goes first.
    s->overlay.reset();
    s->shellWidget = webkit->widget();
    s->overlay = std::make_unique<GtkWebOverlay>(s->editorPlace, s->shellWidget);
    return std::make_shared<GtkPaneSurface>(s->shellWidget);
  };
  environment.wires = boundShellSlotWires();
  // Worked out afresh on each request, since the window may have been resized. No placement is
  // given until the window and page widget exist and the widget's origin can be told.
  environment.placement = [s]() -> std::optional<ShellViewPlacement> {
    if (!s->window || !s->shellWidget) return std::nullopt;
    std::optional<UIPoint> origin = s->window->originOf(s->shellWidget);
    if (!origin) return std::nullopt;
    return ShellViewPlacement{*origin, s->window->contentSize()};
  };
  return std::make_unique<ShellHost>(std::move(environment), std::move(resourceOverride),
                                     std::nullopt, false);
}

void GtkMainWindowKit::pinShell(ShellHost& shell) {
  auto* s = state_.get();
  // Does nothing until the shell host has asked for its surface, which is what creates the
  // overlay.
  if (!s->overlay || !s->root) return;
  // The root also holds one child, so pinning again first takes out what was pinned before.
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(s->root)))
    gtk_container_remove(GTK_CONTAINER(s->root), old);
  gtk_container_add(GTK_CONTAINER(s->root), s->overlay->widget());
  gtk_widget_show_all(s->root);
  // Pointer input the page leaves to the note editor beneath goes there.
  std::weak_ptr<ShellOverlayWebView> view = shell.overlayView();
  s->shellView = view;
  s->shellHost = shell.weakPtr();
  s->applyTitleBandInsets();
  // The band follows the page's controls as they move.
  shell.overlayView()->onTitlebarControlsChanged = [s] {
    // The chrome is looked up at call time because installDragRegion may run after pinning.
    if (s->chrome) s->chrome->reshape();
  };
  // A chrome made before pinning was shaped without the page's controls, so it is shaped again
  // now.
  if (s->chrome) s->chrome->reshape();
  // The rule holds the page's view weakly. Once that view is gone it answers false, and no pointer
  // input is passed through to the editor.
  s->overlay->setPassThroughRule([view](UIPoint point, std::optional<PointerInput> input) {
    auto shared = view.lock();
    return shared && shared->passesPointer(point, input);
  });
}

FailureNoticeView& GtkMainWindowKit::failureNotice() {
  auto* s = state_.get();
  // Made on first use and then reused, so callers share one notice for the life of the kit.
  if (!s->failure) s->failure = std::make_unique<GtkFailureNoticeView>(s->requireWindow());
  return *s->failure;
}

void GtkMainWindowKit::installDragRegion() {
  auto* s = state_.get();
  // One chrome serves the window's whole life; later calls change nothing.
  if (s->chrome) return;
  // The band leaves the pinned shell page's controls to it (the chrome goes
  // before the state).
  s->chrome = std::make_unique<GtkShellWindowChrome>(
      s->requireWindow(),
      ShellWindowDragGesture::shellTitlebar(
          GtkShellWindowChrome::dragThreshold(), [s]() -> ShellWindowDragRegion::Controls {
            // Read through the state on each query, so a shell pinned later is picked up. With
            // none pinned there are no controls to leave free.
            auto shared = s->shellView.lock();
            return shared ? shared->titlebarControls() : std::nullopt;
          }));
  // GNOME shows no application menu: the menu opens from the band's end.
  s->chrome->setTrailingView(s->services.menu.makeMenuButton());
  s->chrome->onButtonLayout = [s] { s->applyTitleBandInsets(); };
  // Sends the current insets at once, so a page already pinned need not wait for the next change
  // of button layout.
  s->applyTitleBandInsets();
}

void GtkMainWindowKit::installNoteImageDrop(ShellHost& shell,
                                            std::function<NoteImageDropEditor*()> currentEditor) {
  auto* s = state_.get();
  // Needs the overlay and page widget from the shell host's surface request. An existing router
  // means the drop is already installed.
  if (!s->overlay || !s->shellWidget || s->dropRouter) return;
  std::shared_ptr<ShellOverlayWebView> view = shell.overlayView();
  s->dropIndicator = std::make_shared<GtkNoteImageDropOverlay>(
      s->services.desktop,
      GtkNoteImageDropOverlay::Palette{NorvaleAppearance::accent, NorvaleAppearance::text,
                                       NorvaleAppearance::raised, NorvaleAppearance::border});
  gtk_overlay_add_overlay(GTK_OVERLAY(s->overlay->widget()), s->dropIndicator->widget());
  // The indicator lies over the page, so it must let pointer input through to what is beneath.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(s->overlay->widget()),
                                       s->dropIndicator->widget(), TRUE);
  // The function is handed to the view itself, so a shared pointer inside it could keep the view
  // alive through its own reference.
  std::weak_ptr<ShellOverlayWebView> weak = view;
  GtkWidget* web = s->shellWidget;
  view->installNoteImageDrop(
      s->dropIndicator, std::move(currentEditor), [weak, web](UIPoint point) {
        auto shared = weak.lock();
        if (!shared) return DropHit::none;
        const int width = gtk_widget_get_allocated_width(web);
        const int height = gtk_widget_get_allocated_height(web);
        // The right and bottom edges are exclusive: in a page 800 wide, x = 799 is inside and x =
        // 800 is a miss.
        if (point.x < 0 || point.y < 0 || point.x >= width || point.y >= height)
          return DropHit::none;
        // Uses the same test as the pass-through rule, but with no input kind. Where the page
        // would let the pointer through the drop belongs to the editor, elsewhere to the page.
        return shared->passesPointer(point, std::nullopt) ? DropHit::editorView
                                                          : DropHit::shellView;
      });
  // Refers to both the page widget and its view, which is why the destructor drops the router
  // before anything else.
  s->dropRouter = std::make_unique<GtkFileDropRouter>(s->shellWidget, *view);
  s->dropRouter->addCover(s->dropIndicator->widget());
}

std::unique_ptr<InactiveCover> GtkMainWindowKit::makeInactiveCover() {
  auto* s = state_.get();
  // Both kinds of cover draw on the one set of brand images made in the constructor, and both
  // throw if the window is not made yet.
  auto view = std::make_unique<GtkInactiveCoverView>(s->requireWindow(), s->services.desktop,
                                                     NorvaleAppearance::page, *s->brand);
  return std::make_unique<InactiveCover>(std::move(view), s->services.desktop, false);
}

std::unique_ptr<LaunchCover> GtkMainWindowKit::makeLaunchCover() {
  auto* s = state_.get();
  auto view = std::make_unique<GtkLaunchCoverView>(s->requireWindow(), s->services.desktop,
                                                   NorvaleAppearance::page, *s->brand);
  return std::make_unique<LaunchCover>(std::move(view), s->services.desktop);
}

std::unique_ptr<MissionControlMonitor> GtkMainWindowKit::makeMissionControlMonitor(
    std::function<bool()> isWindowVisible, std::function<void(bool)> onPresentation) {
  // The namespace is spelled out because this method has the same name and would otherwise hide
  // the free function.
  return norvale::makeMissionControlMonitor(std::move(isWindowVisible), std::move(onPresentation),
                                            state_->services.main);
}

GtkShellWindow* GtkMainWindowKit::window() const {
  return state_->window.get();
}

GtkWindow* GtkMainWindowKit::gtkWindow() const {
  // Checks for the window itself instead of throwing, so it can be asked at any time.
  return state_->window ? GTK_WINDOW(state_->window->window()) : nullptr;
}

GtkWidget* GtkMainWindowKit::shellWidget() const {
  return state_->shellWidget;
}

}  // namespace norvale
