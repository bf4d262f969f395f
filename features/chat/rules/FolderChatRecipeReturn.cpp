/*
 * Takes the user from the recipes screen back into a folder. The entry call checks the session,
 * records a snapshot of client, lifetime, user, workspace and generation under a fresh ticket, and
 * spawns a coroutine that works from that snapshot. The coroutine prepares and then commits the
 * folder through its coordinator, asking between the two steps whether the snapshot still matches
 * the environment. It ends in one of three ways: folder shown, failure told on the recipes screen,
 * or silently dropped.
 */
#include "features/chat/rules/FolderChatRecipeReturn.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/TaskScope.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/FolderChatRecipeReturnEnvironment.h"
#include "features/folders/navigation/FolderNavigationCoordinator.h"
#include "features/folders/rules/FolderCoordinator.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

constexpr char kFolderUnavailable[] =
    "元のフォルダーを現在の権限で確認できません。レシピ画面を保持しています。";

}  // namespace

FolderChatRecipeReturn::FolderChatRecipeReturn(Executor& executor, ChatPresenter& presenter,
                                               FolderChatRecipeReturnEnvironment& environment)
    : presenter_(presenter),
      environment_(environment),
      tasks_(std::make_unique<TaskScope>(executor)) {}

FolderChatRecipeReturn::~FolderChatRecipeReturn() {
  // Ends the scope while weak_ still exists; by member order alone weak_, declared last, would be
  // destroyed first.
  tasks_.reset();
}

bool FolderChatRecipeReturn::current(const Entry& entry) const {
  const FolderChatRecipeReturnEnvironment& env = environment_;
  // An empty optional never equals a value, so signing out or clearing the ticket makes the entry
  // stale too.
  return env.client() == entry.client && env.sessionLifetime() == entry.lifetime &&
         env.userID() == entry.actor && env.workspace() == entry.workspace &&
         env.requestGeneration() == entry.generation && env.shellScreen() == ShellScreen::recipes &&
         env.folderEntryPending() == entry.ticket && !env.settingsOpen();
}

void FolderChatRecipeReturn::enterFolderChatRecipeReturn(const FolderChatContext& context,
                                                         std::uint64_t client) {
  FolderChatRecipeReturnEnvironment& env = environment_;
  if (env.folders() == nullptr || env.folderNavigation() == nullptr) return;
  // Only into the session the recipes were opened in.
  const auto recorded = env.recipeFolderLifetime();
  if (!recorded || env.client() != client || env.sessionLifetime() != recorded) return;
  Entry entry{crypto::UUID::random().lowercaseString(),
              client,
              *recorded,
              env.userID(),
              env.workspace(),
              env.requestGeneration()};
  // A second call overwrites this ticket, which makes the earlier entry stale in current().
  env.setFolderEntryPending(entry.ticket);
  tasks_->spawn(run(std::move(entry), context));
}

Task<void> FolderChatRecipeReturn::run(Entry entry, FolderChatContext context) {
  WeakPtr<FolderChatRecipeReturn> weak = weak_.weakPtr();
  FolderCoordinator* folders = environment_.folders();
  const auto isCurrent = [weak, entry, folders] {
    FolderChatRecipeReturn* self = weak.get();
    return self != nullptr && self->environment_.folders() == folders && self->current(entry);
  };
  std::exception_ptr failure;
  bool entered = false;
  try {
    nlohmann::json receipt =
        co_await folders->prepareNavigationTarget(context.id, false, isCurrent);
    // A stale entry skips the commit with neither entered nor failure set, so just the cleanup at
    // the end remains.
    if (isCurrent()) {
      co_await folders->commitNavigationTarget(std::move(receipt), isCurrent);
      entered = true;
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // The object may have been destroyed during the awaits, so no member is touched before this
  // check.
  FolderChatRecipeReturn* self = weak.get();
  if (self == nullptr) co_return;
  FolderChatRecipeReturnEnvironment& env = self->environment_;
  if (entered && env.folders() == folders) {
    env.hideRecipes();
    self->presenter_.closeChat(false);
    env.advanceRequestGeneration();
    env.setShellScreen(ShellScreen::folders);
    env.setFolderEntryPending(std::nullopt);
    folders->finishNavigationCommit();
    if (FolderNavigationCoordinator* navigation = env.folderNavigation())
      navigation->attachCurrent(folders->navigationCurrentRecord(), env.recipeEntryFolderScoped());
  } else if (failure && isCurrent()) {
    std::string text = kFolderUnavailable;
    if (const auto* http = exceptionAs<HTTPFailure>(failure))
      text += http->safePresentationSuffix();
    env.setStatus(text);
    env.forgetRecipeEntryFolder();
  }
  // Clears its own ticket alone; one set by a later entry stays.
  if (env.folderEntryPending() == entry.ticket) env.setFolderEntryPending(std::nullopt);
  env.publishShell();
}

}  // namespace norvale
