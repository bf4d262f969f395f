/*
 * Holds the shell's payload rules to fixed verdicts from the outside: action names and JSON
 * payloads go through shellPayloadAccepted, and no row of the table is read directly. Longer lists
 * of cases run through one helper, where an accepted payload often stands beside a refused one
 * that differs in a single detail, so that a failure points at one rule. The last test turns to
 * shellAdmittedActions and holds the size of the set and some of its members. The tests share only
 * constant ids and small builders, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "features/shell/rules/ShellPayloadRules.h"

namespace norvale {
namespace {

using nlohmann::json;

// The one spelling of an id the cases accept: lower case with hyphens. OPEN_NOTE below refuses the
// same id in upper case and without its hyphens, so changing the form of this constant breaks the
// accepted cases everywhere.
const std::string kID = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Differs from kID so that a list of two ids can pass; kID given twice is refused as a duplicate.
const std::string kOtherID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// One verdict to hold. An empty payload has to be written json::object(), because a bare {} makes
// a JSON null, which is refused before any rule is asked and would let a refusal case pass for the
// wrong reason.
struct Case {
  const char* action;
  json payload;
  bool accepted;
};

// Runs the whole list even after a mismatch, since EXPECT does not end the test. A failure is
// reported at the line in this helper, not at the case, so the action and the dumped payload in
// the message are what identify it.
void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(shellPayloadAccepted(c.action, c.payload), c.accepted)
        << c.action << " " << c.payload.dump();
  }
}

// A menu anchor that passes as it stands, with x and width open to change. The parameters are json
// so that a case can pass whole or fractional numbers: anchor(0, 0.5) is accepted, while a width
// of 0 or an x of -1 is refused.
json anchor(json x = 10, json width = 120) {
  return {{"x", x}, {"y", 20.5}, {"width", width}, {"height", 32}};
}

// Repeats a whole string, which std::string(count, char) cannot do for a character of several
// bytes. The title cases use it with a three-byte character: 500 copies make 1,500 bytes and pass,
// 501 copies are refused.
std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Holds both sides of an empty payload: {} is accepted and a single extra key is refused. A rule
// that merely ignored keys it does not know would pass the first check and fail the second.
TEST(ShellPayloadRules, EmptyPayloadActions) {
  const char* actions[] = {"OPEN_RECIPES",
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
                           "SEARCH_SCOPE_CLEAR_RESULTS"};
  // The array takes its length from the list, so this count is what notices a name dropped by
  // accident. Change it together with the list.
  EXPECT_EQ(std::size(actions), 47u);
  for (const char* action : actions) {
    EXPECT_TRUE(shellPayloadAccepted(action, json::object())) << action;
    // The key is a real one, not nonsense: START_LOCAL_BACKEND accepts exactly this payload. A row
    // here that was given such a rule by mistake would fail both checks.
    EXPECT_FALSE(shellPayloadAccepted(action, {{"epoch", 1}})) << action;
  }
}

// Covers names that differ only in case, the empty name, and the two text-document commands, which
// do have rows but whose rule refuses them.
TEST(ShellPayloadRules, UnknownActionsAreRefused) {
  for (const char* action : {"FOLDERS", "RECIPES", "LIST", "SEARCH", "SEARCH_COMMIT", "", "home",
                             "FOLDER_NAV_CLOSE", "FILES_TEXT_SAVE", "FILES_TEXT_CLOSE"}) {
    // A refusal here does not tell a missing row from a rule that says no; the set of admitted
    // names, checked in the last test, separates the two.
    EXPECT_FALSE(shellPayloadAccepted(action, json::object())) << action;
  }
}

// An absent key and a null one are different things: OPEN_SETTINGS passes without a section but
// not with a null section. Flags must be real booleans, so a dirty of 1 or an enabled of 0 is
// refused.
TEST(ShellPayloadRules, SettingsAndSummaryMenu) {
  // Counters do not share a lowest value: menuRevision passes at 0, while opening and
  // templateVersion are refused at 0 and pass at 1. Names in capitals are matched exactly, so
  // "pointer" and "dark" fail.
  check({
      {"OPEN_SETTINGS", json::object(), true},
      {"OPEN_SETTINGS", {{"section", "calendar"}}, true},
      {"OPEN_SETTINGS", {{"section", "profile"}}, false},
      {"OPEN_SETTINGS", {{"section", nullptr}}, false},
      {"OPEN_SETTINGS", {{"section", "calendar"}, {"x", 1}}, false},
      {"SETTINGS_DRAFT_STATE", {{"dirty", true}, {"busy", false}}, true},
      {"SETTINGS_DRAFT_STATE", {{"dirty", 1}, {"busy", false}}, false},
      {"OPEN_SUMMARY_MENU",
       {{"anchor", anchor()}, {"opening", 1}, {"openingModality", "POINTER"}},
       true},
      {"OPEN_SUMMARY_MENU",
       {{"anchor", anchor(0, 0.5)}, {"opening", 2}, {"openingModality", "KEYBOARD"}},
       true},
      {"OPEN_SUMMARY_MENU",
       {{"anchor", anchor(10, 0)}, {"opening", 1}, {"openingModality", "POINTER"}},
       false},
      {"OPEN_SUMMARY_MENU",
       {{"anchor", anchor(-1)}, {"opening", 1}, {"openingModality", "POINTER"}},
       false},
      {"OPEN_SUMMARY_MENU",
       {{"anchor", anchor()}, {"opening", 0}, {"openingModality", "POINTER"}},
       false},
      {"OPEN_SUMMARY_MENU",
       {{"anchor", anchor()}, {"opening", 1}, {"openingModality", "pointer"}},
       false},
      {"OPEN_SUMMARY_MENU",
       {{"anchor", nullptr}, {"opening", 1}, {"openingModality", "POINTER"}},
       false},
      {"SELECT_NOTE_SUMMARY_TEMPLATE",
       {{"menuRevision", 0}, {"templateId", kID}, {"templateVersion", 1}},
       true},
      {"SELECT_NOTE_SUMMARY_TEMPLATE",
       {{"menuRevision", 0}, {"templateId", kID}, {"templateVersion", 0}},
       false},
      {"SET_SUMMARY_PREFERENCE", {{"modelId", "model-a"}}, true},
      {"SET_SUMMARY_PREFERENCE", {{"modelId", ""}}, false},
      {"SET_SUMMARY_PREFERENCE", {{"modelId", std::string(201, 'm')}}, false},
      {"SET_APPEARANCE", {{"theme", "DARK"}}, true},
      {"SET_APPEARANCE", {{"theme", "dark"}}, false},
      {"SET_LOGIN_ITEM", {{"enabled", false}}, true},
      {"SET_CALENDAR_ZERO_PARTICIPANTS", {{"enabled", 0}}, false},
      {"SET_MISSION_CONTROL", json::object(), false},
  });
}

// The microphone token depends on the mode beside it: DEVICE needs an id and AUTO needs null, and
// swapping the two tokens is refused both ways. Checking each key by itself would miss this.
TEST(ShellPayloadRules, CaptureAndRecording) {
  // A revision of 1.0 passes, so a whole number stored as floating point still counts as an
  // integer. A null policy is refused by SET_CAPTURE_RETENTION_POLICY yet accepted by
  // SET_CAPTURE_PREFERENCES, so the two cannot share one reading of that key. The sources list may
  // be neither empty nor repeat an entry.
  check({
      {"SET_MICROPHONE_SELECTION", {{"mode", "AUTO"}, {"token", nullptr}, {"revision", 0}}, true},
      {"SET_MICROPHONE_SELECTION", {{"mode", "DEVICE"}, {"token", kID}, {"revision", 3}}, true},
      {"SET_MICROPHONE_SELECTION",
       {{"mode", "DEVICE"}, {"token", nullptr}, {"revision", 3}},
       false},
      {"SET_MICROPHONE_SELECTION", {{"mode", "AUTO"}, {"token", kID}, {"revision", 3}}, false},
      {"SET_MICROPHONE_SELECTION",
       {{"mode", "DEFAULT"}, {"token", nullptr}, {"revision", -1}},
       false},
      {"SET_MICROPHONE_DEVICE", {{"token", nullptr}, {"revision", 0}}, true},
      {"SET_MICROPHONE_DEVICE", {{"token", kID}, {"revision", 1.0}}, true},
      {"SET_MICROPHONE_DEVICE", {{"token", "default"}, {"revision", 1}}, false},
      {"SET_CAPTURE_SOURCE", {{"source", "SYSTEM"}, {"enabled", true}}, true},
      {"SET_CAPTURE_SOURCE", {{"source", "CAMERA"}, {"enabled", true}}, false},
      {"SET_CAPTURE_RETENTION_POLICY", {{"policy", "RETAIN"}}, true},
      {"SET_CAPTURE_RETENTION_POLICY", {{"policy", nullptr}}, false},
      {"SET_CAPTURE_PREFERENCES", {{"sources", {"SYSTEM", "MIC"}}, {"policy", nullptr}}, true},
      {"SET_CAPTURE_PREFERENCES", {{"sources", {"MIC"}}, {"policy", "DISCARD"}}, true},
      {"SET_CAPTURE_PREFERENCES", {{"sources", {"MIC", "MIC"}}, {"policy", nullptr}}, false},
      {"SET_CAPTURE_PREFERENCES", {{"sources", json::array()}, {"policy", nullptr}}, false},
      {"SET_CAPTURE_PREFERENCES",
       {{"sources", {"MIC", "SYSTEM", "MIC"}}, {"policy", nullptr}},
       false},
      {"SET_RECORDING_PREFERENCES",
       {{"indicator", true}, {"reposition", false}, {"pauseMedia", true}},
       true},
      {"SET_RECORDING_PREFERENCES", {{"indicator", true}, {"reposition", false}}, false},
  });
}

// Whether an empty text passes is settled per action: a draft title and a scope query may be
// empty, a search query may not, even when it holds only blanks such as the wide space U+3000.
// Blanks around real text are fine. The title with a zero byte is built with its length, 3,
// because the literal alone would end after "a".
TEST(ShellPayloadRules, NotesSearchAndCalendar) {
  // Dates are checked against the calendar, not just for shape: 29 February passes in 2024 and
  // fails in 2023. The order of the two days is not part of the rule, so a range from 1 March back
  // to 1 February is accepted, and an empty string may stand for a day where null may not.
  check({
      {"DRAFT_NOTE_TITLE",
       {{"token", kID}, {"title", ""}, {"revision", 1}, {"version", 1}, {"flush", false}},
       true},
      {"DRAFT_NOTE_TITLE",
       {{"token", kID},
        {"title", repeat("題", 500)},
        {"revision", 1},
        {"version", 1},
        {"flush", true}},
       true},
      {"DRAFT_NOTE_TITLE",
       {{"token", kID},
        {"title", repeat("題", 501)},
        {"revision", 1},
        {"version", 1},
        {"flush", true}},
       false},
      {"DRAFT_NOTE_TITLE",
       {{"token", kID}, {"title", ""}, {"revision", 0}, {"version", 1}, {"flush", false}},
       false},
      {"DRAFT_NOTE_TITLE",
       {{"token", kID},
        {"title", std::string("a\0b", 3)},
        {"revision", 1},
        {"version", 1},
        {"flush", false}},
       false},
      {"OPEN_NOTE", {{"id", kID}}, true},
      {"OPEN_NOTE", {{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}, false},
      {"OPEN_NOTE", {{"id", "0f8fad5bd9cb469fa16570867728950e"}}, false},
      {"JOIN_CALENDAR_EVENT", {{"id", kID}, {"x", 1}}, false},
      {"SEARCH_QUERY", {{"query", " 議事録 "}}, true},
      {"SEARCH_QUERY", {{"query", " \u3000\n"}}, false},
      {"SEARCH_SHOW_RESULTS", {{"query", std::string(1000, 'q')}}, true},
      {"SEARCH_SHOW_RESULTS", {{"query", std::string(1001, 'q')}}, false},
      {"SEARCH_SCOPE_QUERY", {{"query", ""}}, true},
      {"SEARCH_SCOPE_QUERY", {{"query", std::string(201, 'q')}}, false},
      {"SEARCH_PAGE", {{"direction", "PREVIOUS"}}, true},
      {"SEARCH_SCOPE_PAGE", {{"direction", "FIRST"}}, false},
      {"SEARCH_SCOPE_SELECT", {{"id", kID}}, true},
      {"SEARCH_SOURCE_KIND", {{"sourceKind", "TRANSCRIPT"}}, true},
      {"SEARCH_SOURCE_KIND", {{"sourceKind", "all"}}, false},
      {"SEARCH_DATE_PRESET", {{"preset", "LAST_7_DAYS"}}, true},
      {"SEARCH_DATE_PRESET", {{"preset", "YESTERDAY"}}, false},
      {"SEARCH_DATES", {{"fromDay", "2024-02-29"}, {"toDay", ""}}, true},
      {"SEARCH_DATES", {{"fromDay", "2024-03-01"}, {"toDay", "2024-02-01"}}, true},
      {"SEARCH_DATES", {{"fromDay", "2023-02-29"}, {"toDay", ""}}, false},
      {"SEARCH_DATES", {{"fromDay", nullptr}, {"toDay", ""}}, false},
      {"SEARCH_FILTER", {{"filter", "MINE"}}, true},
      {"SEARCH_FILTER", {{"filter", "SHARED"}}, false},
      {"HOME_CHAT_LAYOUT", {{"sidebar", true}, {"obscured", false}}, true},
      {"VIEW", {{"view", "TRASH"}}, true},
      {"VIEW", {{"view", "FOLDERS"}}, false},
      {"KIND", {{"kind", "ENHANCED"}}, true},
      {"KIND", {{"kind", "TRANSCRIPT"}}, false},
      {"SET_CALENDAR_REMINDERS",
       {{"enabled", true}, {"disabledApps", {"MEET", "ZOOM", "TEAMS"}}},
       true},
      {"SET_CALENDAR_REMINDERS", {{"enabled", true}, {"disabledApps", json::array()}}, true},
      {"SET_CALENDAR_REMINDERS", {{"enabled", true}, {"disabledApps", {"MEET", "MEET"}}}, false},
      {"SET_CALENDAR_REMINDERS", {{"enabled", true}, {"disabledApps", {"WEBEX"}}}, false},
      {"SELECT_CALENDARS", {{"ids", json::array()}}, true},
      {"SELECT_CALENDARS", {{"ids", {kID, kOtherID}}}, true},
      {"SELECT_CALENDARS", {{"ids", {kID, kID}}}, false},
      {"SELECT_CALENDARS", {{"ids", {kID, 1}}}, false},
  });
  // Both sides of the limit on selected calendars: ten ids pass, eleven do not.
  json ten = json::array(), eleven;
  for (int i = 0; i < 10; ++i) {
    // Counting from 10 to 19 keeps the suffix at two digits, which completes the 34 characters
    // before it to the 36 of a full id. Starting from 0 would give ids one character short.
    ten.push_back("0f8fad5b-d9cb-469f-a165-7086772895" + std::to_string(10 + i));
  }
  // Copied before the extra id is added, so the list of ten stays at ten.
  eleven = ten;
  // The ending 99 lies outside 10 to 19, so the longer list is refused for its length and not for
  // a repeated id.
  eleven.push_back("0f8fad5b-d9cb-469f-a165-708677289599");
  EXPECT_TRUE(shellPayloadAccepted("SELECT_CALENDARS", {{"ids", ten}}));
  EXPECT_FALSE(shellPayloadAccepted("SELECT_CALENDARS", {{"ids", eleven}}));
}

// The two glossaries have different limits: the personal one takes 30 entries and refuses 31,
// while the workspace one accepts the same 31. "auto" passes as the summary language, but the case
// that swaps the two languages is refused.
TEST(ShellPayloadRules, GlossariesProfileAndMeetingNotifications) {
  json thirty = json::array(), thirtyOne;
  for (int i = 0; i < 30; ++i) thirty.push_back("用語" + std::to_string(i));
  thirtyOne = thirty;
  // The loop ends at 29, so this entry is new and the list breaks no rule on repeats.
  thirtyOne.push_back("用語30");
  const json profile = {{"displayName", "山田"},
                        {"jobTitle", ""},
                        {"companyName", ""},
                        {"linkedinUsername", ""},
                        {"companyDescription", ""}};
  // Changes one field of the accepted profile. The name must hold more than blanks, although the
  // other four fields pass when empty.
  json blankName = profile;
  blankName["displayName"] = "  ";
  check({
      {"SAVE_AI_PREFERENCES",
       {{"asrLanguage", "ja"}, {"summaryLanguage", "auto"}, {"personalGlossary", thirty}},
       true},
      {"SAVE_AI_PREFERENCES",
       {{"asrLanguage", "ja"}, {"summaryLanguage", "auto"}, {"personalGlossary", thirtyOne}},
       false},
      {"SAVE_AI_PREFERENCES",
       {{"asrLanguage", "auto"}, {"summaryLanguage", "ja"}, {"personalGlossary", json::array()}},
       false},
      {"SAVE_WORKSPACE_GLOSSARY", {{"entries", thirtyOne}}, true},
      {"SAVE_WORKSPACE_GLOSSARY", {{"entries", nullptr}}, false},
      {"SAVE_PROFILE", profile, true},
      {"SAVE_PROFILE", blankName, false},
      {"SET_MEETING_ACTIVITY_NOTIFICATIONS",
       {{"enabled", true}, {"disabledKinds", {"ZOOM"}}},
       true},
      {"SET_MEETING_ACTIVITY_NOTIFICATIONS",
       {{"enabled", true}, {"disabledKinds", {"ZOOM", "ZOOM"}}},
       false},
  });
}

// Shows that recipe payloads are judged by their own keys: the epoch alone is enough for
// NEW_RECIPE but not for RUN_RECIPE, and an empty query still loads the list.
TEST(ShellPayloadRules, RecipeActionsAreDecidedByTheRecipeRules) {
  check({
      {"NEW_RECIPE", {{"recipeEpoch", 1}}, true},
      {"NEW_RECIPE", json::object(), false},
      {"COPY_RECIPE",
       {{"recipeEpoch", 1}, {"revision", 0}, {"id", kID}, {"itemRevision", 1}, {"name", "写し"}},
       true},
      {"RECOVER_RECIPE_DRAFT", {{"recipeEpoch", 1}, {"clientDraftId", kID}}, true},
      {"LOAD_RECIPES",
       {{"recipeEpoch", 1}, {"tab", "DISCOVER"}, {"query", ""}, {"scenario", "ALL"}},
       true},
      {"RUN_RECIPE", {{"recipeEpoch", 1}}, false},
      {"RESET_RECIPE_RUN", {{"recipeEpoch", 1}, {"ticket", kID}}, true},
  });
}

// Runs actions of several feature wires through the shell's entry point, so a row bound to the
// wrong rule shows up here as a wrong verdict.
TEST(ShellPayloadRules, WireOwnedActionsAreDecidedByTheirWire) {
  const json files = {{"folderID", kID}, {"epoch", 1}, {"revision", 1}};
  // The same payload, an epoch of 2, passes for RETRY_CONNECTION and fails for LOAD_LATEST_NOTE,
  // so the verdict depends on the name as well as the shape. OPEN_FOLDERS takes an empty object,
  // while FILES_OPEN and NOTE_SELECTION_CLEAR refuse one.
  check({
      {"START_LOCAL_BACKEND", {{"epoch", 1}}, true},
      {"START_LOCAL_BACKEND", json::object(), false},
      {"RETRY_CONNECTION", {{"epoch", 2}}, true},
      {"LOAD_LATEST_NOTE", {{"epoch", 2}}, false},
      {"RESTORE_NOTE", {{"id", kID}}, true},
      {"TRASH_SELECTED_NOTES", json::object(), false},
      {"CREATE_SELECTED_FOLDER", {{"epoch", 1}, {"revision", 1}}, true},
      {"NOTE_FOLDER_CREATE", {{"epoch", 1}, {"revision", 1}, {"name", " "}}, false},
      {"OPEN_SELECTED_CHAT", {{"epoch", 1}, {"revision", 1}}, true},
      {"NOTE_SELECTION_CLEAR", json::object(), false},
      {"FOLDER_NAV_BACK",
       {{"navigationEpoch", 1}, {"projectionRevision", 1}, {"backToken", kID}},
       true},
      {"FOLDER_NAV_BACK", {{"navigationEpoch", 1}, {"projectionRevision", 1}}, false},
      {"FILES_OPEN", files, true},
      {"FILES_OPEN", json::object(), false},
      {"OPEN_FOLDERS", json::object(), true},
      {"OPEN_FOLDER_DELETE",
       {{"folderEpoch", 1}, {"projectionRevision", 1}, {"modalRevision", 1}, {"id", kID}},
       true},
      {"FOLDER_MOVE_PAGE", {{"folderEpoch", 1}}, false},
  });
  // HOME accepts an empty object, so only the payload's type can refuse this empty array, before
  // the row is looked up.
  EXPECT_FALSE(shellPayloadAccepted("HOME", json::array()));
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace {

// Membership says that an action has a row, not that a payload fits: the text-document commands
// belong to the set though the shell refuses them above.
TEST(ShellPayloadRules, AdmittedActionsSpanBothChannelsAndNothingElse) {
  const auto& admitted = shellAdmittedActions();
  // An exact count, so adding or removing an action has to be matched here. Two rows of one name
  // would count once, and a renamed action leaves the number unchanged.
  EXPECT_EQ(admitted.size(), 201u);
  for (const char* action : {"HOME", "FILES_TEXT_SAVE", "FILES_TEXT_CLOSE", "LOAD_RECIPES",
                             "START_LOCAL_BACKEND", "LOAD_LATEST_NOTE", "FOLDER_CHAT_LAYOUT",
                             "SELECT_NOTE_SUMMARY_TEMPLATE", "OPEN_SETTINGS"}) {
    EXPECT_TRUE(admitted.contains(action)) << action;
  }
  // A name the rules never decide is refused whatever its payload, so it is
  // not admitted either.
  for (const char* action : {"home", "TERMINATE", "", "FILES_TEXT_SAVE "}) {
    // Names are compared whole, without trimming or folding case: "FILES_TEXT_SAVE " with its
    // trailing space is not the member "FILES_TEXT_SAVE".
    EXPECT_FALSE(admitted.contains(action)) << action;
    EXPECT_FALSE(shellPayloadAccepted(action, nlohmann::json::object())) << action;
  }
}

}  // namespace
}  // namespace norvale
