/*
 * Builds the JSON blocks that the page receives for search, calendar, recording, recipes, startup
 * and settings. Each function works from its arguments alone and shares no state with the others,
 * so they can be called in any order. Where a coordinator's snapshot is absent or unusable, a
 * fixed or empty state takes its place. Snapshots come in by value so that they can be moved into
 * the result.
 */
#include "app/lifecycle/CompositeSlots.h"

#include "features/calendar/rules/CalendarCoordinator.h"
#include "features/calendar/rules/CalendarReminderCoordinator.h"
#include "features/home/rules/SearchCoordinator.h"
#include "features/launch/rules/NativeStartupCoordinator.h"

namespace norvale {

using nlohmann::json;

json searchSlot(std::optional<json> coordinatorSnapshot, const SearchSlotInputs& in) {
  // A snapshot that is no object counts as absent, since setting a string key on an array or a
  // number would throw. The answer is kept in a flag because the next line moves the snapshot's
  // content away.
  const bool coordinator = coordinatorSnapshot.has_value() && coordinatorSnapshot->is_object();
  json slot = coordinator ? std::move(*coordinatorSnapshot) : SearchCoordinator::empty();
  // A coordinator's snapshot keeps its own scope; the keys below are overwritten in both cases.
  if (!coordinator) slot["scope"] = in.scope.projection(false);
  slot["sourceKind"] = rawValue(in.sourceKind);
  slot["dateFilter"] = in.dateFilter.projection();
  slot["filter"] = wireName(in.filter);
  slot["committedQuery"] = in.committedQuery;
  // With the note screen, canReturn true and the query "plan" this is true; an empty query or the
  // list screen makes it false.
  slot["canReturn"] = in.screen == ShellScreen::note && in.canReturn && !in.committedQuery.empty();
  return slot;
}

json calendarSlot(bool sessionActive, std::optional<json> calendar, std::optional<json> reminders) {
  // An inactive session gives the empty state even when a snapshot exists.
  json slot = sessionActive && calendar && calendar->is_object() ? std::move(*calendar)
                                                                 : CalendarCoordinator::empty();
  // Does not depend on the session: reminders show on top of an empty calendar too.
  slot["reminders"] = reminders && reminders->is_object() ? std::move(*reminders)
                                                          : CalendarReminderCoordinator::empty();
  return slot;
}

json recordingSlot(json projection, bool chatPresentsNotes) {
  // Returned untouched, because setting "notes" on a null projection would turn it into an object.
  if (!projection.is_object()) return projection;
  if (chatPresentsNotes) projection["notes"] = {{"phase", "HIDDEN"}, {"canGenerate", false}};
  // "elapsedSeconds" stays: the note footer's clock shows a recording whose
  // panel is closed, and it starts from these seconds (the page sets only
  // that clock's text when they alone change).
  return projection;
}

json recipeSlot(bool settingsOpen, ShellScreen screen, bool active, std::optional<json> snapshot,
                bool entryPending) {
  // nullptr becomes JSON null, so the slot is still present but empty.
  if (settingsOpen || screen != ShellScreen::recipes || !active || !snapshot) return nullptr;
  json slot = std::move(*snapshot);
  if (entryPending && slot.is_object()) {
    slot["loading"] = true;
    // Assigning adds a key the snapshot lacks, so all five are false while the note opens,
    // whatever the snapshot said.
    for (const char* key : {"canRun", "canCreate", "canResetRun", "canPrevious", "canNext"}) {
      slot[key] = false;
    }
    slot["status"] = "ノートを開いています…";
  }
  return slot;
}

json startupSlot(bool fixtureMode, std::optional<json> snapshot) {
  // Fixture mode comes first and hides any snapshot.
  if (fixtureMode) return NativeStartupCoordinator::ready();
  if (snapshot) return std::move(*snapshot);
  return {{"phase", "CONFIGURATION_REQUIRED"},
          {"busy", false},
          {"message", "接続先の設定がありません。"}};
}

json settingsSlot(const SettingsSlotInputs& in) {
  // Every entry is a pair that starts with a string, which makes the JSON library build an object;
  // one entry of another shape would turn the whole list into an array. An unset menu display
  // choice gives false, an unset zero participants choice gives true.
  return {{"meetingActivityNotifications", in.meetingActivityNotifications},
          {"microphoneInput", in.microphoneInput},
          {"capturePreferences", in.capturePreferences},
          {"summaryNotifications", in.summaryNotifications},
          {"audioPermissions", in.audioPermissions},
          {"diagnostics", in.diagnostics},
          {"recording", in.recording},
          {"preferences", in.preferences},
          {"sessionId", in.sessionID},
          {"initialSection", in.initialSection},
          {"theme", rawValue(in.theme)},
          {"missionControl", in.missionControl},
          {"calendarMenuDisplay", in.calendarMenuDisplay.value_or(false)},
          {"calendarMenuDisplaySaveFailed", in.calendarMenuDisplaySaveFailed},
          {"calendarShowZeroParticipants", in.calendarShowZeroParticipants.value_or(true)},
          {"calendarZeroParticipantsSaveFailed", in.calendarZeroParticipantsSaveFailed},
          {"desktopLimits",
           {{"session", in.desktopSessionUnknown}, {"menuBar", in.desktopMenuBarMissing}}},
          {"summary", in.summary},
          {"profile", in.profile},
          {"launchAtLogin", in.launchAtLogin}};
}

}  // namespace norvale
