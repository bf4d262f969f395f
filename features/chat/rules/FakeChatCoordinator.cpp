/*
 * Plays the chat coordinator in tests by keeping its whole snapshot in one JSON object that a test
 * can edit directly. Suspending, resuming home, retaining a draft and submitting a recipe leave
 * their names in calls, while notices and typing do not.
 */
#include "features/chat/rules/FakeChatCoordinator.h"

#include "features/session/rules/SessionFailure.h"

namespace norvale {

FakeChatCoordinator::FakeChatCoordinator(ChatScope value, ChatResume resume,
                                         ChatCoordinatorClosures given)
    : scope(std::move(value)), closures(std::move(given)), kept(std::move(resume)) {
  // Both counters start at 1, so a fresh fake accepts a draft retained with epoch 1 and revision
  // 1.
  state = {{"epoch", 1},     {"draftRevision", 1},  {"busy", false},
           {"active", true}, {"threadId", nullptr}, {"citation", nullptr}};
}

void FakeChatCoordinator::suspend() {
  suspended = true;
  calls.push_back("suspend");
}

void FakeChatCoordinator::resumeHome() {
  suspended = false;
  calls.push_back("resumeHome");
}

void FakeChatCoordinator::retainClosingDraft(const std::string& text, std::int64_t epoch,
                                             std::int64_t revision) {
  calls.push_back("retainClosingDraft");
  // .value on the fake's own state.
  const std::int64_t currentRevision = state.value("draftRevision", std::int64_t{0});
  // With epoch 1 and draftRevision 2, a call carrying (1, 1) is dropped, while (1, 2) or (1, -1)
  // stores new text and moves the revision to 3.
  if (epoch != state.value("epoch", std::int64_t{0})) return;
  if (revision != -1 && revision != currentRevision) return;
  if (text == kept.draft) return;
  kept.draft = text;
  state["draftRevision"] = currentRevision + 1;
}

void FakeChatCoordinator::showNavigationNotice(const std::string& text) {
  notices.push_back(text);
}

void FakeChatCoordinator::typed() {
  state["draftRevision"] = state.value("draftRevision", std::int64_t{0}) + 1;
}

Task<RecipeReceipt> FakeChatCoordinator::submitRecipe(RecipeRunIntent intent,
                                                      std::vector<nlohmann::json> models) {
  recipeRuns.push_back(intent);
  calls.push_back("submitRecipe");
  // The run is recorded before this point, so a refused one still appears in recipeRuns.
  if (!recipeAnswer) throw SessionFailure(SessionFailure::Kind::ended);
  co_return co_await recipeAnswer(intent, models);
}

}  // namespace norvale
