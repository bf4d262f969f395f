#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/bridge/HomeListView.h"
#include "base/bridge/ShellScreen.h"
#include "features/notes/document/rules/NoteKind.h"

namespace norvale {

// The home list flags and what the derived list values are computed from.
struct ListInputs {
  bool listBusy = false;
  bool listHasLoaded = false;
  bool listLoadFailed = false;
  bool listCanRetryLoad = false;
  std::string listStatusText;
  bool cursorPresent = false;          // the shown pages have a next cursor
  bool retainedCursorPresent = false;  // retained ALL pages exist and have a cursor
  bool homeDenied = false;             // the home cache lifetime is denied
  // On "LIST" with view "MINE", a client exists and the failed MINE chat
  // binding equals that client's MINE chat binding.
  bool mineChatFailure = false;
  bool homeChatFailedBindingPresent = false;

  bool operator==(const ListInputs&) const = default;
};

struct ListDerivation {
  bool hasMore = false;
  bool listCanRetryLoad = false;
  std::string listStatus;
};

// "hasMore", "listCanRetryLoad" and "listStatus" of the shell state. Pure.
ListDerivation deriveListValues(ShellScreen screen, HomeListView view, const ListInputs& list);

// Every value the 38 keys of the shell state are read from, as the
// publication gathered them (slots already built, fallbacks already applied).
struct ShellStateInputs {
  nlohmann::json localBackend;       // controller projection or null
  nlohmann::json connectionState;    // snapshot or the neutral state
  nlohmann::json noteRecoveryState;  // the note recovery projection
  nlohmann::json noteSelection;      // snapshot or null
  nlohmann::json noteFolderAction;   // snapshot or null
  nlohmann::json noteTrashAction;    // snapshot or null
  nlohmann::json loginAvailability;  // {"canLogin", "canRetryLogout"}
  nlohmann::json folderNavigationState;
  nlohmann::json folderState;  // the folder pane's state with its chat slot, or null
  nlohmann::json mineChatSlot;
  nlohmann::json folderFiles;
  nlohmann::json recipeState;
  nlohmann::json recording;
  nlohmann::json startup;
  nlohmann::json settings;
  nlohmann::json search;
  nlohmann::json calendar;
  std::optional<nlohmann::json> account;  // the account projection's account
  std::int64_t contextEpoch = 1;
  ShellScreen shellScreen = ShellScreen::list;
  bool settingsOpen = false;
  HomeListView view = HomeListView::all;              // the home pages' view
  nlohmann::json meetings = nlohmann::json::array();  // home list items, already built
  ListInputs list;
  std::optional<std::string> homeCacheKey;
  std::string sessionStatus;
  std::optional<nlohmann::json> noteTitle;  // the title autosave's projection
  std::string status;
  std::string title;
  std::optional<std::string> metadataButtonTitle;  // none: no button
  NoteKind loadedKind = NoteKind::raw;
  const nlohmann::json* meeting = nullptr;  // the open note, if any
  bool fixtureMode = false;
  bool active = false;  // a client whose session is active or refreshing
};

// Whether the open note's record lets the user manage it: only a boolean
// "can_manage" that is true does.
bool meetingCanManage(const nlohmann::json* meeting);

// The shell state's keys by the source they are read from, each key in
// exactly one group: a publication builds, compares and hands over again
// only the groups whose sources moved.
enum class ShellStateGroup {
  frame,      // "contextEpoch", "screen", "fixtureMode", "active"
  list,       // the home list's view and flags
  note,       // the open note's title, status, metadata button, kind, permission
  account,    // "account", "sessionStatus", "loginAvailability"
  notices,    // "localBackend", "connectionState", "noteRecoveryState"
  homePanes,  // "noteFolderAction", "noteTrashAction", "mineChatSlot"
  recording,
  recipes,  // "recipeState"
  startup,
  search,
  // The slots the publisher keeps and hands over each on its own: the list's
  // rows, the selection, the calendar, the settings and the folders'.
  ownSlots,
};

inline constexpr std::array kShellStateGroups = {
    ShellStateGroup::frame,     ShellStateGroup::list,    ShellStateGroup::note,
    ShellStateGroup::account,   ShellStateGroup::notices, ShellStateGroup::homePanes,
    ShellStateGroup::recording, ShellStateGroup::recipes, ShellStateGroup::startup,
    ShellStateGroup::search,    ShellStateGroup::ownSlots};

// The keys of `group` with the values buildShellState gives them, read from
// the fields of `in` that group reads (those are moved out). Pure.
nlohmann::json shellStateGroup(ShellStateGroup group, ShellStateInputs& in);

// The shell state: exactly 38 keys, every group's. "account" is null unless active;
// "screen" is "SETTINGS" while settings are open; "folderFiles" is null
// while settings are open or off "FOLDERS"; "folderState" is null unless
// settings are closed on "FOLDERS" with an active session; "recipeState" is
// null while settings are open. Nothing else is checked here: the shell host
// validates the slots. Pure; the values are moved out of `inputs`, so pass
// it as an rvalue where it is not needed after.
nlohmann::json buildShellState(ShellStateInputs inputs);

}  // namespace norvale
