#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/bridge/ShellScreen.h"
#include "features/search/values/SearchDateFilter.h"
#include "features/search/values/SearchFilter.h"
#include "features/search/values/SearchFolderScope.h"
#include "features/search/values/SearchSourceKind.h"
#include "features/settings/rules/LocalAppearance.h"

namespace norvale {

// The delegate's search parameters that the search slot shows.
struct SearchSlotInputs {
  SearchFolderScope scope = SearchFolderScope::workspace();
  SearchSourceKind sourceKind = SearchSourceKind::all;
  SearchDateFilter dateFilter = SearchDateFilter::unbounded("Asia/Tokyo");
  SearchFilter filter = SearchFilter::all;
  std::string committedQuery;
  bool canReturn = false;  // the note on screen was opened from the results
  ShellScreen screen = ShellScreen::list;
};

// "search": the coordinator's snapshot (or the empty search state), with
// "scope" (only without a coordinator), "sourceKind", "dateFilter",
// "filter", "committedQuery" and "canReturn" set on top.
nlohmann::json searchSlot(std::optional<nlohmann::json> coordinatorSnapshot,
                          const SearchSlotInputs& inputs);

// "calendar": the coordinator's snapshot while the session is active and it
// exists, else the empty calendar state; "reminders" set on top (the
// reminders' snapshot or their empty state).
nlohmann::json calendarSlot(bool sessionActive, std::optional<nlohmann::json> calendar,
                            std::optional<nlohmann::json> reminders);

// "recording": the note's recording projection, with "notes" replaced by the
// hidden block {"phase": "HIDDEN", "canGenerate": false} when the chat pane
// presents the recording notes itself.
nlohmann::json recordingSlot(nlohmann::json projection, bool chatPresentsNotes);

// "recipeState": the recipe coordinator's snapshot with settings closed on
// "RECIPES" and an active session, else null; a pending recipe entry
// overwrites the loading, run and paging keys and the status.
nlohmann::json recipeSlot(bool settingsOpen, ShellScreen screen, bool active,
                          std::optional<nlohmann::json> snapshot, bool entryPending);

// "startup": the ready state in fixture mode; else the coordinator's
// snapshot; else the fixed CONFIGURATION_REQUIRED state.
nlohmann::json startupSlot(bool fixtureMode, std::optional<nlohmann::json> snapshot);

// The settings slot's sources, in slot order. Each coordinator block is its
// snapshot or that coordinator's empty state, chosen by the caller.
struct SettingsSlotInputs {
  nlohmann::json meetingActivityNotifications;
  nlohmann::json microphoneInput;
  nlohmann::json capturePreferences;
  nlohmann::json summaryNotifications;
  nlohmann::json audioPermissions;
  nlohmann::json diagnostics;
  nlohmann::json recording;
  nlohmann::json preferences;
  std::string sessionID;
  std::string initialSection = "preferences";
  LocalAppearance theme = LocalAppearance::system;
  bool missionControl = true;
  std::optional<bool> calendarMenuDisplay;  // stored choice; off when none
  bool calendarMenuDisplaySaveFailed = false;
  std::optional<bool> calendarShowZeroParticipants;  // stored choice; on when none
  bool calendarZeroParticipantsSaveFailed = false;
  // What this desktop keeps from working: it never tells the session's
  // state, it shows no menu-bar items.
  bool desktopSessionUnknown = false;
  bool desktopMenuBarMissing = false;
  nlohmann::json summary;
  nlohmann::json profile;
  nlohmann::json launchAtLogin;
};

// "settings": exactly 20 keys.
nlohmann::json settingsSlot(const SettingsSlotInputs& inputs);

}  // namespace norvale
