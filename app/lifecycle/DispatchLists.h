#pragma once

#include <set>
#include <string>
#include <string_view>

namespace norvale {

// The action lists the dispatch frame tests, read from the traits on the
// rows of ShellActionTable (an action the table does not know is on none of
// them). Immutable; any thread.
class DispatchLists {
 public:
  DispatchLists() = delete;

  // The rows with Trait::chatLayout.
  static bool chatLayout(std::string_view action);
  // The rows with Trait::audioCloseNotice.
  static bool audioCloseNotice(std::string_view action);
  // The actions of the rows with Trait::whileSettingsOpen.
  static const std::set<std::string, std::less<>>& settingsActions();
  // The rows with Trait::folderOpening.
  static bool folderOpening(std::string_view action);
  // The rows with Trait::departsFolderChat, and those with
  // Trait::departsFolderChatWhenMine while the chat scope is the user's own
  // notes.
  static bool departureDeferral(std::string_view action, bool chatScopeIsMine);
};

}  // namespace norvale
