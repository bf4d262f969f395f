#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "features/chat/host/ServiceChatPaneFactory.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/recipes/palette/RecipeResultPane.h"
#include "features/recipes/rules/RecipeEntryReturn.h"
#include "features/recipes/rules/RecipeExitDestination.h"

namespace norvale {

class AppDelegate;
class RecipeCoordinator;

// The recipes screen in the application: enters it from the note list, a
// note or the folders screen, binds a recipes coordinator to the signed-in
// client, user, workspace and entry view (parking the coordinators of other
// bindings of the same client), routes the screen's commands to it, and
// leaves it for a list view or back to where it was entered from. The
// coordinator's service calls are refused once its binding is no longer
// the application's; a change is also refused from a coordinator that is
// parked, hidden or left behind by a navigation.
//
// Main thread only; owned by the delegate's owners and never outliving the
// delegate. A recipe run's answer is shown in a chat pane over the screen.
// The recipe and template editors are not built: their members answer as a
// build without them does, and recipe editing is reported unavailable on
// every connection.
class RecipeOwner final : public RecipeFlows {
 public:
  explicit RecipeOwner(AppDelegate& delegate);
  ~RecipeOwner() override;
  RecipeOwner(const RecipeOwner&) = delete;
  RecipeOwner& operator=(const RecipeOwner&) = delete;

  // RecipeFlows.
  bool recipePanelOpen() override { return resultPane_.shown(); }
  bool recipeEditorOpen() override { return false; }
  bool recipeBusyOpening() override { return false; }
  bool recipeEditorExitPending() override { return false; }
  bool templateEditorOpen() override { return false; }
  bool templateOpening() override { return false; }
  bool templateExitPending() override { return false; }
  std::optional<nlohmann::json> recipeSnapshot() override;
  void invalidateRecipes() override;
  void invalidateTemplateEditing(bool) override {}
  // No editor can be open, so nothing has to close first.
  bool deferTemplateNavigation(std::function<void()>) override { return false; }
  bool requestRecipeEditorExit(bool, std::function<void(bool)>) override { return false; }
  void closeRecipeResult(std::function<void(bool)> completion) override;
  bool requestTemplateExit(bool, bool, std::function<void(bool)>) override { return false; }
  void leaveRecipesToList(std::string view) override;
  void leaveRecipesToEntry() override;
  void openRecipes() override;
  void handleRecipeCommand(const ShellCommand& command) override;

  RecipeCoordinator* coordinatorForTesting() const { return recipes_.get(); }
  RecipeResultPane& resultPaneForTesting() { return resultPane_; }

 private:
  // The entry view and the session it was recorded under.
  struct Entry {
    std::optional<std::string> note;
    std::string kind = "RAW";
    bool mine = false;
  };

  std::string bindingKey(bool mine) const;
  void bind(const std::string& key);
  std::unique_ptr<RecipeCoordinator> makeCoordinator(const std::string& key);
  void retire(std::unique_ptr<RecipeCoordinator> coordinator);
  void configureRecipeEditing();
  void enterRecipes(const std::string& origin);
  void leave(RecipeExitDestination destination);
  void commitDeparture(RecipeExitDestination destination);

  class ResultEnvironment;

  AppDelegate& delegate_;
  ServiceChatPaneFactory chatPanes_;
  std::unique_ptr<ResultEnvironment> resultEnvironment_;
  RecipeResultPane resultPane_;
  std::unique_ptr<RecipeCoordinator> recipes_;
  std::map<std::string, std::unique_ptr<RecipeCoordinator>> parked_;
  std::string binding_;
  // The client the current and parked coordinators were made for.
  std::uint64_t bindingClient_ = 0;
  Entry entry_;
  RecipeEntryReturn entryReturn_;
};

}  // namespace norvale
