/*
 * Maps the name of each shell action listed here to the step that dispatches it, the feature that
 * owns it and the kind of row it is. The rows are written in groups that follow the dispatch
 * steps, then sorted by name once, on first use. Lookups search that sorted table by binary search
 * and hand out pointers into it, so it must not change after it is built. Feature names for
 * display come from a separate switch.
 */
#include "app/lifecycle/ShellActionTable.h"

#include <algorithm>
#include <initializer_list>

namespace norvale {

// Returns views of string literals, which stay valid for the whole run. The switch has no default,
// so a compiler with that warning enabled can report a feature added without a name. Having a name
// here does not mean owning a row: noteEditor, controlCursors and audioSpool own none.
std::string_view featureName(Feature feature) {
  switch (feature) {
    case Feature::lifecycle:
      return "the application lifecycle";
    case Feature::startup:
      return "start-up";
    case Feature::reachability:
      return "server reachability";
    case Feature::account:
      return "account and login";
    case Feature::noteDocuments:
      return "note documents";
    case Feature::noteEditor:
      return "the note editor";
    case Feature::controlCursors:
      return "the note controls' cursor mirrors";
    case Feature::recording:
      return "recording";
    case Feature::summaries:
      return "summaries";
    case Feature::homeList:
      return "the home list and search";
    case Feature::chat:
      return "chat";
    case Feature::folders:
      return "folders";
    case Feature::folderNavigation:
      return "folder navigation";
    case Feature::folderDocuments:
      return "folder documents";
    case Feature::recipes:
      return "recipes";
    case Feature::recipeEditors:
      return "recipe and template editors";
    case Feature::calendar:
      return "calendar and notifications";
    case Feature::meetingActivity:
      return "meeting activity and metadata";
    case Feature::sharing:
      return "sharing";
    case Feature::settings:
      return "settings";
    case Feature::localBackend:
      return "the local backend";
    case Feature::audioSpool:
      return "the audio spool";
  }
  // Reached only by a value outside the cases above, such as an integer cast to the enum.
  return "an unknown subsystem";
}

namespace {

using Step = DispatchStep;
using Kind = RowKind;

// Appends one row per name, all with the same step, owner and kind. The rows keep views and not
// copies of the names, so callers must pass text that lives as long as the table, as the string
// literals below do. The braces fill the row by position, so their order has to match the fields
// of ShellActionRow.
void add(std::vector<ShellActionRow>& rows, Step step, Feature owner, Kind kind,
         std::initializer_list<std::string_view> actions) {
  for (std::string_view action : actions) rows.push_back({action, step, owner, kind});
}

// The order of the groups is for the reader only, since the sort at the end discards it; a row's
// place in dispatch is carried by its step. A name must be listed once: the sort is not stable, so
// with two rows of the same name it would be unspecified which one a lookup returns.
std::vector<ShellActionRow> makeRows() {
  std::vector<ShellActionRow> rows;
  // Before the signed-in gate.
  add(rows, Step::localBackend, Feature::localBackend, Kind::real,
      {"START_LOCAL_BACKEND", "CHECK_LOCAL_BACKEND_STATUS", "REGISTER_LOCAL_BACKEND_SERVICE",
       "OPEN_LOCAL_BACKEND_SERVICE_SETTINGS"});
  // The recovery step is shared by three features, so the step alone does not tell who handles a
  // retry.
  add(rows, Step::recovery, Feature::reachability, Kind::real, {"RETRY_CONNECTION"});
  add(rows, Step::recovery, Feature::startup, Kind::real, {"RETRY_STARTUP"});
  add(rows, Step::recovery, Feature::noteDocuments, Kind::real,
      {"RETRY_NOTE_SAVE", "RETRY_NOTE_INPUT_RELEASE", "LOAD_LATEST_NOTE"});
  add(rows, Step::settingsOpenClose, Feature::settings, Kind::real,
      {"OPEN_SETTINGS", "CLOSE_SETTINGS"});
  // Logging out sits on this side of the gate together with logging in, so neither depends on
  // passing it.
  add(rows, Step::beforeSignedInGate, Feature::account, Kind::real, {"OPEN_LOGIN", "LOGOUT"});
  add(rows, Step::beforeSignedInGate, Feature::lifecycle, Kind::real, {"DEVELOPMENT"});
  add(rows, Step::beforeSignedInGate, Feature::homeList, Kind::real, {"HOME"});

  // Set routing.
  add(rows, Step::setRouting, Feature::homeList, Kind::real,
      {"TRASH_SELECTED_NOTES", "RESTORE_NOTE"});
  // Without an open trash panel these have no clause: the panel takes them.
  add(rows, Step::setRouting, Feature::homeList, Kind::publishOnly,
      {"NOTE_TRASH_CLOSE", "NOTE_TRASH_RETRY", "NOTE_TRASH_RECONCILE", "NOTE_TRASH_ABANDON"});
  // These two start from a selection of notes and belong to folder navigation, not to the folders
  // feature that owns most of the FOLDER_ names.
  add(rows, Step::setRouting, Feature::folderNavigation, Kind::real,
      {"ADD_SELECTED_TO_FOLDER", "CREATE_SELECTED_FOLDER"});
  // Same split as for the trash panel: the two actions that begin the work are real, while the
  // panel's own controls are publishOnly.
  add(rows, Step::setRouting, Feature::folderNavigation, Kind::publishOnly,
      {"NOTE_FOLDER_CLOSE", "NOTE_FOLDER_RETRY", "NOTE_FOLDER_RECONCILE", "NOTE_FOLDER_MODE",
       "NOTE_FOLDER_PAGE", "NOTE_FOLDER_CHOOSE", "NOTE_FOLDER_CREATE"});
  // The home list owns the selection itself, while acting on it may fall to another feature:
  // OPEN_SELECTED_CHAT goes to chat and ADD_SELECTED_TO_FOLDER to folder navigation.
  add(rows, Step::setRouting, Feature::homeList, Kind::real,
      {"NOTE_SELECTION_SET", "NOTE_SELECTION_SINGLE", "NOTE_SELECTION_RANGE",
       "NOTE_SELECTION_CLEAR", "NOTE_SELECTION_VISIBLE"});
  add(rows, Step::setRouting, Feature::chat, Kind::real, {"OPEN_SELECTED_CHAT"});
  add(rows, Step::setRouting, Feature::folderDocuments, Kind::real,
      {"FILES_OPEN",        "FILES_CLOSE",          "FILES_IMPORT",       "FILES_NEW_TEXT",
       "FILES_REFRESH",     "FILES_RECONCILE",      "FILES_SEARCH",       "FILES_PAGE",
       "FILES_OPEN_SOURCE", "FILES_EDIT_TEXT",      "FILES_DELETE",       "FILES_RETRY",
       "FILES_DOWNLOAD",    "FILES_DELETE_CONFIRM", "FILES_CANCEL_MODAL", "FILES_TEXT_DISCARD",
       "FILES_TEXT_STATUS", "FILES_TEXT_RESOLVE",   "FILES_SELECT",       "FILES_CLEAR_SELECTION",
       "FILES_TEXT_SAVE",   "FILES_TEXT_CLOSE"});
  // The prefix does not route anything, because lookups compare whole names. FOLDER_NAV_OPEN and
  // FOLDER_PAGE therefore reach different features only through their rows.
  add(rows, Step::setRouting, Feature::folderNavigation, Kind::real,
      {"FOLDER_NAV_ROOTS_PAGE", "FOLDER_NAV_TOGGLE", "FOLDER_NAV_CHILDREN_PAGE",
       "FOLDER_NAV_POPUP_OPEN", "FOLDER_NAV_POPUP_CLOSE", "FOLDER_NAV_POPUP_PAGE",
       "FOLDER_NAV_OPEN", "FOLDER_NAV_BACK", "FOLDER_NAV_RETRY"});
  // OPEN_FOLDER is also the beginning of OPEN_FOLDERS and OPEN_FOLDER_MOVE. The sort puts the
  // shorter name first and the lookup tests for equality, so none of them is taken for another.
  add(rows, Step::setRouting, Feature::folders, Kind::real, {"OPEN_FOLDER", "FOLDER_BREADCRUMB"});
  add(rows, Step::setRouting, Feature::folders, Kind::real, {"OPEN_FOLDERS"});
  // Owned by the home list in spite of its prefix, as is HOME_CHAT_LAYOUT, though that one is
  // dispatched in the named step.
  add(rows, Step::setRouting, Feature::homeList, Kind::real, {"FOLDER_CHAT_LAYOUT"});
  add(rows, Step::setRouting, Feature::folders, Kind::real, {"NEW_FOLDER",
                                                             "RENAME_FOLDER",
                                                             "ADD_FOLDER_NOTES",
                                                             "REMOVE_FOLDER_NOTE",
                                                             "OPEN_FOLDER_NOTE",
                                                             "FOLDER_DRAFT",
                                                             "FOLDER_COMMIT",
                                                             "FOLDER_CLOSE",
                                                             "FOLDER_CANCEL",
                                                             "FOLDER_ABANDON",
                                                             "FOLDER_QUERY",
                                                             "FOLDER_PAGE",
                                                             "FOLDER_SELECT",
                                                             "FOLDER_SELECT_PAGE",
                                                             "FOLDER_ADD_SELECTED",
                                                             "FOLDER_RECONCILE",
                                                             "FOLDER_REFRESH",
                                                             "FOLDER_MORE_NOTES",
                                                             "NEW_CHILD_FOLDER",
                                                             "OPEN_FOLDER_SETTINGS",
                                                             "OPEN_FOLDER_MOVE",
                                                             "FOLDER_MOVE_QUERY",
                                                             "FOLDER_MOVE_PAGE",
                                                             "FOLDER_MOVE_SELECT",
                                                             "FOLDER_MOVE_PREVIEW",
                                                             "FOLDER_MOVE_CONFIRM",
                                                             "FOLDER_SETTINGS_SAVE",
                                                             "FOLDER_KEEP_EDITING",
                                                             "OPEN_FOLDER_DELETE",
                                                             "FOLDER_DELETE_PREVIEW",
                                                             "FOLDER_DELETE_CONFIRM",
                                                             "FOLDER_DELETE_CANCEL"});

  // Named actions.
  add(rows, Step::named, Feature::recipes, Kind::real, {"OPEN_RECIPES", "CLOSE_RECIPES"});
  // Actions that open or recover an editor belong to recipeEditors; browsing, previewing and
  // running recipes stay with the recipes feature on either side of this row.
  add(rows, Step::named, Feature::recipeEditors, Kind::real,
      {"NEW_RECIPE", "EDIT_RECIPE", "COPY_RECIPE", "RECOVER_RECIPE_DRAFT"});
  add(rows, Step::named, Feature::recipes, Kind::real,
      {"LOAD_RECIPES", "PAGE_RECIPES", "PREVIEW_RECIPE", "SET_RECIPE_SAVED",
       "SEARCH_RECIPE_TARGETS", "PAGE_RECIPE_TARGETS", "SELECT_RECIPE_TARGET",
       "SELECT_RECIPE_MODEL", "RUN_RECIPE", "RETRY_RECIPE_RUN", "OPEN_RECIPE_RESULT",
       "RESET_RECIPE_RUN"});
  // Several names here mention another subject but are owned by settings.
  // SET_CALENDAR_MENU_DISPLAY is one, whereas SET_CALENDAR_REMINDERS belongs to calendar, so check
  // the row before moving a handler.
  add(rows, Step::named, Feature::settings, Kind::real,
      {"SET_MICROPHONE_SELECTION",
       "REFRESH_MICROPHONE_DEVICES",
       "SET_MICROPHONE_DEVICE",
       "CHECK_AUDIO_PERMISSIONS",
       "PREPARE_LOCAL_DIAGNOSTICS",
       "SAVE_LOCAL_DIAGNOSTICS",
       "CANCEL_LOCAL_DIAGNOSTICS",
       "SET_RECORDING_PREFERENCES",
       "REFRESH_AI_PREFERENCES",
       "SAVE_AI_PREFERENCES",
       "SAVE_WORKSPACE_GLOSSARY",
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
       "SET_MEETING_ACTIVITY_NOTIFICATIONS",
       "SET_CAPTURE_RETENTION_POLICY"});
  // The settings page's draft report has no handler: the publication alone.
  add(rows, Step::named, Feature::settings, Kind::publishOnly, {"SETTINGS_DRAFT_STATE"});
  // Summary notifications go to the calendar feature, which covers notifications too;
  // SET_MEETING_ACTIVITY_NOTIFICATIONS is with settings above.
  add(rows, Step::named, Feature::calendar, Kind::real,
      {"SET_SUMMARY_NOTIFICATIONS", "CHECK_SUMMARY_NOTIFICATION_PERMISSION"});
  add(rows, Step::named, Feature::homeList, Kind::real,
      {"SEARCH_CLEAR", "SEARCH_QUERY", "SEARCH_SHOW_RESULTS", "SEARCH_SOURCE_KIND",
       "SEARCH_DATE_PRESET", "SEARCH_DATES", "SEARCH_FILTER", "SEARCH_CLOSE_PALETTE", "SEARCH_BACK",
       "SEARCH_PAGE", "OPEN_SEARCH_RESULT"});
  // Same step, owner and kind as the search actions before it; the separate call only groups the
  // names that deal with the search scope.
  add(rows, Step::named, Feature::homeList, Kind::real,
      {"SEARCH_SCOPE_OPEN", "SEARCH_SCOPE_CLOSE", "SEARCH_SCOPE_CLEAR_RESULTS",
       "SEARCH_SCOPE_QUERY", "SEARCH_SCOPE_PAGE", "SEARCH_SCOPE_SELECT", "SEARCH_SCOPE_CLEAR"});
  add(rows, Step::named, Feature::homeList, Kind::real, {"HOME_CHAT_LAYOUT"});
  add(rows, Step::named, Feature::calendar, Kind::real,
      {"CONNECT_CALENDAR", "REOPEN_CALENDAR_AUTHORIZATION", "ADD_CALENDAR_ACCOUNT",
       "REFRESH_CALENDAR", "DISCONNECT_CALENDAR", "SELECT_CALENDAR_CONNECTION", "SELECT_CALENDARS",
       "SET_CALENDAR_REMINDERS", "REFRESH_CALENDAR_REMINDERS", "JOIN_CALENDAR_EVENT",
       "OPEN_CALENDAR_EVENT"});
  add(rows, Step::named, Feature::noteDocuments, Kind::real,
      {"CREATE_NOTE", "OPEN_NOTE", "KIND", "DRAFT_NOTE_TITLE"});
  // These short names are complete actions and not prefixes: REFRESH concerns the home list, and
  // REFRESH_CALENDAR has its own row under calendar.
  add(rows, Step::named, Feature::homeList, Kind::real, {"VIEW", "REFRESH", "MORE"});
  add(rows, Step::named, Feature::meetingActivity, Kind::real, {"EDIT_METADATA"});
  add(rows, Step::named, Feature::sharing, Kind::real, {"SHARE"});
  add(rows, Step::named, Feature::recording, Kind::real,
      {"START_RECORDING", "PAUSE_RECORDING", "END_RECORDING", "RESUME_RECORDING", "AUDIO"});
  // Generating notes and opening the templates belong to recording, while the summary menu in the
  // next group belongs to summaries.
  add(rows, Step::named, Feature::recording, Kind::real,
      {"GENERATE_RECORDING_NOTES", "OPEN_SUMMARY_TEMPLATES"});
  add(rows, Step::named, Feature::summaries, Kind::real, {"OPEN_SUMMARY_MENU"});
  add(rows, Step::named, Feature::chat, Kind::real, {"CHAT"});

  // Admitted, but no clause of their own on this route: the publication
  // alone. The summary template choice is taken by the summary menu's route
  // before it would get here.
  add(rows, Step::other, Feature::lifecycle, Kind::publishOnly,
      {"SET_CAPTURE_SOURCE", "SET_CAPTURE_PREFERENCES", "OPEN_SUMMARY_DETAILS",
       "CLOSE_SUMMARY_MENU", "SELECT_NOTE_SUMMARY_TEMPLATE"});

  // Must use the same order as the lookup in find, which is a plain comparison of character
  // values. In that order "S" comes before "_", so OPEN_FOLDERS precedes OPEN_FOLDER_DELETE.
  std::sort(rows.begin(), rows.end(),
            [](const ShellActionRow& a, const ShellActionRow& b) { return a.action < b.action; });
  return rows;
}

}  // namespace

const std::vector<ShellActionRow>& ShellActionTable::rows() {
  // Built on the first call and kept until the program ends. The language guarantees a single
  // initialisation even if several threads arrive together, and the const vector never
  // reallocates, so pointers to its rows stay valid.
  static const std::vector<ShellActionRow> rows = makeRows();
  return rows;
}

// Returns null for a name that is not in the table, so the caller must test the result. Matching
// is exact, including case.
const ShellActionRow* ShellActionTable::find(std::string_view action) {
  const auto& all = rows();
  // Finds the first row whose name is not less than the one asked for, which need not be a match.
  // Asking for "HOM" stops at HOME.
  const auto it = std::lower_bound(
      all.begin(), all.end(), action,
      [](const ShellActionRow& row, std::string_view name) { return row.action < name; });
  // The end test must come first, since there is no row to read there. "ZOOM" sorts after the last
  // name and stops at the end; "HOM" gets past that test and is refused by the comparison.
  if (it == all.end() || it->action != action) return nullptr;
  return &*it;
}

}  // namespace norvale
