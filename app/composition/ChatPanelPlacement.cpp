#include "app/composition/ChatPanelPlacement.h"

#include <gtk/gtk.h>

#include <stdexcept>

#include "app/composition/GtkMainWindowKit.h"
#include "features/chat/host/ChatPanePlatform.h"
#include "platform/gtk/GtkChatPanelMount.h"
#include "platform/gtk/GtkOpenFileChooser.h"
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
    GtkWidget* shell = windowKit->shellWidget();
    GtkWidget* overlay = shell ? gtk_widget_get_parent(shell) : nullptr;
    if (!webkit || !overlay || !GTK_IS_OVERLAY(overlay))
      throw std::runtime_error("the main window has no place for the chat pane");
    return std::make_shared<GtkChatPanelMount>(overlay, webkit->widget(), settings,
                                               NorvaleAppearance::page);
  };
  platform->attachmentChooser =
      std::make_shared<GtkOpenFileChooser>(modals, [windowKit] { return windowKit->gtkWindow(); });
  ModalRegistry* registry = &modals;
  platform->reducedMotion = [settings] { return settings->prefersReducedMotion(); };
  platform->modalShown = [registry] { return registry->hasApplicationModal(); };
  return platform;
}

}  // namespace norvale
