#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "base/lifecycle/TemplateEditorExitCoordinator.h"
#include "features/drafts/rules/DraftStoreRefusal.h"
#include "features/recipes/drafts/RecipeDraftStore.h"
#include "features/recipes/editing/RecipeEditingHost.h"
#include "features/recipes/editing/RecipeEditingService.h"
#include "features/recipes/rules/RecipeEditorEntry.h"
#include "features/session/rules/SignedInScope.h"

namespace norvale {

class APIClient;
class RecipeEnvironment;
class GenericPasswordStore;
class KeychainSealedDraftKeys;
class RecipeCoordinator;
class RecipeEditorHost;
class ShellCommand;
struct RecipeEditorCommand;
struct RecipeState;

// Recipe editing in the application: the session's recipe editing service
// and its sealed local drafts (kept only by a local-mode launch of the
// installed developer build, see RecipeDraftCheckout), the recipe editor
// pane over the main window, the guarded opening of an editor from the
// recipes screen (the shell page made inert first) and its guarded exit
// (the page's latest draft taken and stored before the pane goes).
//
// Every callback holds the environment, the service, the host and the recipes
// coordinator weakly or checks them by identity against what the environment
// holds now, with the request generation, the shell context epoch, the
// actor and the workspace, so answers that arrive after the world moved do
// nothing; the service it holds tells it what changed (RecipeEditingHost),
// and no other. Main thread only; owned by the recipes owner.
class RecipeEditingGlue final : private RecipeEditingHost {
 public:
  // `state` is the recipes owner's, where the editor's opening and release
  // are marked; `recipes` answers the recipes screen's current coordinator,
  // or null.
  RecipeEditingGlue(RecipeEnvironment& environment, RecipeState& state,
                    std::function<RecipeCoordinator*()> recipes);
  ~RecipeEditingGlue() override;
  RecipeEditingGlue(const RecipeEditingGlue&) = delete;
  RecipeEditingGlue& operator=(const RecipeEditingGlue&) = delete;

  // The recipes screen bound `flow`: reuses the service of the same scope
  // while it still holds, else makes one (or reports editing unavailable).
  void configure(RecipeCoordinator& flow);
  // Ends recipe editing: a pending exit is given up, the service loses its
  // authority and the pane closes. Drafts stay on disk.
  void invalidate();

  // One of the recipes screen's four editor entries.
  void open(const RecipeEditorEntry& entry);
  // Closes the open editor once its page's draft is stored; false when no
  // exit can start now (the completion is then never called).
  bool requestExit(bool keepDetail, std::function<void(bool)> completion);
  void publish(bool force);
  // The recipes screen changed: the editor offers the models it now lists.
  void coordinatorChanged(RecipeCoordinator& flow);

  bool editorOpen() const { return host_ != nullptr; }
  bool busyOpening() const { return service_ && service_->busyOpening(); }
  bool exitPending() const { return exit_.isPending(); }
  // An editor is open or opening, or its pane is being prepared.
  bool engaged() const;

  RecipeEditingService* serviceForTesting() const { return service_.get(); }
  RecipeEditorHost* hostForTesting() const { return host_.get(); }

 private:
  using Ticket = RecipeEditingService::CloseTicket;

  bool serviceHolds(const RecipeEditingService& service) const;
  bool presentationAllowed() const;
  void present(RecipeEditingService& service);
  void presented(const std::string& ticket, bool acknowledged);
  void route(const RecipeEditorCommand& command);
  void hostFailed();
  // RecipeEditingHost: what the service reports reaches the recipes screen
  // it was made for and the editor pane.
  void recipeEditingChanged() override;
  void recipeEditorReplayed() override;
  void presentRecipeEditor() override;
  void recipeEditorCloseRequested() override;
  void recipeCloseInvalidated() override;
  void recipeCatalogChanged(const std::string& itemID, bool deleted) override;
  void useSavedRecipe(const RecipeEditingSelection& selection) override;
  // The recipes screen the service was made for, while it is still the
  // screen's coordinator.
  RecipeCoordinator* boundFlow() const;
  std::optional<std::filesystem::path> draftRoot() const;
  RecipeEditingService::Call makeCall(RecipeCoordinator& flow);
  void askToCloseUnstored(DraftStoreRefusal refusal, std::weak_ptr<RecipeEditingService> service,
                          std::function<bool()> current,
                          std::function<void(std::optional<Ticket>)> done,
                          WeakPtr<RecipeEditingGlue> attempt);

  RecipeEnvironment& environment_;
  RecipeState& state_;
  std::function<RecipeCoordinator*()> recipes_;
  std::shared_ptr<GenericPasswordStore> secrets_;
  std::unique_ptr<KeychainSealedDraftKeys> keys_;
  std::unique_ptr<RecipeDraftStore> store_;
  std::filesystem::path storeRoot_;
  std::shared_ptr<RecipeEditingService> service_;
  std::weak_ptr<APIClient> client_;
  RecipeCoordinator* flow_ = nullptr;
  std::unique_ptr<RecipeEditorHost> host_;
  // Captured when the pane was presented; commands of another world drop.
  struct Presentation {
    SignedInScope scope;
    std::int64_t generation = 0;
    std::int64_t epoch = 0;
  };
  Presentation presentation_;
  TemplateEditorExitCoordinator<Ticket> exit_;
  // Its pointers also turn null when the exit in progress is given up, so
  // that nothing still queued for that exit asks the person anything.
  WeakPtrFactory<RecipeEditingGlue> exitAttemptFactory_{this};
  WeakPtrFactory<RecipeEditingHost> hostFactory_{this};
  // Last: the pointers it hands out turn null before any other member goes.
  WeakPtrFactory<RecipeEditingGlue> weakFactory_{this};
};

}  // namespace norvale
