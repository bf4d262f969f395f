#include "app/lifecycle/DispatchLists.h"

namespace norvale {

bool DispatchLists::chatLayout(std::string_view action) {
  return action == "HOME_CHAT_LAYOUT" || action == "FOLDER_CHAT_LAYOUT";
}

bool DispatchLists::audioCloseNotice(std::string_view action) {
  return action == "EDIT_METADATA" || action == "SHARE" || action == "DEVELOPMENT";
}

const std::set<std::string, std::less<>>& DispatchLists::settingsActions() {
  static const std::set<std::string, std::less<>> actions = {
      "SET_MEETING_ACTIVITY_NOTIFICATIONS",
      "SET_MICROPHONE_SELECTION",
      "REFRESH_MICROPHONE_DEVICES",
      "SET_MICROPHONE_DEVICE",
      "SET_SUMMARY_NOTIFICATIONS",
      "CHECK_SUMMARY_NOTIFICATION_PERMISSION",
      "CHECK_AUDIO_PERMISSIONS",
      "PREPARE_LOCAL_DIAGNOSTICS",
      "SAVE_LOCAL_DIAGNOSTICS",
      "CANCEL_LOCAL_DIAGNOSTICS",
      "SETTINGS_DRAFT_STATE",
      "SET_CAPTURE_RETENTION_POLICY",
      "SET_RECORDING_PREFERENCES",
      "REFRESH_AI_PREFERENCES",
      "SAVE_AI_PREFERENCES",
      "SAVE_WORKSPACE_GLOSSARY",
      "LOGOUT",
      "REFRESH_PROFILE",
      "SAVE_PROFILE",
      "REFRESH_LOGIN_ITEM",
      "SET_LOGIN_ITEM",
      "OPEN_LOGIN_ITEM_SETTINGS",
      "SET_APPEARANCE",
      "SET_MISSION_CONTROL",
      "SET_CALENDAR_MENU_DISPLAY",
      "SET_CALENDAR_ZERO_PARTICIPANTS",
      "REFRESH_SUMMARY_PREFERENCE",
      "SET_SUMMARY_PREFERENCE",
      "CONNECT_CALENDAR",
      "REOPEN_CALENDAR_AUTHORIZATION",
      "ADD_CALENDAR_ACCOUNT",
      "REFRESH_CALENDAR",
      "DISCONNECT_CALENDAR",
      "SELECT_CALENDAR_CONNECTION",
      "SELECT_CALENDARS",
      "SET_CALENDAR_REMINDERS",
      "REFRESH_CALENDAR_REMINDERS",
  };
  return actions;
}

bool DispatchLists::folderOpening(std::string_view action) {
  return action == "OPEN_FOLDER" || action == "FOLDER_BREADCRUMB";
}

bool DispatchLists::departureDeferral(std::string_view action, bool chatScopeIsMine) {
  if (action == "HOME" || action == "VIEW" || action == "OPEN_FOLDER_NOTE" ||
      action == "OPEN_SEARCH_RESULT") {
    return true;
  }
  // The chat over the user's own notes hands over its draft before a note
  // or the recipes screen replaces it.
  return chatScopeIsMine && (action == "OPEN_NOTE" || action == "OPEN_RECIPES");
}

bool DispatchLists::recipeEditorAllowed(std::string_view action) {
  return action == "VIEW" || action == "CLOSE_RECIPES" || action == "HOME" ||
         action == "OPEN_SETTINGS";
}

bool DispatchLists::listView(std::string_view view) {
  return view == "ALL" || view == "MINE" || view == "SHARED" || view == "TRASH";
}

}  // namespace norvale
