#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "features/recipes/palette/RecipePaletteHost.h"
#include "features/recipes/palette/RecipeRun.h"
#include "features/recipes/rules/RecipeCommands.h"
#include "features/recipes/rules/RecipeEditorEntry.h"
#include "features/recipes/rules/RecipeScenarioFilter.h"
#include "features/recipes/rules/RecipeTab.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

class ChatCoordinator;
class Executor;

// The recipes screen's state machine: one page of the recipe list (tab,
// search text, scenario filter, cursor paging), the recipe shown in detail,
// its saved flag, the target picker's note search and the chosen run
// target, and what recipe editing contributes to the screen. It publishes
// everything as one snapshot (the shell state's "recipeState") and takes the
// screen's commands through handle(). A run sends the recipe in detail, with
// the chosen target and model, through a fresh chat that then holds its
// answer; while a run exists the list, targets, models and editing are
// frozen.
//
// Main thread only. Commands come from the shell page and are trusted only
// after RecipeWire::command and the epoch and revision checks here: a stale
// or refused command is dropped without an answer (the page learns from the
// next snapshot). Service replies are checked before any of them lands; a
// malformed reply is an HTTPFailure of status 0. Every asynchronous result is
// matched against the counters it started with (`generation`, `visibility`,
// `targetGeneration`, or the saved intent's key) and dropped when stale. Its
// tasks live in a scope it owns, so destroying it ends them. The host's
// notices may re-enter the coordinator (a publish typically reads the
// snapshot).
class RecipeCoordinator {
 public:
  using QueryItems = ServiceQuery;
  using Call = ServiceCall;
  // What the editing side shows here: an editor open or opening, and the
  // local draft inventory ({"clientDraftId", "state"} entries).
  struct EditingProjection {
    bool open = false;
    nlohmann::json inventory = nlohmann::json::array();
  };
  // The folder the screen was opened from (a folder chat's scope).
  struct ContextFolder {
    std::string id;
    std::string label;
  };
  // A saved recipe the editor hands back.
  struct Selection {
    std::string id;
    std::int64_t version = 0;
  };

  RecipeCoordinator(Executor& executor, std::string workspace,
                    std::unique_ptr<RecipePaletteHost> host, Call call);
  ~RecipeCoordinator();
  RecipeCoordinator(const RecipeCoordinator&) = delete;
  RecipeCoordinator& operator=(const RecipeCoordinator&) = delete;

  // Present only where recipe editing is available on this connection;
  // without it nothing may be edited, copied or created.
  std::function<EditingProjection()> editingProjection;

  nlohmann::json snapshot() const;
  // A recipes-screen command, acted on only while shown and only at the
  // epoch it was posted in.
  void handle(const RecipeCommand& command);

  void show();
  void hide();
  void invalidate();
  void setContextTarget(const std::optional<ContextFolder>& context, bool mine);
  // The chat holding the result of the run named `ticket`: the current run
  // once answered, or the previous one; none while hidden.
  std::shared_ptr<ChatCoordinator> result(const std::string& ticket) const;

  // Recipe editing's side.
  bool allowsEditor(const RecipeEditorEntry& entry) const;
  bool adoptEdited(const Selection& selection, std::function<void(bool)> completion);
  void editorChanged(const std::string& id, bool deleted);
  void prepareEditorClose(bool keepDetail);
  // The editor closed: the list (or the kept detail's page) is read again;
  // `status`, when given, is what the screen says once it is back.
  void editorDidClose(bool keepDetail, std::string status = {});
  void editorStatus(std::string_view text);
  void editorUnavailable(std::string_view text);

  // The AI models a run may use ({"id", "label", "available"} entries).
  const nlohmann::json& models() const { return models_; }
  bool alive() const { return alive_; }
  bool visible() const { return visible_; }

 private:
  struct SaveIntent {
    // Sent, or refused or lost and waiting for the user to send it again.
    enum class Phase { saving, retry };
    std::string id;
    bool desired = false;
    nlohmann::json body;
    std::string key;
    Phase phase = Phase::saving;
  };
  struct SavedReconcile {
    std::string id;
    std::int64_t revision = 0;
  };

  bool current() const;
  bool mutableNow() const;
  bool freshList(std::int64_t visibility, std::int64_t ticket) const;
  void publish();
  nlohmann::json editorCapabilities(const nlohmann::json& item) const;
  nlohmann::json mineTarget() const;
  nlohmann::json folderTarget() const;
  bool targetReady() const;
  bool canRun() const;
  void clearDetail();
  void adoptDetail(nlohmann::json detail);
  void noteSavedVersion(const std::string& id, const nlohmann::json& reply);

  Task<nlohmann::json> editorNegotiatedRead(std::string path, QueryItems query);

  void load(RecipeTab tab, const std::string& query, RecipeScenarioFilter scenario,
            std::string completion = {});
  void requestPage(std::optional<std::string> cursor, std::optional<std::string> direction,
                   std::string completion);
  Task<void> runPage(std::optional<std::string> cursor, std::optional<std::string> direction,
                     std::string completion, std::int64_t visibility, std::int64_t ticket,
                     QueryItems query);
  void landPage(const nlohmann::json& reply, const std::optional<std::string>& cursor,
                const std::optional<std::string>& direction, const std::string& completion);
  void failPage(std::exception_ptr error);
  void page(std::string_view direction);

  void targets(const std::string& query);
  void requestTargets(std::optional<std::string> cursor, std::optional<std::string> direction);
  Task<void> runTargets(std::optional<std::string> cursor, std::optional<std::string> direction,
                        std::int64_t visibility, std::int64_t ticket, nlohmann::json body);
  void targetPage(std::string_view direction);
  void selectTarget(const SelectRecipeTargetPayload& command);
  // The shown recipe is the item `id` at `itemRevision`.
  bool sameRecipe(const std::string& id, std::int64_t itemRevision) const;
  void act(const LoadRecipesPayload& command);
  void act(const PageRecipesPayload& command);
  void act(const PreviewRecipePayload& command);
  void act(const SetRecipeSavedPayload& command);
  void act(const SearchRecipeTargetsPayload& command);
  void act(const PageRecipeTargetsPayload& command);
  void act(const SelectRecipeTargetPayload& command);
  void act(const SelectRecipeModelPayload& command);
  void act(const RunRecipePayload& command);
  void act(const RetryRecipeRunPayload& command);
  void act(const OpenRecipeResultPayload& command);
  void act(const ResetRecipeRunPayload& command);

  void preview(const nlohmann::json& item, std::function<void(bool)> completion);
  Task<void> runPreview(std::string id, std::int64_t revision, std::int64_t visibility,
                        std::int64_t ticket, std::function<void(bool)> completion);

  void loadModels();
  Task<void> runModels(std::int64_t visibility);
  void beginRun();
  void submit(const std::shared_ptr<RecipeSession>& session);
  Task<void> runSubmission(std::weak_ptr<RecipeSession> session, std::int64_t visibility);
  bool canResetRun() const;
  void resetRun(const std::string& ticket);

  void save(bool desired);
  Task<void> runSave(std::string id, std::string key, nlohmann::json body, bool desired,
                     std::int64_t revision);
  void reconcileSaved(const std::string& id, std::int64_t revision);
  Task<void> runReconcile(std::string id, std::int64_t revision, std::int64_t visibility,
                          std::int64_t ticket, std::string keptStatus);

  const std::string workspace_;
  const std::unique_ptr<RecipePaletteHost> host_;
  const Call call_;
  // Until invalidated: the host hears of changes and shows results.
  bool observed_ = true;

  bool alive_ = true;
  bool visible_ = false;
  std::int64_t epoch_ = 1;
  std::int64_t revision_ = 0;
  std::int64_t targetRevision_ = 0;
  std::int64_t pickerRevision_ = 0;
  std::int64_t generation_ = 0;
  std::int64_t targetGeneration_ = 0;
  std::int64_t visibility_ = 0;
  TaskHandle task_;
  TaskHandle targetTask_;

  RecipeTab tab_ = RecipeTab::discover;
  std::string query_;
  RecipeScenarioFilter scenario_ = RecipeScenarioFilter::all;
  std::optional<std::string> cursor_;
  std::optional<std::string> next_;
  std::vector<std::optional<std::string>> history_;
  nlohmann::json items_ = nlohmann::json::array();
  std::optional<nlohmann::json> detail_;
  std::map<std::string, std::int64_t> savedVersions_;
  std::string status_;
  bool loading_ = false;
  bool loadFailed_ = false;
  bool saveAvailable_ = false;
  std::optional<SaveIntent> saveIntent_;
  std::optional<SavedReconcile> savedReconcile_;
  bool createAvailable_ = false;
  std::string editorUnavailableStatus_;

  std::string targetQuery_;
  std::string targetStatus_;
  bool targetLoading_ = false;
  std::optional<std::string> targetCursor_;
  std::optional<std::string> targetNext_;
  std::vector<std::optional<std::string>> targetHistory_;
  nlohmann::json targetItems_ = nlohmann::json::array();
  std::optional<nlohmann::json> selectedTarget_;
  std::optional<nlohmann::json> contextFolderTarget_;
  bool contextMine_ = false;

  nlohmann::json models_ = nlohmann::json::array();
  std::string model_;
  bool modelsLoading_ = false;
  std::shared_ptr<RecipeSession> session_;
  std::shared_ptr<RecipeSession> lastResult_;
  TaskHandle runTask_;
  std::int64_t runs_ = 0;

  // After the state: destroying the scope ends every task before the state goes.
  TaskScope scope_;
  // Last: null once the palette starts to go; the closures a run's chat
  // keeps ask it.
  WeakPtrFactory<RecipeCoordinator> weakFactory_{this};
};

}  // namespace norvale
