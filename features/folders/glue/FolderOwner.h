#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "features/folders/flows/FolderFlows.h"
#include "features/folders/flows/FolderState.h"
#include "features/folders/glue/FolderNavigationOwner.h"
#include "features/folders/glue/FolderQuitTrap.h"
#include "features/folders/rules/FolderPaneDeparture.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

class APIClient;
class FolderEnvironment;
class FolderFilesOwner;
class FolderPaneCoordinator;

// The folders screen in the application: binds one folder coordinator to
// the signed-in client, user and workspace (a new one whenever any of them
// changes), enters the folders screen through the folder entry settlement,
// opens folders the pane's list or path names, and settles the user's input
// before a folder deletion is sent. The coordinator's service calls run as
// jobs of the application's folder operation arbiter, each checked again
// right before it leaves.
//
// Main thread only; owned by the delegate's owners. It keeps its environment
// for its whole life and hands it to the owners it holds. The folder tree beside the screen is the
// navigation owner's; the open folder's documents tab is the FolderFilesOwner's. The folder chat is
// not built: its members answer as a build without it does.
class FolderOwner final : public FolderFlows, private FolderPaneDeparture {
 public:
  explicit FolderOwner(std::unique_ptr<FolderEnvironment> environment,
                       FolderNavigationOwner::PopupFactory popups = {});
  ~FolderOwner() override;
  FolderOwner(const FolderOwner&) = delete;
  FolderOwner& operator=(const FolderOwner&) = delete;

  // FolderFlows.
  const FolderState& screenState() const override { return state_; }
  void setFolderEntryPending(std::optional<std::string> ticket) override {
    state_.folderEntryPending = std::move(ticket);
  }
  void closeFolderNavigationPopup() override { navigation_.closePopup(); }
  bool folderNavigationPopupShown() override { return navigation_.popupShown(); }
  void synchronizeFolderNavigation() override { navigation_.synchronize(); }
  void detachFolderNavigation() override { navigation_.detach(); }
  void knownFolderWrite(const std::string& kind, const std::string& id) override {
    if (FolderNavigationOwner::Coordinator* nav = navigation_.coordinator())
      nav->knownWrite(kind, std::nullopt, std::nullopt, id);
  }
  void handleFolderNavigationCommand(const FolderNavigationCommand& command,
                                     bool popupOnly) override;
  void hideFolders() override;
  FolderCoordinator* boundFolders() override;
  FolderNavigationCoordinator* boundFolderNavigation() override {
    return navigation_.coordinator();
  }
  bool folderNavigationScoped() override {
    FolderNavigationOwner::Coordinator* nav = navigation_.coordinator();
    return nav != nullptr && nav->hasScopedDetail();
  }
  void openFolders() override;
  void handleFolderCommand(const FolderCommand& command) override;
  void handleFilesCommand(const std::string& action, const FolderFilesCommand& command) override;
  void handleFilesText(const FolderFilesTextPayload& draft, bool close) override;
  std::optional<bool> folderDocumentSources() override;
  std::vector<std::string> folderDocumentSelection(const std::string& folder) override;
  bool folderDocumentsModal() override;
  bool openCitedFolderDocument(const std::string& folder, const std::string& document) override;
  bool filesPresent() override;
  bool filesCanLeave() override;
  void filesDepartureBlocked() override;
  bool foldersPresent() override;
  bool foldersCanLeave() override;
  bool foldersPendingOperation() override;
  void foldersDepartureBlocked() override;
  bool abandonPendingFolderChange() override;
  std::optional<nlohmann::json> folderNavigationSnapshot(std::int64_t contextEpoch) override;
  std::optional<std::uint64_t> folderNavigationRevision() override;
  std::optional<nlohmann::json> folderState() override;
  std::optional<std::uint64_t> folderStateRevision() override;
  std::optional<nlohmann::json> folderFilesSnapshot() override;
  std::optional<std::uint64_t> folderFilesRevision() override;
  std::optional<FolderChatContext> folderChatContext() override;
  bool folderChatCovered() override;

  // What holds a quit on the folders screen, the folder pane's and its
  // documents' apart, and their ways out (FolderQuitTrap).
  std::optional<FolderQuitTrap::Hold> paneQuitHold();
  std::optional<FolderQuitTrap::Hold> documentsQuitHold();
  bool releaseQuitHold(FolderQuitTrap::Hold hold);

  FolderPaneCoordinator* coordinatorForTesting() const { return coordinator_.get(); }
  FolderNavigationOwner& navigationForTesting() { return navigation_; }
  FolderFilesOwner& filesForTesting() const { return *files_; }
  // How many folder slots were built and checked for moved sources.
  std::uint64_t folderSlotBuildsForTesting() const;
  // How many pane snapshots were built and checked at all, the reuse
  // check's included.
  std::uint64_t folderSnapshotsMadeForTesting() const;

 private:
  // FolderPaneDeparture.
  bool documentsCanLeave(const FolderPaneCoordinator& pane) const override;
  // Who the coordinator serves: the client's serial, the user and the
  // workspace. A coordinator of another key is ended, never reused.
  std::string currentKey() const;
  FolderPaneCoordinator* coordinator();
  // The coordinator bound to `client`, its user, workspace and session
  // lifetime: the one there is, or a new one in place of any other.
  FolderPaneCoordinator& ensureFolderCoordinator(const std::shared_ptr<APIClient>& client);
  void dropCoordinator();
  Task<void> enterFolders(std::string token);
  Task<void> openFolderDetail(std::string id, std::string token);
  // No window, sheet, panel, editor or chat elsewhere holds input a folder
  // deletion could strand.
  bool folderDeletionInputReady() const;
  // Gives the pending change up without asking (asked already); true when
  // it was given up.
  bool givePendingFolderChangeUp();
  Task<bool> settleFolderDeletion(std::string settlement, std::function<bool()> isCurrent,
                                  std::function<void()> commit);

  // The checked folder slot, rebuilt only when the pane's stamp moves.
  struct FolderSlot;
  const std::optional<nlohmann::json>& keptFolderSlot();

  // Goes last of all, after everything that reaches it.
  const std::unique_ptr<FolderEnvironment> ownedEnvironment_;
  FolderEnvironment& environment_;
  // Outlives everything below, whose callbacks may still read it.
  FolderState state_;
  std::unique_ptr<FolderSlot> slot_;
  // What the coordinator reports to; made with it, and outlives it (a
  // retired coordinator is unbound from it before it is let go).
  class PaneHost;
  std::unique_ptr<PaneHost> paneHost_;
  std::unique_ptr<FolderPaneCoordinator> coordinator_;
  std::string key_;
  std::uint64_t lifetime_ = 0;
  FolderNavigationOwner navigation_;
  // A window or sheet coming or going may let a waiting folder operation
  // start, or end its caller's context.
  UISubscription modalWatch_;
  std::unique_ptr<FolderFilesOwner> files_;
};

}  // namespace norvale
