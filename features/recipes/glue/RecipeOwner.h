#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/chat/host/ServiceChatPaneFactory.h"
#include "features/chat/rules/FolderChatRecipeReturn.h"
#include "features/folders/rules/FolderChatContext.h"
#include "features/notes/document/rules/NoteKind.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/recipes/glue/SummaryTemplateEditor.h"
#include "features/recipes/palette/RecipeResultPane.h"
#include "features/recipes/rules/RecipeEntryReturn.h"
#include "features/recipes/rules/RecipeExitDestination.h"

namespace norvale {

class APIClient;
class RecipeEnvironment;
class RecipeCoordinator;
class RecipeEditingGlue;

// The recipes screen in the application: enters it from the note list, a
// note or the folders screen, binds a recipes coordinator to the signed-in
// client, user, workspace and entry view (parking the coordinators of other
// bindings of the same client), routes the screen's commands to it, and
// leaves it for a list view or back to where it was entered from. The
// coordinator's service calls are refused once its binding is no longer
// the application's; a change is also refused from a coordinator that is
// parked, hidden or left behind by a navigation.
//
// Main thread only; owned by the delegate's owners. It keeps its environment
// for its whole life. A recipe run's answer is shown in a chat pane over the screen;
// new, recovered, edited and copied recipes open in the recipe editor pane
// (RecipeEditingGlue), which navigations and the screen's exits close first.
// The template editor's members answer for the recording panel's editor.
class RecipeOwner final : public RecipeFlows {
 public:
  explicit RecipeOwner(std::unique_ptr<RecipeEnvironment> environment);
  ~RecipeOwner() override;
  RecipeOwner(const RecipeOwner&) = delete;
  RecipeOwner& operator=(const RecipeOwner&) = delete;

  // RecipeFlows.
  const RecipeState& recipeState() const override { return state_; }
  bool recipePanelOpen() override { return resultPane_.shown(); }
  bool recipeEditorOpen() override;
  bool recipeBusyOpening() override;
  bool recipeEditorExitPending() override;
  bool templateEditorOpen() override;
  bool templateOpening() override;
  bool templateExitPending() override;
  std::optional<nlohmann::json> recipeSnapshot() override;
  void invalidateRecipes() override;
  void invalidateTemplateEditing(bool purge) override;
  bool deferTemplateNavigation(std::function<void()> resume) override;
  bool requestRecipeEditorExit(bool keepDetail, std::function<void(bool)> completion) override;
  void closeRecipeResult(std::function<void(bool)> completion) override;
  void bringRecipePanelToFront() override;
  bool requestTemplateExit(bool shellInhibited, bool editorInhibited,
                           std::function<void(bool)> completion) override;
  void leaveRecipesToList(std::string view, std::function<void()> afterList) override;
  void leaveRecipesToEntry() override;
  void hideRecipes() override;
  void openRecipes() override;
  void handleRecipeCommand(const RecipeCommand& command) override;
  void openRecipeEditor(const RecipeEditorEntry& entry) override;

  // The recording panel's summary template editor, whose exits the
  // lifecycle asks of this owner; unset when there is no recording owner.
  void setTemplateEditing(std::unique_ptr<SummaryTemplateEditor> templateEditor);

  RecipeCoordinator* coordinatorForTesting() const { return recipes_.get(); }
  RecipeResultPane& resultPaneForTesting() { return resultPane_; }
  RecipeEditingGlue& editingForTesting() { return *editing_; }

 private:
  RecipeState& ownRecipeState() override { return state_; }

  // The entry view and the session it was recorded under.
  struct Entry {
    std::optional<std::string> note;
    NoteKind kind = NoteKind::raw;
    bool mine = false;
    // The folder whose chat the screen was entered from, whether the folder
    // navigation had it entered, and the session it was recorded under.
    std::optional<FolderChatContext> folder;
    bool folderScoped = false;
    std::optional<std::string> folderLifetime;
  };

  std::string bindingKey(bool mine) const;
  void bind(const std::string& key);
  // What one coordinator asks of the application.
  class PaletteHost;
  std::unique_ptr<RecipeCoordinator> makeCoordinator(const std::string& key);
  void retire(std::unique_ptr<RecipeCoordinator> coordinator);
  void configureRecipeEditing();
  void enterRecipes(ShellScreen origin);
  void leave(RecipeExitDestination destination, std::function<void()> afterList);
  void commitDeparture(RecipeExitDestination destination, const std::function<void()>& afterList);
  // Back to the note the screen was entered from: the screen stays, shown as
  // loading, until the note and its meeting were read, and is left for the
  // note only while nothing else moved meanwhile.
  struct NoteReturn {
    std::string token;
    std::string meeting;
    NoteKind kind = NoteKind::raw;
    std::int64_t generation = 0;
    std::int64_t epoch = 0;
  };
  void returnToEntryNote();
  Task<void> readEntryNote(NoteReturn wanted);
  void openReturnedNote(const nlohmann::json& meeting, const nlohmann::json& note,
                        const NoteReturn& wanted, const std::shared_ptr<APIClient>& client);

  class ResultEnvironment;
  class FolderReturnEnvironment;
  // Back into the folder's chat the screen was entered from; made on first
  // use, once the chat presenter exists.
  FolderChatRecipeReturn* folderReturn();

  // Goes last of all, after everything that reaches it.
  const std::unique_ptr<RecipeEnvironment> ownedEnvironment_;
  RecipeEnvironment& environment_;
  // The screen's tokens and flags; the result pane and the editing glue
  // change them in place, so it goes after both.
  RecipeState state_;
  ServiceChatPaneFactory chatPanes_;
  std::unique_ptr<ResultEnvironment> resultEnvironment_;
  RecipeResultPane resultPane_;
  std::unique_ptr<RecipeCoordinator> recipes_;
  std::map<std::string, std::unique_ptr<RecipeCoordinator>> parked_;
  std::string binding_;
  // The client the current and parked coordinators were made for.
  std::uint64_t bindingClient_ = 0;
  // The session lifetime they were made under: a new one keeps none.
  std::string bindingLifetime_;
  Entry entry_;
  RecipeEntryReturn entryReturn_;
  std::unique_ptr<FolderReturnEnvironment> folderReturnEnvironment_;
  std::unique_ptr<FolderChatRecipeReturn> folderReturn_;
  std::unique_ptr<RecipeEditingGlue> editing_;
  std::unique_ptr<SummaryTemplateEditor> templateEditor_;
  // Its tasks end before anything they use goes.
  TaskScope tasks_;
  // Last: the pointers it hands out turn null before any other member goes.
  WeakPtrFactory<RecipeOwner> weakFactory_{this};
};

}  // namespace norvale
