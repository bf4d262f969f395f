/*
 * Hands back a function that builds a new menu host at each call. The main page is measured inside
 * that function, so a menu opens from where the page is at that moment, and an exception from
 * gtkShellPopupParts() reaches whoever asked for the menu.
 */
#include "app/composition/GtkSummaryMenuFactory.h"

#include <nlohmann/json.hpp>

#include "app/composition/GtkMainWindowKit.h"
#include "app/composition/GtkShellPopupParts.h"
#include "features/shell/window/SummaryMenuHost.h"

namespace norvale {

SummaryVariantsOwner::MenuFactory GtkSummaryMenuFactory::make(GtkMainWindowKit& kit,
                                                              WebViewFactory& webViews,
                                                              Executor& executor,
                                                              std::filesystem::path resources) {
  // The returned function outlives this call: it holds pointers to these three objects but its own
  // copy of the path.
  GtkMainWindowKit* windows = &kit;
  WebViewFactory* views = &webViews;
  Executor* main = &executor;
  return [windows, views, main, resources](
             const SummaryMenuAnchor& anchor, const nlohmann::json& state,
             SummaryMenuOpeningModality modality,
             std::function<bool()> isCurrent) -> std::unique_ptr<SummaryMenuHost> {
    GtkShellPopupParts parts =
        gtkShellPopupParts(*windows, *views, *main, resources, "the menu's web view");
    SummaryMenuEnvironment environment;
    // Only the environment and the panel function are moved out; `parts.source` is still intact
    // when the host takes it below.
    environment.shell = std::move(parts.shell);
    environment.makePanel = std::move(parts.makePanel);
    return std::make_unique<SummaryMenuHost>(std::move(environment), parts.source, anchor, state,
                                             modality, std::nullopt, std::move(isCurrent));
  };
}

}  // namespace norvale
