/*
 * Measures the main window's shell page and bundles the result with a shell environment and a
 * function that builds the popup's panel later. Both checks on the page come before anything is
 * assembled, so a failure leaves no half-made parts.
 */
#include "app/composition/GtkShellPopupParts.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/composition/BoundShellSlotWires.h"
#include "app/composition/GtkMainWindowKit.h"
#include "features/launch/bundle/AppResources.h"
#include "platform/gtk/GtkPaneSurface.h"
#include "platform/gtk/GtkPopupPanel.h"
#include "platform/gtk/GtkShellWindow.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

GtkShellPopupParts gtkShellPopupParts(GtkMainWindowKit& kit, WebViewFactory& webViews,
                                      Executor& executor, const std::filesystem::path& resources,
                                      const char* pageName) {
  GtkShellWindow* window = kit.window();
  GtkWidget* source = kit.shellWidget();
  if (!window || !source) throw std::runtime_error("the main window has no shell page");
  const std::optional<UIPoint> origin = window->originOf(source);
  if (!origin) throw std::runtime_error("the shell page is not in the main window");
  const UISize size{double(gtk_widget_get_allocated_width(source)),
                    double(gtk_widget_get_allocated_height(source))};

  GtkShellPopupParts parts;
  // Borrowed pointers: the web views and the executor must outlive whatever uses these parts.
  parts.shell.webViews = &webViews;
  parts.shell.executor = &executor;
  parts.shell.packagedRoot = resources / AppResources::kShellFolder;
  parts.shell.wires = boundShellSlotWires();
  // `makePanel` may run after the caller's characters are gone, so it keeps its own string. The
  // window it captures is a plain pointer and must still exist by then.
  const std::string name = pageName;
  parts.makePanel = [window, name](UIWindow&, WebView& page) {
    auto* webkit = dynamic_cast<WebKitGtkWebView*>(&page);
    if (!webkit) throw std::logic_error(name + " is not a WebKitGTK view");
    GtkWidget* widget = webkit->widget();
    auto panel = std::make_unique<GtkPopupPanel>(*window, widget);
    // Made before the return, where `panel` is moved from first and would be null by the time its
    // layer was asked for.
    auto surface = std::make_shared<GtkPaneSurface>(panel->layer());
    return SummaryMenuPanel{std::move(panel), surface, std::make_shared<GtkPaneSurface>(widget)};
  };
  // A snapshot in window coordinates: a page at (0, 40) allocated 1000 x 700 gives {0, 40, 1000,
  // 700}, and a later resize does not change it.
  parts.source = SummaryMenuSource{window, {origin->x, origin->y, size.width, size.height}};
  return parts;
}

}  // namespace norvale
