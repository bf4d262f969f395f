#pragma once

#include <set>
#include <string>
#include <string_view>

namespace norvale {

// The fixed action lists the dispatcher tests by exact string equality.
// Immutable; any thread.
class DispatchLists {
 public:
  DispatchLists() = delete;

  // "HOME_CHAT_LAYOUT", "FOLDER_CHAT_LAYOUT": layout reports, exempt from the
  // activity-start withdrawal, the open panels and the folders locks.
  static bool chatLayout(std::string_view action);
  // "EDIT_METADATA", "SHARE", "DEVELOPMENT".
  static bool audioCloseNotice(std::string_view action);
  // The 37 actions that act while the settings view is open.
  static const std::set<std::string, std::less<>>& settingsActions();
  // "OPEN_FOLDER", "FOLDER_BREADCRUMB".
  static bool folderOpening(std::string_view action);
  // "HOME", "VIEW", "OPEN_FOLDER_NOTE", "OPEN_SEARCH_RESULT", and "OPEN_NOTE"
  // while the chat scope is the user's own notes.
  static bool departureDeferral(std::string_view action, bool chatScopeIsMine);
  // What acts while a recipe editor is open or opening: "VIEW",
  // "CLOSE_RECIPES", "HOME", "OPEN_SETTINGS".
  static bool recipeEditorAllowed(std::string_view action);
  // The list views a recipe list destination may name: "ALL", "MINE",
  // "SHARED", "TRASH".
  static bool listView(std::string_view view);
};

}  // namespace norvale
