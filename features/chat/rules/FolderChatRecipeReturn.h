#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "features/folders/rules/FolderChatContext.h"

namespace norvale {

class ChatPresenter;
class Executor;
class FolderChatRecipeReturnEnvironment;
class TaskScope;

// Going back from the recipes screen to the folder whose chat opened it:
// the folder is read and entered again under the session the recipes were
// opened in, the chat is closed so that the folder's report binds it again
// under the folder's kept key, and the folders screen is shown. While the
// entry settles, the folder entry token holds off other folder and mine
// chat bindings. A folder that cannot be read or entered keeps the recipes
// screen and forgets the recorded folder.
//
// Main thread only. The entry runs as a task of its own scope; its result
// is dropped when the ticket, client, session, user, workspace, request
// generation, screen or settings changed meanwhile.
class FolderChatRecipeReturn {
 public:
  FolderChatRecipeReturn(Executor& executor, ChatPresenter& presenter,
                         FolderChatRecipeReturnEnvironment& environment);
  ~FolderChatRecipeReturn();
  FolderChatRecipeReturn(const FolderChatRecipeReturn&) = delete;
  FolderChatRecipeReturn& operator=(const FolderChatRecipeReturn&) = delete;

  // `client` is the serial of the client whose session the recipes screen
  // was opened in.
  void enterFolderChatRecipeReturn(const FolderChatContext& context, std::uint64_t client);

 private:
  struct Entry {
    std::string ticket;
    std::uint64_t client = 0;
    std::string lifetime;
    std::string actor;
    std::string workspace;
    std::int64_t generation = 0;
  };
  bool current(const Entry& entry) const;
  Task<void> run(Entry entry, FolderChatContext context);

  ChatPresenter& presenter_;
  FolderChatRecipeReturnEnvironment& environment_;
  std::unique_ptr<TaskScope> tasks_;
  WeakPtrFactory<FolderChatRecipeReturn> weak_{this};
};

}  // namespace norvale
