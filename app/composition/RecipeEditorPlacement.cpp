/*
 * Fills in the editor's resource folder and a callback that, when run, finds the window's overlay
 * and mounts the web view on it.
 */
#include "app/composition/RecipeEditorPlacement.h"

#include <gtk/gtk.h>

#include <stdexcept>

#include "app/composition/GtkMainWindowKit.h"
#include "features/recipes/host/RecipeEditorPlatform.h"
#include "platform/gtk/GtkEditorPaneMount.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

std::shared_ptr<RecipeEditorPlatform> makeRecipeEditorPlatform(
    GtkMainWindowKit& kit, const std::filesystem::path& resources) {
  auto platform = std::make_shared<RecipeEditorPlatform>();
  platform->resources = resources / "RecipeEditor";
  // The callback keeps this bare pointer, which does not extend the kit's life.
  GtkMainWindowKit* windowKit = &kit;
  platform->placePane = [windowKit](WebView& web) -> std::shared_ptr<EditorPaneMount> {
    auto* webkit = dynamic_cast<WebKitGtkWebView*>(&web);
    GtkWidget* shell = windowKit->shellWidget();
    // Looked up on each call, so a missing shell or overlay throws at placement, not while the
    // platform is built.
    GtkWidget* overlay = shell ? gtk_widget_get_parent(shell) : nullptr;
    if (!webkit || !overlay || !GTK_IS_OVERLAY(overlay))
      throw std::runtime_error("the main window has no place for the recipe editor");
    return std::make_shared<GtkEditorPaneMount>(overlay, webkit->widget());
  };
  return platform;
}

}  // namespace norvale
