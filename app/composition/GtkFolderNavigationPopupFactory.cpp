#include "app/composition/GtkFolderNavigationPopupFactory.h"

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "app/composition/GtkMainWindowKit.h"
#include "features/folders/popup/FolderNavigationPopupHost.h"
#include "features/launch/bundle/AppResources.h"
#include "features/shell/host/BoundShellSlotWires.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkPopupPanel.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

FolderNavigationOwner::PopupFactory GtkFolderNavigationPopupFactory::make(
    GtkMainWindowKit& kit, WebViewFactory& webViews, Executor& executor,
    std::filesystem::path resources) {
  GtkMainWindowKit* windows = &kit;
  WebViewFactory* views = &webViews;
  Executor* main = &executor;
  return [windows, views, main, resources](
             UIRect anchor, const nlohmann::json& state, std::string openToken,
             std::int64_t popupRevision, std::int64_t context,
             std::function<bool()> isCurrent) -> std::unique_ptr<FolderNavigationPopupHost> {
    GtkShellWindow* window = windows->window();
    GtkWidget* source = windows->shellWidget();
    if (!window || !source) throw std::runtime_error("the main window has no shell page");
    const std::optional<UIPoint> origin = window->originOf(source);
    if (!origin) throw std::runtime_error("the shell page is not in the main window");
    const UISize size{double(gtk_widget_get_allocated_width(source)),
                      double(gtk_widget_get_allocated_height(source))};

    FolderNavigationPopupEnvironment environment;
    environment.shell.webViews = views;
    environment.shell.executor = main;
    environment.shell.packagedRoot = resources / AppResources::kShellFolder;
    environment.shell.wires = boundShellSlotWires();
    environment.makePanel = [window](UIWindow&, WebView& page) {
      auto* webkit = dynamic_cast<WebKitGtkWebView*>(&page);
      if (!webkit) throw std::logic_error("the popup's web view is not a WebKitGTK view");
      GtkWidget* widget = webkit->widget();
      auto panel = std::make_unique<GtkPopupPanel>(*window, widget);
      auto surface = std::make_shared<GtkPaneSurface>(panel->layer());
      return SummaryMenuPanel{std::move(panel), surface, std::make_shared<GtkPaneSurface>(widget)};
    };
    return std::make_unique<FolderNavigationPopupHost>(
        std::move(environment),
        SummaryMenuSource{window, {origin->x, origin->y, size.width, size.height}}, anchor, state,
        std::move(openToken), popupRevision, context, std::move(isCurrent));
  };
}

}  // namespace norvale
