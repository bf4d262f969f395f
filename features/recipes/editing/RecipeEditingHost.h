#pragma once

#include <string>

#include "features/recipes/editing/RecipeEditingSelection.h"

namespace norvale {

// What the recipe editing service tells the recipes screen and the editor
// pane that show it: its state changed, the page is to get the editor's
// state again, an editor is to be shown or closed, a close will not be
// confirmed, a recipe was saved or deleted, a saved recipe is handed back.
// Main thread only; every call may re-enter the service, and the host may
// let go of the service from any of them.
class RecipeEditingHost {
 public:
  virtual ~RecipeEditingHost() = default;

  // The inventory, the status or the shown editor's state may have changed.
  virtual void recipeEditingChanged() = 0;
  // An edit or composition change was taken: the page gets the editor's
  // state again, even unchanged.
  virtual void recipeEditorReplayed() = 0;
  // An editor opened and is to be shown.
  virtual void presentRecipeEditor() = 0;
  // The shown editor asks to be closed (the page asked, its draft was
  // discarded or its recipe deleted).
  virtual void recipeEditorCloseRequested() = 0;
  // The close ticket the owner waits for will not come.
  virtual void recipeCloseInvalidated() = 0;
  // A recipe was saved (`deleted` false) or deleted.
  virtual void recipeCatalogChanged(const std::string& itemID, bool deleted) = 0;
  // The page asked to use the saved recipe it shows.
  virtual void useSavedRecipe(const RecipeEditingSelection& selection) = 0;
};

}  // namespace norvale
