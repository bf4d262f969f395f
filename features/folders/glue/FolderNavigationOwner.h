#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>

#include "base/async/Task.h"
#include "features/folders/navigation/FolderNavigationTreeCoordinator.h"
#include "features/session/rules/NativeSessionLifetime.h"

namespace norvale {

class APIClient;
class FolderEnvironment;
class FolderNavigationPopup;
class FolderPaneCoordinator;
struct FolderState;
class ShellCommand;
struct UIRect;

// The folder tree of the folders screen in the application: one navigation
// coordinator per signed-in client and session lifetime (built only for an
// active session, retired when the client, the ids or the lifetime change),
// its catalogue reads through the session's management-v2 container call
// as background jobs of the folder operation arbiter, whether the user may
// navigate at all, where the user stands before entering a folder, entering
// a folder from the tree (the same hand-off of the note and chat input as
// the folders entry, then the folder's own two-step open), and going back
// along the tree's routes.
//
// Main thread only; owned by the folders owner, whose environment it
// borrows. Every closure it hands out holds the environment, the client and
// the coordinator weakly.
class FolderNavigationOwner {
 public:
  using Coordinator = FolderNavigationTreeCoordinator;
  using Route = FolderNavigationRoute;

  // How the folders pane is reached: the one shown now (null: none), and
  // the one bound to `client`, made when needed.
  struct Panes {
    std::function<FolderPaneCoordinator*()> current;
    std::function<FolderPaneCoordinator*(const std::shared_ptr<APIClient>& client)> ensure;
  };

  // Makes the popup's host under `anchor` (in the main shell page's view)
  // for one popup identity; throws when it cannot be shown.
  using PopupFactory = std::function<std::unique_ptr<FolderNavigationPopup>(
      UIRect anchor, const nlohmann::json& state, std::string openToken, std::int64_t popupRevision,
      std::int64_t context, std::function<bool()> isCurrent)>;

  // `state` is the folders owner's, which outlives this.
  FolderNavigationOwner(FolderEnvironment& environment, FolderState& state, Panes panes,
                        PopupFactory popups = {});
  ~FolderNavigationOwner();
  FolderNavigationOwner(const FolderNavigationOwner&) = delete;
  FolderNavigationOwner& operator=(const FolderNavigationOwner&) = delete;

  // Keeps the coordinator bound to the signed-in session, or retires it.
  void synchronize();
  void retire();
  Coordinator* coordinator() const { return navigation_.get(); }
  // The popup is up: made, and neither closed nor dismissed since.
  bool popupShown() const;
  FolderNavigationPopup* popupForTesting() const { return popup_.get(); }
  std::optional<nlohmann::json> snapshot(std::int64_t contextEpoch) const;
  void handle(const FolderNavigationCommand& command, bool popupOnly);
  // A screen change: the popup goes without giving the focus back.
  void closePopup();
  // Follows the popup the published shell state asks for: reads its
  // opener's place, shows it, moves it along, closes it.
  void updatePopup();
  // No folder of the folders pane is current any more.
  void detach();
  // The folders screen was entered on its catalogue: no way back is
  // offered and no folder is current.
  void enterCatalog();
  // What the folders pane reports that keeps the tree beside what it
  // shows: the whole list entered, the folder settled on (none for the
  // list), a change read back, and a deletion's folders.
  void paneEnteredCatalog();
  void paneSettled(std::optional<FolderNavigationCurrent> current);
  void paneWrote(const std::string& kind, std::optional<std::string> parentBefore,
                 std::optional<std::string> parentAfter, const std::string& id);
  void paneDeletedSubtree(const std::set<std::string>& folderIDs);
  // Whether the user may move between folders now.
  bool allowed() const;

 private:
  FolderPaneCoordinator* folderPane() const;
  void tearDownPopup();
  void popupClosed(const nlohmann::json& navigation, std::int64_t context);
  void showPopup(UIRect anchor, std::string openToken, std::int64_t revision, std::int64_t context,
                 std::function<bool()> popupCurrent);
  Route origin() const;
  Task<bool> enterFolder(std::string id, std::string ticket, Coordinator* nav, bool scoped);
  // The discard question asked on behalf of the entry `ticket`: the entry
  // stands aside while it is asked (the question refuses while an entry is
  // pending) and takes its place back unless another entry took it.
  bool confirmDiscardForEntry(const std::string& ticket);
  Task<Coordinator::ReturnOutcome> returnRoute(Route route, std::string ticket, Coordinator* nav);
  Task<Coordinator::ReturnOutcome> returnElsewhere(Route route, std::string ticket,
                                                   Coordinator* nav);
  // Moves the main window to the note read for a way back: true when it
  // shows that note.
  bool commitReturnedNote(const Route& route, const nlohmann::json& meeting,
                          const nlohmann::json& document, const std::shared_ptr<APIClient>& client);

  FolderEnvironment& environment_;
  FolderState& state_;
  Panes panes_;
  PopupFactory popups_;
  // What the coordinator asks of this owner; made with it, and outlives it
  // (a retired coordinator is unbound from it before it is let go).
  class TreeHost;
  std::unique_ptr<TreeHost> treeHost_;
  std::unique_ptr<Coordinator> navigation_;
  std::unique_ptr<FolderNavigationPopup> popup_;
  // "<open token>:<revision>:<context>" of the popup whose opener is read.
  std::optional<std::string> anchorTicket_;
  std::weak_ptr<APIClient> client_;
  std::optional<NativeSessionLifetime> lifetime_;
};

}  // namespace norvale
