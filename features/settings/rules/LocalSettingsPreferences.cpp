/*
 * Reads and writes the local settings kept in a UserDefaults store, giving each one a fallback
 * when its value is absent or of the wrong type. Nothing is cached here: getters ask the store
 * every time, and several setters read back what they wrote. Meeting activity is the special case,
 * where the outcome of the last write is also remembered as a message and shown by the next
 * projection.
 */
#include "features/settings/rules/LocalSettingsPreferences.h"

#include <nlohmann/json.hpp>

#include "features/meetings/activity/MeetingActivityNotificationPreferences.h"
#include "platform/preferences/UserDefaults.h"

namespace norvale {

namespace {

constexpr std::string_view kSettingsInvalid =
    "通知設定の読み取り時に、形式が正しいことを確認できませんでした。活動の観測を停止しています。"
    "通知とアプリ別の設定を確認して、もう一度設定してください。（MEETING_ACTIVITY_SETTINGS_"
    "INVALID）";
constexpr std::string_view kSettingsFuture =
    "通知設定の形式を確認したところ、この版では読み取れない新しい形式でした。設定を保持し、"
    "活動の観測を停止しています。対応する新しい Zunka で確認してください。（MEETING_ACTIVITY_"
    "SETTINGS_FORMAT_UNSUPPORTED）";
constexpr std::string_view kSaveFailed =
    "通知設定の保存後に、保存した値との一致を確認できませんでした。現在確認できる設定を表示し、"
    "活動の観測を停止しています。もう一度設定してください。（MEETING_ACTIVITY_SETTINGS_SAVE_"
    "FAILED）";

}  // namespace

LocalSettingsPreferences::LocalSettingsPreferences(UserDefaults& store) : store_(store) {}

std::uint64_t LocalSettingsPreferences::storeRevision() const {
  return store_.revision();
}

// An absent key and a value of another type look the same to callers: the number 1 or the text
// "true" gives nullopt, not true.
std::optional<bool> LocalSettingsPreferences::storedBoolean(std::string_view key) const {
  const std::optional<nlohmann::json> value = store_.value(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Without a usable stored value, only the recording indicator defaults to on; any other key reads
// false.
bool LocalSettingsPreferences::flag(std::string_view key) const {
  return storedBoolean(key).value_or(key == recordingIndicatorKey);
}

bool LocalSettingsPreferences::missionControl() const {
  return storedBoolean(missionControlKey).value_or(true);
}

// An absent value, one that is not a string and an unknown name all end as the system appearance.
LocalAppearance LocalSettingsPreferences::theme() const {
  const std::optional<nlohmann::json> value = store_.value(appearanceKey);
  if (!value || !value->is_string()) return LocalAppearance::system;
  return localAppearance(value->get_ref<const std::string&>()).value_or(LocalAppearance::system);
}

std::optional<bool> LocalSettingsPreferences::storedCalendarMenuDisplay() const {
  return storedBoolean(calendarMenuDisplayKey);
}

std::optional<bool> LocalSettingsPreferences::storedCalendarShowZeroParticipants() const {
  return storedBoolean(calendarShowZeroParticipantsKey);
}

std::optional<bool> LocalSettingsPreferences::storedSummaryNotifications() const {
  return storedBoolean(summaryNotificationsKey);
}

nlohmann::json LocalSettingsPreferences::meetingActivityProjection(bool active,
                                                                   bool available) const {
  // An inactive section gets a fixed, switched-off answer and the store is not read, so no stored
  // choice or old error message shows through.
  if (!active) {
    return {{"enabled", false},
            {"disabledKinds", nlohmann::json::array()},
            {"available", false},
            {"message", ""}};
  }
  using Kind = StoredMeetingActivityPreferences::Kind;
  const StoredMeetingActivityPreferences stored =
      MeetingActivityNotificationPreferences::decode(store_.value(meetingActivityKey));
  // Never having stored a choice means enabled with no kind disabled. A stored value that is
  // invalid or from a future format leaves this false.
  bool enabled = stored.kind == Kind::missing;
  nlohmann::json kinds = nlohmann::json::array();
  if (stored.kind == Kind::valid) {
    enabled = stored.preferences->enabled();
    for (std::string_view kind : stored.preferences->orderedKinds()) kinds.push_back(kind);
  }
  // Starts from the message of the last write; a problem found in the stored value now takes
  // precedence over it.
  std::string message = meetingActivityMessage;
  if (stored.kind == Kind::invalid) message = kSettingsInvalid;
  if (stored.kind == Kind::future) message = kSettingsFuture;
  return {{"enabled", enabled},
          {"disabledKinds", std::move(kinds)},
          {"available", available},
          {"message", std::move(message)}};
}

void LocalSettingsPreferences::applyAppearance(
    const std::function<void(std::optional<Appearance>)>& apply) const {
  switch (theme()) {
    case LocalAppearance::system:
      apply(std::nullopt);
      break;
    case LocalAppearance::light:
      apply(Appearance::light);
      break;
    case LocalAppearance::dark:
      apply(Appearance::dark);
      break;
  }
}

void LocalSettingsPreferences::setTheme(
    LocalAppearance appearance, const std::function<void(std::optional<Appearance>)>& apply) {
  store_.setValue(appearanceKey, std::string(rawValue(appearance)));
  // Applies what the store now holds and not the argument, so the screen follows the stored
  // setting even if the write did not take effect.
  applyAppearance(apply);
}

void LocalSettingsPreferences::setRecording(const RecordingPreferences& preferences) {
  store_.setValue(recordingIndicatorKey, preferences.indicator);
  store_.setValue(recordingRepositionKey, preferences.reposition);
  store_.setValue(recordingPauseMediaKey, preferences.pauseMedia);
}

void LocalSettingsPreferences::setMissionControl(bool enabled) {
  store_.setValue(missionControlKey, enabled);
}

bool LocalSettingsPreferences::setCalendarMenuDisplay(bool enabled) {
  store_.setValue(calendarMenuDisplayKey, enabled);
  // An absent value equals neither true nor false, so switching off reports success only when a
  // stored false is read back.
  return storedCalendarMenuDisplay() == enabled;
}

bool LocalSettingsPreferences::setCalendarShowZeroParticipants(bool enabled) {
  store_.setValue(calendarShowZeroParticipantsKey, enabled);
  return storedCalendarShowZeroParticipants() == enabled;
}

bool LocalSettingsPreferences::setMeetingActivity(
    const MeetingActivityNotificationPreferences& preferences) {
  using Kind = StoredMeetingActivityPreferences::Kind;
  // A value in a newer format must survive, so this check comes before the write and leaves the
  // store untouched.
  if (MeetingActivityNotificationPreferences::decode(store_.value(meetingActivityKey)).kind ==
      Kind::future) {
    meetingActivityWriteFailed = true;
    meetingActivityMessage = kSettingsFuture;
    return false;
  }
  store_.setValue(meetingActivityKey, preferences.storage());
  const StoredMeetingActivityPreferences stored =
      MeetingActivityNotificationPreferences::decode(store_.value(meetingActivityKey));
  // The kind is tested first because the preferences are dereferenced next. Success needs the
  // value read back to equal the one given and clears any earlier failure.
  if (stored.kind == Kind::valid && *stored.preferences == preferences) {
    meetingActivityWriteFailed = false;
    meetingActivityMessage.clear();
    return true;
  }
  // Nothing is rolled back: the next projection shows whatever the store holds, together with this
  // message if that value can be read.
  meetingActivityWriteFailed = true;
  meetingActivityMessage = kSaveFailed;
  return false;
}

}  // namespace norvale
