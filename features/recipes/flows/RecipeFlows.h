#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/bridge/ShellCommand.h"
#include "features/recipes/flows/RecipeState.h"
#include "features/recipes/rules/RecipeCommands.h"
#include "features/recipes/rules/RecipeEditorEntry.h"

namespace norvale {

// What the application lifecycle asks of the recipes screen, the recipe
// result pane and the recipe and summary template editors (including their
// two guarded exit coordinators). Main thread only; nothing is thrown.
class RecipeFlows {
 public:
  virtual ~RecipeFlows() = default;

  // The recipes screen's tokens and flags, the recipes' own: the lifecycle
  // and the other features only read them.
  virtual const RecipeState& recipeState() const = 0;
  // The facts most of them need of it: an entry into the screen waiting
  // (for a chat's draft or the entry note's read), the result pane or the
  // recipe editor on its way up.
  bool recipeEntryPending() const { return recipeState().recipeEntryPending.has_value(); }
  bool recipeResultOpening() const { return recipeState().recipeResultOpening.has_value(); }
  bool recipeEditorOpening() const { return recipeState().recipeEditorOpening.has_value(); }

  virtual bool recipePanelOpen() = 0;
  virtual bool recipeEditorOpen() = 0;
  virtual bool recipeBusyOpening() = 0;
  virtual bool recipeEditorExitPending() = 0;
  virtual bool templateEditorOpen() = 0;
  virtual bool templateOpening() = 0;
  virtual bool templateExitPending() = 0;
  // The recipes palette's snapshot, when a recipe coordinator exists.
  virtual std::optional<nlohmann::json> recipeSnapshot() = 0;

  // The recipes screen was left for another (a folder entered from the
  // folder navigation): the recipe list stops acting until shown again.
  virtual void hideRecipes() = 0;
  virtual void invalidateRecipes() = 0;
  virtual void invalidateTemplateEditing(bool purge) = 0;
  // True when an editor must close first; `resume` runs once it has.
  virtual bool deferTemplateNavigation(std::function<void()> resume) = 0;
  // False when the exit could not start (no completion then).
  virtual bool requestRecipeEditorExit(bool keepDetail, std::function<void(bool)> completion) = 0;
  virtual void closeRecipeResult(std::function<void(bool)> completion) = 0;
  // The recipe result pane, when shown, comes to the front.
  virtual void bringRecipePanelToFront() = 0;
  virtual bool requestTemplateExit(bool shellInhibited, bool editorInhibited,
                                   std::function<void(bool)> completion) = 0;

  // The recipe editor mode's four actions. `afterList`, when given, runs
  // once the departure ended on the note list.
  virtual void leaveRecipesToList(std::string view, std::function<void()> afterList) = 0;
  virtual void leaveRecipesToEntry() = 0;

  // The shell's recipes action: enters the recipes screen.
  virtual void openRecipes() = 0;
  // A command of the recipes screen's list, preview, targets and models.
  virtual void handleRecipeCommand(const RecipeCommand& command) = 0;
  // One of the recipes screen's four editor entries (new, recover, edit,
  // copy): opens the recipe editor when the screen allows it now.
  virtual void openRecipeEditor(const RecipeEditorEntry& entry) = 0;

 private:
  // The same state to change; only test support reaches it from outside.
  virtual RecipeState& ownRecipeState() = 0;
  friend RecipeState& recipeStateForTesting(RecipeFlows& flows);
};

}  // namespace norvale
