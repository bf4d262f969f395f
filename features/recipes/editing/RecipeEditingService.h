#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "features/drafts/rules/DraftStoreRefusal.h"
#include "features/drafts/rules/IssuedDraftSelection.h"
#include "features/drafts/rules/SealedDraftService.h"
#include "features/recipes/drafts/RecipeDraftStore.h"
#include "features/recipes/editing/RecipeEditingHost.h"
#include "features/recipes/editing/RecipeEditingSelection.h"
#include "features/recipes/rules/RecipeEditorCoordinator.h"
#include "features/recipes/rules/RecipeEditorEntry.h"
#include "features/recipes/rules/RecipeEditorTraits.h"

namespace norvale {

class Executor;

// The application's owner of recipe editing for one signed-in scope: the
// sealed local drafts of that scope, one editor coordinator per draft
// opened in this run, the one presented in the editor window, the draft
// inventory the recipes screen lists, and the opening of an editor for a
// new, recovered, edited or copied recipe (which first confirms with the
// service that the user may work on it).
//
// Main thread only. The recipes screen's entry commands arrive already
// admitted; service replies are checked before they are used and a reply of
// the wrong shape never becomes an editor. Every entry point refuses work
// once invalidate() ran or while current() is false; an open overtaken by
// either ends without presenting or reporting. Coordinators and tasks are
// owned here; the host may re-enter.
class RecipeEditingService {
 public:
  using Core = SealedDraftService<RecipeEditorTraits>;
  using QueryItems = Core::QueryItems;
  // The signed-in client's service call; `beforeDispatch` runs on the main
  // thread just before the request is sent and throws to stop it.
  using Call = Core::Call;

  // One recipe as read from the service.
  struct Item {
    std::string id;
    std::int64_t version = 0;
    RecipeDraftFields fields;
    bool editable = false;
    bool copyable = false;
  };

  // A saved recipe handed back to the recipes screen.
  using Selection = RecipeEditingSelection;
  // Proof that the presented editor confirmed the state it closes on.
  using CloseTicket = Core::CloseTicket;
  // The page's own state, read by the owner before it closes the window.
  struct PageSnapshot {
    std::string generation;  // lower-case UUID text
    std::string draft;       // lower-case UUID text
    std::int64_t sequence = 0;
    std::int64_t composition = 0;
    bool composing = false;
    std::optional<RecipeDraftFields> fields;
  };
  using CloseDone = Core::CloseDone;

  RecipeEditingService(Executor& executor, RecipeDraftScope scope, RecipeDraftStore& store,
                       std::function<bool()> current, Call call);
  ~RecipeEditingService();
  RecipeEditingService(const RecipeEditingService&) = delete;
  RecipeEditingService& operator=(const RecipeEditingService&) = delete;

  // Set by the creator, cleared before it lets go of the service; while
  // there is none, or it is gone, nothing is told. Once invalidated, the
  // service no longer tells it of changes, editors to show or closes to
  // ask for.
  void setHost(WeakPtr<RecipeEditingHost> host) { host_ = std::move(host); }

  // The AI models the editor page offers; copied from the recipes screen.
  nlohmann::json models = nlohmann::json::array();

  bool invalid() const { return core_.invalid(); }
  // Not invalidated and its authority still holds.
  bool current() const { return isCurrent(); }
  const RecipeDraftScope& scope() const { return scope_; }
  const crypto::UUID& generation() const { return core_.generation(); }
  bool hasEditor() const { return core_.shown() != nullptr; }
  bool busyOpening() const { return core_.opening(); }
  // {"clientDraftId", "state"} per local draft of the scope.
  nlohmann::json draftInventory() const;
  // The presented editor's state for its page, or nothing.
  std::optional<nlohmann::json> editorSnapshot() const;
  RecipeEditorCoordinator* editor() const { return core_.shown(); }
  const std::string& status() const { return status_; }
  // Whether the close now asked about follows a discard of the shown draft
  // that could not be recorded (the draft as last stored stays then); asked
  // once by that question.
  bool takeUnrecordedDiscard() { return std::exchange(discardUnrecorded_, false); }

  // Starts opening an editor for an admitted entry command; ignored unless
  // nothing is open or opening and `presentation` holds.
  void open(const RecipeEditorEntry& entry, std::function<bool()> presentation);
  // The editor window could not be shown.
  void presentationFailed();
  void invalidate();

  // One admitted command of the editor page (its action, payload and the
  // envelope's context epoch): checked again, matched to the presented
  // editor and its draft, then carried out; stale commands are dropped
  // without a word, refused ones leave a message in the editor state.
  void handle(std::string_view action, const nlohmann::json& payload, std::int64_t contextEpoch);
  // Reads the ids of the scope's stored drafts again.
  void refreshInventory();

  // The page asks to use the saved recipe it shows: hands it to the
  // recipes screen when the draft is exactly what the service holds.
  void useSaved(std::int64_t draftSeq, std::int64_t acknowledgedVersion);
  bool validatesSelection(const Selection& selection) const;
  // The screen took the recipe: an editor no longer shown is retired, its
  // fully acknowledged draft removed so drafts do not fill the store.
  void consumeSelection(const Selection& selection);

  // The close protocol: the owner hands the page's state; once the editor
  // confirmed and stored it, `done` gets the ticket the owner then passes to
  // finishClose. Throws RecipeDraftFailure(stale) when no close can start,
  // and what the commit or the close readiness throw.
  void prepareFreshClose(const PageSnapshot& snapshot, CloseDone done);
  // The page's answer to the close request (RECIPE_EDITOR_CLOSE_READY).
  void closeReadyFromPage(const crypto::UUID& request, std::int64_t sequence,
                          std::int64_t composition, bool composing);
  // The person chose to close the presented editor although its draft
  // cannot be stored: its close is confirmed without storing (`done` gets
  // the ticket), and finishClose then retires the editor with the changes
  // that were not stored; the draft on disk stays as it was last stored.
  // Throws RecipeDraftFailure(stale) when no close can start.
  void abandonClose(CloseDone done);
  bool finishClose(const CloseTicket& ticket);
  // Withdraws a close in progress: the stored completion is dropped without
  // being called and the editor told its close was given up.
  void cancelClose();

  // Reads one reply of the service into an item, or throws
  // RecipeDraftFailure(invalid). Exposed for its table of replies.
  Item parse(const nlohmann::json& reply, bool negotiated) const;

 private:
  bool isCurrent() const;
  // The host, for the notices an invalidated service no longer gives.
  RecipeEditingHost* liveHost() const { return core_.invalid() ? nullptr : host_.get(); }
  void signal();
  std::string inventoryState(const crypto::UUID& id) const;

  Task<Item> read(std::string id);
  Task<bool> canCreate();
  // The service's side of one of its editors.
  class EditorHost;
  RecipeEditorCoordinator& make(RecipeDraftRecord record, bool disclosed);
  void cleanup(RecipeEditorCoordinator& coordinator);
  // Unregisters a coordinator not shown; it goes once the current turn is
  // over (one of its tasks may be on the stack). Its file stays.
  void retire(RecipeEditorCoordinator& coordinator);
  void reactToChange(const crypto::UUID& draft);
  void reactToCloseInvalidation(const crypto::UUID& draft);
  RecipeEditorCoordinator* engineFor(const crypto::UUID& draft) const;
  RecipeEditorCoordinator* offeredFrom(const Selection& selection) const;
  Task<RecipeEditorCoordinator::Acknowledgement> send(RecipeDraftRequest request,
                                                      std::function<bool()> isCurrent);

  Task<void> openAndShow(RecipeEditorEntry entry, crypto::UUID request,
                         std::function<bool()> presentation);
  Task<RecipeEditorCoordinator*> openSteps(const RecipeEditorEntry& entry);
  void refuseCommand();
  void replay();
  void requestClose();
  Task<void> recheckAccess(crypto::UUID draft);
  Task<void> deleteRecipe(crypto::UUID draft, crypto::UUID confirmation);
  void acceptSnapshot(const PageSnapshot& snapshot, RecipeEditorCoordinator& editor);
  bool present(RecipeEditorCoordinator& coordinator, const crypto::UUID& request,
               const std::function<bool()>& presentation);

  const RecipeDraftScope scope_;
  RecipeDraftStore& store_;

  std::vector<crypto::UUID> inventory_;
  std::set<std::string> terminalNotified_;
  std::optional<nlohmann::json> deletion_;
  std::optional<nlohmann::json> discard_;
  IssuedDraftSelection<Selection> issued_;
  std::string status_;
  // Why the store first refused the draft it names, until a command of
  // that draft goes through again.
  std::optional<std::pair<crypto::UUID, DraftStoreRefusal>> refusal_;
  bool discardUnrecorded_ = false;
  WeakPtr<RecipeEditingHost> host_;
  // Last: the coordinators and the tasks that use them, and the weak
  // pointers the continuations test, go before any other member.
  Core core_;
};

}  // namespace norvale
