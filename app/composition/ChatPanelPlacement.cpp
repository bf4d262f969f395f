#include "app/composition/ChatPanelPlacement.h"

#include <gtk/gtk.h>

#include <stdexcept>

#include "app/composition/GtkMainWindowKit.h"
#include "features/chat/host/ChatPanePlatform.h"
#include "platform/gtk/GtkChatPanelMount.h"
#include "platform/gtk/GtkOpenFileChooser.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/ModalRegistry.h"
#include "platform/ui/appearance/NorvaleAppearance.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

std::shared_ptr<ChatPanePlatform> makeChatPlatform(GtkMainWindowKit& kit, ModalRegistry& modals,
                                                   DesktopSettings& desktop,
                                                   const std::filesystem::path& resources) {
  auto platform = std::make_shared<ChatPanePlatform>();
  platform->resources = resources / "Chat";
  GtkMainWindowKit* windowKit = &kit;
  DesktopSettings* settings = &desktop;
  platform->placePanel = [windowKit, settings](WebView& web) -> std::shared_ptr<ChatPanelMount> {
    auto* webkit = dynamic_cast<WebKitGtkWebView*>(&web);
    // In the window's own overlay, over the whole of the shell page and the
    // editor beneath it: among the shell page's own layers the page was drawn
    // over the card. Under the window's covers, notices, popups and title band.
    GtkShellWindow* window = windowKit->window();
    GtkWidget* overlay = window ? GTK_WIDGET(window->content()) : nullptr;
    if (!webkit || !overlay || !windowKit->shellWidget())
      throw std::runtime_error("the main window has no place for the chat pane");
    auto mount = std::make_shared<GtkChatPanelMount>(overlay, webkit->widget(), settings,
                                                     NorvaleAppearance::page);
    mount->mountBelowOtherLayers();
    return mount;
  };
  platform->attachmentChooser =
      std::make_shared<GtkOpenFileChooser>(modals, [windowKit] { return windowKit->gtkWindow(); });
  ModalRegistry* registry = &modals;
  platform->reducedMotion = [settings] { return settings->prefersReducedMotion(); };
  platform->modalShown = [registry] { return registry->hasApplicationModal(); };
  return platform;
}

}  // namespace norvale
