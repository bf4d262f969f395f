/*
 * Binds the window kit, web views, executor and resource path into a function that builds a new
 * popup host on each call. Shared shell popup parts supply the environment, while the anchor,
 * state, token and revision come from the caller.
 */
#include "app/composition/GtkFolderNavigationPopupFactory.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "app/composition/GtkMainWindowKit.h"
#include "app/composition/GtkShellPopupParts.h"
#include "features/shell/popup/FolderNavigationPopupHost.h"

namespace norvale {

FolderNavigationOwner::PopupFactory GtkFolderNavigationPopupFactory::make(
    GtkMainWindowKit& kit, WebViewFactory& webViews, Executor& executor,
    std::filesystem::path resources) {
  // The returned function outlives this call, so it captures pointers to the caller's objects and
  // its own copy of the path. That copy is not moved from, since the function may run many times.
  GtkMainWindowKit* windows = &kit;
  WebViewFactory* views = &webViews;
  Executor* main = &executor;
  return [windows, views, main, resources](
             UIRect anchor, const nlohmann::json& state, std::string openToken,
             std::int64_t popupRevision, std::int64_t context,
             std::function<bool()> isCurrent) -> std::unique_ptr<FolderNavigationPopupHost> {
    GtkShellPopupParts parts =
        gtkShellPopupParts(*windows, *views, *main, resources, "the popup's web view");
    FolderNavigationPopupEnvironment environment;
    // Only the shell and panel members are moved out of the parts; the source is still read from
    // them below.
    environment.shell = std::move(parts.shell);
    environment.makePanel = std::move(parts.makePanel);
    return std::make_unique<FolderNavigationPopupHost>(std::move(environment), parts.source, anchor,
                                                       state, std::move(openToken), popupRevision,
                                                       context, std::move(isCurrent));
  };
}

}  // namespace norvale
