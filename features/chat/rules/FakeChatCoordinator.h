#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/chat/rules/ChatCoordinator.h"
#include "features/chat/rules/ChatCoordinatorClosures.h"
#include "features/chat/rules/ChatScope.h"

namespace norvale {

// A chat coordinator for tests: its snapshot is `state` (set what a test
// needs), its resume state is `kept`, and every call is recorded by name in
// `calls`. `retainClosingDraft` keeps the text only under the current epoch
// and draft revision (-1 passes), as the real one does.
//
// Main thread only.
class FakeChatCoordinator final : public ChatCoordinator {
 public:
  FakeChatCoordinator(ChatScope scope, ChatResume resume, ChatCoordinatorClosures closures);

  ChatScope scope;
  ChatCoordinatorClosures closures;
  ChatCoordinatorHooks hooks;
  nlohmann::json state;
  ChatResume kept;
  std::vector<std::string> calls;
  std::vector<ChatCommand> handled;
  bool suspended = false;
  bool leavable = true;
  bool closableSelected = true;
  bool isInteractive = true;

  void setHooks(ChatCoordinatorHooks value) override { hooks = std::move(value); }
  nlohmann::json snapshot() const override { return state; }
  ChatResume resume() const override { return kept; }
  bool interactive() const override { return isInteractive; }
  bool isSuspended() const override { return suspended; }
  bool canLeaveForRecipe() const override { return leavable; }
  bool canCloseSelected() const override { return closableSelected; }
  bool canCloseRecipePresentation() const override { return leavable; }
  void refresh() override { calls.push_back("refresh"); }
  void close() override { calls.push_back("close"); }
  void suspend() override;
  void resumeHome() override;
  void collapse() override { calls.push_back("collapse"); }
  void clearCompactComposerFocus() override { calls.push_back("clearCompactComposerFocus"); }
  void markManuallyResized() override { calls.push_back("markManuallyResized"); }
  void retainClosingDraft(const std::string& text, std::int64_t epoch,
                          std::int64_t revision) override;
  void showNavigationNotice(const std::string& text) override;
  void setFolderReadiness(std::optional<bool> hasSources) override {
    readiness = hasSources;
    calls.push_back("setFolderReadiness");
  }
  // The last readiness given.
  std::optional<bool> readiness;
  void deleteThread() override { calls.push_back("deleteThread"); }
  void attachNoteRewrite(std::shared_ptr<NoteRewriteCoordinator> rewrite) override {
    kept.noteRewrite = std::move(rewrite);
    calls.push_back("attachNoteRewrite");
  }
  void handle(const ChatCommand& command) override { handled.push_back(command); }
  // Answers with `recipeAnswer` when set; otherwise refuses with the
  // session's "ended" failure. Each run is recorded in `recipeRuns`.
  Task<RecipeReceipt> submitRecipe(RecipeRunIntent intent,
                                   std::vector<nlohmann::json> models) override;
  std::function<Task<RecipeReceipt>(const RecipeRunIntent&, const std::vector<nlohmann::json>&)>
      recipeAnswer;
  std::vector<RecipeRunIntent> recipeRuns;

  // Moves the draft on, as typing in the page does.
  void typed();
  std::vector<std::string> notices;
};

}  // namespace norvale
