#include "features/shell/rules/ShellPayloadRules.h"

#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/json/BridgeValues.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/folders/navigation/FolderNavigationWire.h"
#include "features/folders/navigation/NoteFolderWire.h"
#include "features/folders/rules/FolderWire.h"
#include "features/home/rules/NoteSelectionWire.h"
#include "features/home/rules/NoteTrashWire.h"
#include "features/home/rules/SearchDateFilter.h"
#include "features/local-backend/rules/LocalBackendWire.h"
#include "features/meetings/activity/MeetingActivityNotificationPreferences.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/recipes/rules/RecipeEditorEntry.h"
#include "features/recipes/rules/RecipeWire.h"
#include "features/settings/rules/SettingsProfileFields.h"
#include "features/shell/rules/ShellGlossary.h"
#include "features/shell/rules/SummaryMenuAnchor.h"

namespace norvale {

namespace {

using nlohmann::json;
using Rule = bool (*)(const json& payload);

const json* at(const json& payload, std::string_view key) {
  return member(payload, key);
}

bool boolean(const json* value) {
  return BridgeValues::boolean(value);
}
bool uuid(const json* value) {
  return BridgeValues::uuid(value);
}
bool isNull(const json* value) {
  return value != nullptr && value->is_null();
}
// A string of at most `limit` Unicode scalars without U+0000; may be empty.
bool text(const json* value, std::int64_t limit) {
  return BridgeValues::text(value, limit, true);
}
bool count(const json* value, std::int64_t minimum) {
  return BridgeValues::number(value, minimum);
}

bool word(const json* value, std::initializer_list<std::string_view> choices) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  for (std::string_view choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

// An array of at most `maximum` (and at least `minimum`) pairwise distinct
// strings, each accepted by `element`.
template <typename Element>
bool distinctStrings(const json* value, std::size_t minimum, std::size_t maximum, Element element) {
  if (value == nullptr || !value->is_array()) return false;
  if (value->size() < minimum || value->size() > maximum) return false;
  std::set<std::string> seen;
  for (const json& entry : *value) {
    if (!entry.is_string() || !element(&entry)) return false;
    if (!seen.insert(entry.get<std::string>()).second) return false;
  }
  return true;
}

bool empty(const json& payload) {
  return payload.is_object() && payload.empty();
}

bool onlyID(const json& payload) {
  return keys(payload, {"id"}) && uuid(at(payload, "id"));
}

bool enabledFlag(const json& payload) {
  return keys(payload, {"enabled"}) && boolean(at(payload, "enabled"));
}

bool searchQuery(const json& payload) {
  return keys(payload, {"query"}) && BridgeValues::text(at(payload, "query"), 1000, false);
}

bool pageDirection(const json& payload) {
  return keys(payload, {"direction"}) && word(at(payload, "direction"), {"NEXT", "PREVIOUS"});
}

bool recipeEditorEntry(std::string_view action, const json& payload) {
  return validRecipeEditorEntry(action, payload);
}

const std::map<std::string, Rule, std::less<>>& ruleTable() {
  static const std::map<std::string, Rule, std::less<>> table = [] {
    std::map<std::string, Rule, std::less<>> rules;
    for (const char* action : {"OPEN_RECIPES",
                               "CLOSE_RECIPES",
                               "OPEN_LOGIN",
                               "REFRESH_MICROPHONE_DEVICES",
                               "CHECK_SUMMARY_NOTIFICATION_PERMISSION",
                               "CHECK_AUDIO_PERMISSIONS",
                               "PREPARE_LOCAL_DIAGNOSTICS",
                               "SAVE_LOCAL_DIAGNOSTICS",
                               "CANCEL_LOCAL_DIAGNOSTICS",
                               "CLOSE_SETTINGS",
                               "REFRESH_SUMMARY_PREFERENCE",
                               "REFRESH_PROFILE",
                               "REFRESH_LOGIN_ITEM",
                               "OPEN_LOGIN_ITEM_SETTINGS",
                               "RETRY_STARTUP",
                               "REFRESH_AI_PREFERENCES",
                               "CLOSE_SUMMARY_MENU",
                               "GENERATE_RECORDING_NOTES",
                               "START_RECORDING",
                               "PAUSE_RECORDING",
                               "RESUME_RECORDING",
                               "END_RECORDING",
                               "HOME",
                               "CREATE_NOTE",
                               "REFRESH",
                               "MORE",
                               "EDIT_METADATA",
                               "SHARE",
                               "LOGOUT",
                               "DEVELOPMENT",
                               "AUDIO",
                               "OPEN_SUMMARY_DETAILS",
                               "OPEN_SUMMARY_TEMPLATES",
                               "CHAT",
                               "CONNECT_CALENDAR",
                               "REOPEN_CALENDAR_AUTHORIZATION",
                               "ADD_CALENDAR_ACCOUNT",
                               "REFRESH_CALENDAR",
                               "DISCONNECT_CALENDAR",
                               "REFRESH_CALENDAR_REMINDERS",
                               "SEARCH_CLEAR",
                               "SEARCH_CLOSE_PALETTE",
                               "SEARCH_BACK",
                               "SEARCH_SCOPE_OPEN",
                               "SEARCH_SCOPE_CLOSE",
                               "SEARCH_SCOPE_CLEAR",
                               "SEARCH_SCOPE_CLEAR_RESULTS"}) {
      rules.emplace(action, &empty);
    }

    rules.emplace("OPEN_SETTINGS", [](const json& p) {
      return empty(p) || (keys(p, {"section"}) && word(at(p, "section"), {"calendar"}));
    });
    rules.emplace("SETTINGS_DRAFT_STATE", [](const json& p) {
      return keys(p, {"dirty", "busy"}) && boolean(at(p, "dirty")) && boolean(at(p, "busy"));
    });
    rules.emplace("OPEN_SUMMARY_MENU", [](const json& p) {
      return keys(p, {"anchor", "opening", "openingModality"}) &&
             SummaryMenuAnchor::from(*at(p, "anchor")).has_value() && count(at(p, "opening"), 1) &&
             word(at(p, "openingModality"), {"POINTER", "KEYBOARD"});
    });
    rules.emplace("SELECT_NOTE_SUMMARY_TEMPLATE", [](const json& p) {
      return keys(p, {"menuRevision", "templateId", "templateVersion"}) &&
             count(at(p, "menuRevision"), 0) && uuid(at(p, "templateId")) &&
             count(at(p, "templateVersion"), 1);
    });
    rules.emplace("SET_MICROPHONE_SELECTION", [](const json& p) {
      if (!keys(p, {"mode", "token", "revision"}) || !count(at(p, "revision"), 0)) return false;
      if (word(at(p, "mode"), {"DEVICE"})) return uuid(at(p, "token"));
      return word(at(p, "mode"), {"DEFAULT", "AUTO"}) && isNull(at(p, "token"));
    });
    rules.emplace("SET_MICROPHONE_DEVICE", [](const json& p) {
      return keys(p, {"token", "revision"}) && (isNull(at(p, "token")) || uuid(at(p, "token"))) &&
             count(at(p, "revision"), 0);
    });
    rules.emplace("SET_CAPTURE_SOURCE", [](const json& p) {
      return keys(p, {"source", "enabled"}) && word(at(p, "source"), {"MIC", "SYSTEM"}) &&
             boolean(at(p, "enabled"));
    });
    rules.emplace("SET_CAPTURE_RETENTION_POLICY", [](const json& p) {
      return keys(p, {"policy"}) && word(at(p, "policy"), {"DISCARD", "RETAIN"});
    });
    rules.emplace("SET_CAPTURE_PREFERENCES", [](const json& p) {
      return keys(p, {"sources", "policy"}) &&
             distinctStrings(at(p, "sources"), 1, 2,
                             [](const json* v) {
                               return word(v, {"MIC", "SYSTEM"});
                             }) &&
             (isNull(at(p, "policy")) || word(at(p, "policy"), {"DISCARD", "RETAIN"}));
    });
    rules.emplace("SET_RECORDING_PREFERENCES", [](const json& p) {
      return keys(p, {"indicator", "reposition", "pauseMedia"}) && boolean(at(p, "indicator")) &&
             boolean(at(p, "reposition")) && boolean(at(p, "pauseMedia"));
    });
    rules.emplace("SAVE_AI_PREFERENCES", [](const json& p) {
      return keys(p, {"asrLanguage", "summaryLanguage", "personalGlossary"}) &&
             word(at(p, "asrLanguage"), {"ja", "en", "multi"}) &&
             word(at(p, "summaryLanguage"), {"ja", "en", "auto"}) &&
             shellGlossary(*at(p, "personalGlossary"), 30);
    });
    rules.emplace("SAVE_WORKSPACE_GLOSSARY", [](const json& p) {
      return keys(p, {"entries"}) && shellGlossary(*at(p, "entries"), 50);
    });
    rules.emplace("SAVE_PROFILE", [](const json& p) {
      return SettingsProfileFields::make(p, SettingsProfileFields::EmptyName::refused).has_value();
    });
    for (const char* action : {"SET_LOGIN_ITEM", "SET_SUMMARY_NOTIFICATIONS", "SET_MISSION_CONTROL",
                               "SET_CALENDAR_MENU_DISPLAY", "SET_CALENDAR_ZERO_PARTICIPANTS"}) {
      rules.emplace(action, &enabledFlag);
    }
    rules.emplace("SET_APPEARANCE", [](const json& p) {
      return keys(p, {"theme"}) && word(at(p, "theme"), {"SYSTEM", "LIGHT", "DARK"});
    });
    rules.emplace("SET_MEETING_ACTIVITY_NOTIFICATIONS", [](const json& p) {
      return MeetingActivityNotificationPreferences::payload(p).has_value();
    });
    rules.emplace("SET_SUMMARY_PREFERENCE", [](const json& p) {
      return keys(p, {"modelId"}) && text(at(p, "modelId"), 200) &&
             !at(p, "modelId")->get_ref<const std::string&>().empty();
    });
    rules.emplace("DRAFT_NOTE_TITLE", [](const json& p) {
      return keys(p, {"token", "title", "revision", "version", "flush"}) && uuid(at(p, "token")) &&
             text(at(p, "title"), 500) && count(at(p, "revision"), 1) &&
             count(at(p, "version"), 1) && boolean(at(p, "flush"));
    });
    rules.emplace("SET_CALENDAR_REMINDERS", [](const json& p) {
      return keys(p, {"enabled", "disabledApps"}) && boolean(at(p, "enabled")) &&
             distinctStrings(at(p, "disabledApps"), 0, 3, [](const json* v) {
               return word(v, {"MEET", "ZOOM", "TEAMS"});
             });
    });
    rules.emplace("SEARCH_QUERY", &searchQuery);
    rules.emplace("SEARCH_SHOW_RESULTS", &searchQuery);
    rules.emplace("SEARCH_SCOPE_QUERY",
                  [](const json& p) { return keys(p, {"query"}) && text(at(p, "query"), 200); });
    rules.emplace("SEARCH_PAGE", &pageDirection);
    rules.emplace("SEARCH_SCOPE_PAGE", &pageDirection);
    rules.emplace("SEARCH_SCOPE_SELECT", &onlyID);
    rules.emplace("SEARCH_SOURCE_KIND", [](const json& p) {
      return keys(p, {"sourceKind"}) &&
             word(at(p, "sourceKind"), {"ALL", "TITLE", "RAW", "ENHANCED", "TRANSCRIPT"});
    });
    rules.emplace("SEARCH_DATE_PRESET", [](const json& p) {
      return keys(p, {"preset"}) &&
             word(at(p, "preset"), {"TODAY", "LAST_7_DAYS", "LAST_30_DAYS", "THIS_MONTH"});
    });
    rules.emplace("SEARCH_DATES", [](const json& p) {
      const auto day = [&](std::string_view key) {
        const json* value = at(p, key);
        return value != nullptr && value->is_string() &&
               SearchDateFilter::validDay(value->get_ref<const std::string&>());
      };
      return keys(p, {"fromDay", "toDay"}) && day("fromDay") && day("toDay");
    });
    rules.emplace("SEARCH_FILTER", [](const json& p) {
      return keys(p, {"filter"}) && word(at(p, "filter"), {"ALL", "MINE"});
    });
    for (const char* action : {"OPEN_SEARCH_RESULT", "OPEN_NOTE", "JOIN_CALENDAR_EVENT",
                               "OPEN_CALENDAR_EVENT", "SELECT_CALENDAR_CONNECTION"}) {
      rules.emplace(action, &onlyID);
    }
    rules.emplace("HOME_CHAT_LAYOUT", [](const json& p) {
      return keys(p, {"sidebar", "obscured"}) && boolean(at(p, "sidebar")) &&
             boolean(at(p, "obscured"));
    });
    rules.emplace("SELECT_CALENDARS", [](const json& p) {
      return keys(p, {"ids"}) && distinctStrings(at(p, "ids"), 0, 10, &uuid);
    });
    rules.emplace("VIEW", [](const json& p) {
      return keys(p, {"view"}) && word(at(p, "view"), {"ALL", "MINE", "SHARED", "TRASH"});
    });
    rules.emplace("KIND", [](const json& p) {
      return keys(p, {"kind"}) && word(at(p, "kind"), {"RAW", "ENHANCED"});
    });
    rules.emplace("NEW_RECIPE", [](const json& p) { return recipeEditorEntry("NEW_RECIPE", p); });
    rules.emplace("EDIT_RECIPE", [](const json& p) { return recipeEditorEntry("EDIT_RECIPE", p); });
    rules.emplace("COPY_RECIPE", [](const json& p) { return recipeEditorEntry("COPY_RECIPE", p); });
    rules.emplace("RECOVER_RECIPE_DRAFT",
                  [](const json& p) { return recipeEditorEntry("RECOVER_RECIPE_DRAFT", p); });
    return rules;
  }();
  return table;
}

// The recipes-screen actions: RecipeWire::command decides each of them with
// the action name, which a plain Rule cannot carry.
const std::set<std::string, std::less<>>& recipeScreenActions() {
  static const std::set<std::string, std::less<>> set = {
      "LOAD_RECIPES",         "PAGE_RECIPES",          "PREVIEW_RECIPE",
      "SET_RECIPE_SAVED",     "SEARCH_RECIPE_TARGETS", "PAGE_RECIPE_TARGETS",
      "SELECT_RECIPE_TARGET", "SELECT_RECIPE_MODEL",   "RUN_RECIPE",
      "RETRY_RECIPE_RUN",     "OPEN_RECIPE_RESULT",    "RESET_RECIPE_RUN"};
  return set;
}

}  // namespace

bool shellPayloadAccepted(std::string_view action, const json& payload) {
  if (!payload.is_object()) return false;
  // The first wire whose set holds the action decides alone.
  if (LocalBackendWire::actions().contains(action)) {
    return LocalBackendWire::command(action, payload);
  }
  if (NoteRecoveryWire::actions().contains(action)) {
    return NoteRecoveryWire::command(action, payload);
  }
  if (NoteTrashWire::actions().contains(action)) return NoteTrashWire::command(action, payload);
  if (NoteFolderWire::actions().contains(action)) return NoteFolderWire::command(action, payload);
  if (NoteSelectionWire::actions().contains(action)) {
    return NoteSelectionWire::command(action, payload);
  }
  if (FolderNavigationWire::actions().contains(action)) {
    return FolderNavigationWire::command(action, payload);
  }
  if (FolderFilesWire::actions().contains(action)) {
    return FolderFilesWire::command(action, payload);
  }
  if (FolderWire::actions().contains(action)) return FolderWire::command(action, payload);

  if (recipeScreenActions().contains(action)) return RecipeWire::command(action, payload);
  const auto rule = ruleTable().find(action);
  return rule != ruleTable().end() && rule->second(payload);
}

const std::set<std::string, std::less<>>& shellAdmittedActions() {
  static const std::set<std::string, std::less<>> admitted = [] {
    std::set<std::string, std::less<>> all;
    for (const auto* set :
         {&LocalBackendWire::actions(), &NoteRecoveryWire::actions(), &NoteTrashWire::actions(),
          &NoteFolderWire::actions(), &NoteSelectionWire::actions(),
          &FolderNavigationWire::actions(), &FolderFilesWire::actions(),
          &FolderFilesWire::textActions(), &FolderWire::actions(), &recipeScreenActions()}) {
      all.insert(set->begin(), set->end());
    }
    for (const auto& [action, rule] : ruleTable()) all.insert(action);
    return all;
  }();
  return admitted;
}

}  // namespace norvale
