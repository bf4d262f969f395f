/*
 * Builds the platform object the chat pane runs on, and the GTK window adapter behind it. The
 * adapter keeps references to the kit, the modal registry and the desktop settings, and asks them
 * afresh on each call, so nothing about the main window is fixed when the platform is made. The
 * window has to exist by the time a card is mounted, not before.
 */
#include "app/composition/ChatPanelPlacement.h"

#include <gtk/gtk.h>

#include <stdexcept>

#include "app/composition/GtkMainWindowKit.h"
#include "features/chat/host/ChatPanePlatform.h"
#include "features/chat/host/ChatPaneWindow.h"
#include "platform/gtk/GtkChatPanelMount.h"
#include "platform/gtk/GtkOpenFileChooser.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/ModalRegistry.h"
#include "platform/ui/appearance/NorvaleAppearance.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

namespace {

// The card in the window's overlay, over the whole of the shell page and the
// editor beneath it: among the shell page's own layers the page was drawn
// over the card. Under the window's covers, notices, popups and title band.
class GtkChatPaneWindow final : public ChatPaneWindow {
 public:
  GtkChatPaneWindow(GtkMainWindowKit& kit, ModalRegistry& modals, DesktopSettings& desktop)
      : kit_(kit), modals_(modals), desktop_(desktop) {}

  // Throws instead of returning null when the view is not a WebKitGTK one, or when the kit has no
  // window, content or shell widget yet.
  std::shared_ptr<ChatPanelMount> mountFor(WebView& web) override {
    auto* webkit = dynamic_cast<WebKitGtkWebView*>(&web);
    GtkShellWindow* window = kit_.window();
    GtkWidget* overlay = window ? GTK_WIDGET(window->content()) : nullptr;
    if (!webkit || !overlay || !kit_.shellWidget())
      throw std::runtime_error("the main window has no place for the chat pane");
    auto mount = std::make_shared<GtkChatPanelMount>(overlay, webkit->widget(), &desktop_,
                                                     NorvaleAppearance::page);
    // Lowered before the caller gets the mount, so the card is never handed out above the other
    // layers.
    mount->mountBelowOtherLayers();
    return mount;
  }
  bool reducedMotion() const override { return desktop_.prefersReducedMotion(); }
  bool modalShown() const override { return modals_.hasApplicationModal(); }

 private:
  GtkMainWindowKit& kit_;
  ModalRegistry& modals_;
  DesktopSettings& desktop_;
};

}  // namespace

std::shared_ptr<ChatPanePlatform> makeChatPlatform(GtkMainWindowKit& kit, ModalRegistry& modals,
                                                   DesktopSettings& desktop,
                                                   const std::filesystem::path& resources) {
  auto platform = std::make_shared<ChatPanePlatform>();
  platform->resources = resources / "Chat";
  platform->window = std::make_shared<GtkChatPaneWindow>(kit, modals, desktop);
  // The lambda looks the window up at each call, so the chooser follows whichever window the kit
  // then holds.
  GtkMainWindowKit* windowKit = &kit;
  platform->attachmentChooser =
      std::make_shared<GtkOpenFileChooser>(modals, [windowKit] { return windowKit->gtkWindow(); });
  return platform;
}

}  // namespace norvale
