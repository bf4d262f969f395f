#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "features/calendar/rules/RecordingPreferences.h"
#include "features/settings/rules/LocalAppearance.h"
#include "platform/ui/UIColor.h"

namespace norvale {

class MeetingActivityNotificationPreferences;
class UserDefaults;

// The device-local preferences (keys beginning "Quorel") as typed values with
// fixed defaults: the recording indicator and its options, the Mission
// Control cover, the appearance, the calendar menu, summary notifications and
// meeting-activity notifications. A stored Boolean counts only when it is a
// genuine JSON boolean; anything else reads as absent. Setters whose caller
// must know whether a change took read it back; a stored meeting-activity
// value of a newer format is never overwritten.
//
// Main thread; reads go through the store (served from memory). Does not own
// the store, which must outlive it.
class LocalSettingsPreferences {
 public:
  static constexpr std::string_view recordingIndicatorKey = "QuorelRecordingIndicator";
  static constexpr std::string_view recordingRepositionKey = "QuorelRecordingReposition";
  static constexpr std::string_view recordingPauseMediaKey = "QuorelRecordingPauseMedia";
  static constexpr std::string_view missionControlKey = "QuorelMissionControlCover";
  static constexpr std::string_view appearanceKey = "QuorelAppearance";
  static constexpr std::string_view calendarMenuDisplayKey = "QuorelCalendarMenuDisplay";
  static constexpr std::string_view calendarShowZeroParticipantsKey =
      "QuorelCalendarShowZeroParticipants";
  static constexpr std::string_view summaryNotificationsKey =
      "QuorelSummaryCompletionNotifications";
  static constexpr std::string_view meetingActivityKey = "QuorelMeetingActivityNotificationsV1";

  explicit LocalSettingsPreferences(UserDefaults& store);

  // The stored Boolean; otherwise true for the recording indicator key and
  // false for every other key.
  bool flag(std::string_view key) const;
  // True unless a false is stored.
  bool missionControl() const;
  // "LIGHT" and "DARK" as stored; anything else is SYSTEM.
  LocalAppearance theme() const;
  std::optional<bool> storedCalendarMenuDisplay() const;
  std::optional<bool> storedCalendarShowZeroParticipants() const;
  std::optional<bool> storedSummaryNotifications() const;

  // The settings state's meeting-activity section: "enabled", "disabledKinds",
  // "available", "message".
  nlohmann::json meetingActivityProjection(bool active, bool available) const;

  // Hands the appearance override of `theme` to `apply`: none for SYSTEM
  // (the desktop decides), light or dark otherwise.
  void applyAppearance(const std::function<void(std::optional<Appearance>)>& apply) const;

  // Stores the appearance, then applies it as `applyAppearance` does.
  void setTheme(LocalAppearance appearance,
                const std::function<void(std::optional<Appearance>)>& apply);
  void setRecording(const RecordingPreferences& preferences);
  void setMissionControl(bool enabled);
  // True only when the Boolean read back equals `enabled`.
  bool setCalendarMenuDisplay(bool enabled);
  bool setCalendarShowZeroParticipants(bool enabled);
  // True when stored and read back equal. A stored value of a newer format
  // is kept and refused; every failure sets `meetingActivityWriteFailed` and
  // its message.
  bool setMeetingActivity(const MeetingActivityNotificationPreferences& preferences);

  // The store's revision: every value above is unchanged while it is.
  std::uint64_t storeRevision() const;

  // Set by a refused or unverified meeting-activity write (with the settings
  // screen); observation stays stopped while true.
  bool meetingActivityWriteFailed = false;
  std::string meetingActivityMessage;

 private:
  std::optional<bool> storedBoolean(std::string_view key) const;

  UserDefaults& store_;
};

}  // namespace norvale
