/*
 * Checks the device-local preferences against an in-memory store: raw JSON is put under a key and
 * read through the typed getters, then values are written through the setters and looked up in the
 * store. Write verification is tested through a store that alters values on their way in, so that
 * what is read back differs from what was given. The meeting-activity tests compare whole
 * messages, so a change of wording or of the code at a message's end has to be made here too. The
 * last test uses no store and pins the empty sections of several settings coordinators.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/meetings/activity/MeetingActivityNotificationPreferences.h"
#include "features/recording/panel/settings/SettingsMicrophoneInputCoordinator.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/settings/rules/LaunchAtLoginCoordinator.h"
#include "features/settings/rules/LocalDiagnosticsCoordinator.h"
#include "features/settings/rules/LocalSettingsPreferences.h"
#include "features/settings/rules/SettingsAudioPermissionsCoordinator.h"
#include "features/settings/rules/SettingsProfileCoordinator.h"
#include "features/settings/rules/SettingsSummaryCoordinator.h"
#include "platform/preferences/MemoryUserDefaults.h"

namespace norvale {
namespace {

using nlohmann::json;
using P = LocalSettingsPreferences;

TEST(LocalSettingsPreferences, DefaultsWithNothingStored) {
  MemoryUserDefaults store;
  const P preferences(store);
  EXPECT_TRUE(preferences.flag(P::recordingIndicatorKey));
  EXPECT_FALSE(preferences.flag(P::recordingRepositionKey));
  EXPECT_FALSE(preferences.flag(P::recordingPauseMediaKey));
  EXPECT_TRUE(preferences.missionControl());
  EXPECT_EQ(preferences.theme(), LocalAppearance::system);
  // None rather than false lets a caller tell a switch that was never set from one stored as off.
  EXPECT_EQ(preferences.storedCalendarMenuDisplay(), std::nullopt);
  EXPECT_EQ(preferences.storedCalendarShowZeroParticipants(), std::nullopt);
  EXPECT_EQ(preferences.storedSummaryNotifications(), std::nullopt);
  // With nothing stored under the key, meeting activity counts as enabled with no kind disabled.
  EXPECT_EQ(preferences.meetingActivityProjection(true, true),
            (json{{"enabled", true},
                  {"disabledKinds", json::array()},
                  {"available", true},
                  {"message", ""}}));
}

// Each row stores one value under one key and then reads three settings, so it also shows that a
// value under one key leaves the other two at their defaults.
TEST(LocalSettingsPreferences, OnlyGenuineBooleansAndKnownThemesCount) {
  struct Case {
    std::string_view key;
    json stored;
    bool missionControl;
    LocalAppearance theme;
    std::optional<bool> menuDisplay;
  };
  // The number 0 would turn the cover off if numbers were converted, yet the default true is
  // expected. Theme names match by exact case, so "light" falls back to system, and the text
  // "true" is as good as absent for a Boolean.
  for (const Case& c : std::initializer_list<Case>{
           {P::missionControlKey, 0, true, LocalAppearance::system, std::nullopt},
           {P::missionControlKey, 1, true, LocalAppearance::system, std::nullopt},
           {P::missionControlKey, false, false, LocalAppearance::system, std::nullopt},
           {P::appearanceKey, "light", true, LocalAppearance::system, std::nullopt},
           {P::appearanceKey, "DARK", true, LocalAppearance::dark, std::nullopt},
           {P::appearanceKey, true, true, LocalAppearance::system, std::nullopt},
           {P::calendarMenuDisplayKey, "true", true, LocalAppearance::system, std::nullopt},
           {P::calendarMenuDisplayKey, false, true, LocalAppearance::system, false},
       }) {
    // A new store for each row keeps an earlier row's value from reaching the next.
    MemoryUserDefaults store;
    ASSERT_TRUE(store.setValue(c.key, c.stored));
    const P preferences(store);
    EXPECT_EQ(preferences.missionControl(), c.missionControl) << c.key << c.stored.dump();
    EXPECT_EQ(preferences.theme(), c.theme) << c.key << c.stored.dump();
    EXPECT_EQ(preferences.storedCalendarMenuDisplay(), c.menuDisplay) << c.key << c.stored.dump();
  }
  MemoryUserDefaults store;
  // The indicator's default is true, so a 0 read as absent gives true, while a 0 read as a Boolean
  // would give false.
  ASSERT_TRUE(store.setValue(P::recordingIndicatorKey, 0));
  EXPECT_TRUE(P(store).flag(P::recordingIndicatorKey));
}

TEST(LocalSettingsPreferences, MeetingActivityProjectionFollowsTheStoredForm) {
  MemoryUserDefaults store;
  P preferences(store);
  // Nothing is stored, which alone would read as enabled; passing false for active turns off both
  // "enabled" and "available", although available is passed as true.
  EXPECT_EQ(preferences.meetingActivityProjection(false, true),
            (json{{"enabled", false},
                  {"disabledKinds", json::array()},
                  {"available", false},
                  {"message", ""}}));

  // The disabled kinds come out in the order in which they are stored, because JSON arrays compare
  // element by element.
  ASSERT_TRUE(store.setValue(
      P::meetingActivityKey,
      {{"schema_version", 1}, {"enabled", false}, {"disabled_kinds", {"ZOOM", "BROWSER"}}}));
  // The message is a plain public field, and the projection passes it on when the stored value is
  // readable.
  preferences.meetingActivityMessage = "kept";
  EXPECT_EQ(preferences.meetingActivityProjection(true, true),
            (json{{"enabled", false},
                  {"disabledKinds", {"ZOOM", "BROWSER"}},
                  {"available", true},
                  {"message", "kept"}}));

  // The field still holds "kept" here, so this also shows that the unsupported-format message
  // takes precedence over it.
  ASSERT_TRUE(store.setValue(P::meetingActivityKey, {{"schema_version", 2}}));
  json projection = preferences.meetingActivityProjection(true, true);
  EXPECT_EQ(projection["enabled"], false);
  EXPECT_EQ(projection["message"],
            "通知設定の形式を確認したところ、この版では読み取れない新しい形式でした。設定を保持し、"
            "活動の観測を停止しています。対応する新しい Zunka で確認してください。"
            "（MEETING_ACTIVITY_SETTINGS_FORMAT_UNSUPPORTED）");

  // The stored value says enabled but lacks "disabled_kinds", so the whole value counts as invalid
  // and the projection shows it as off.
  ASSERT_TRUE(store.setValue(P::meetingActivityKey, {{"schema_version", 1}, {"enabled", true}}));
  projection = preferences.meetingActivityProjection(true, true);
  EXPECT_EQ(projection["enabled"], false);
  EXPECT_EQ(projection["message"],
            "通知設定の読み取り時に、形式が正しいことを確認できませんでした。活動の観測を停止して"
            "います。通知とアプリ別の設定を確認して、もう一度設定してください。"
            "（MEETING_ACTIVITY_SETTINGS_INVALID）");
}

TEST(LocalSettingsPreferences, AppearanceOverrideFollowsTheTheme) {
  MemoryUserDefaults store;
  const P preferences(store);
  std::vector<std::optional<Appearance>> applied;
  const auto apply = [&](std::optional<Appearance> a) { applied.push_back(a); };
  // The callback runs even with nothing stored and receives none, which is why three calls leave
  // three entries in the list.
  preferences.applyAppearance(apply);
  ASSERT_TRUE(store.setValue(P::appearanceKey, "DARK"));
  preferences.applyAppearance(apply);
  ASSERT_TRUE(store.setValue(P::appearanceKey, "LIGHT"));
  preferences.applyAppearance(apply);
  EXPECT_EQ(applied, (std::vector<std::optional<Appearance>>{std::nullopt, Appearance::dark,
                                                             Appearance::light}));
  EXPECT_EQ(localAppearance("Dark"), std::nullopt);
  EXPECT_EQ(rawValue(LocalAppearance::dark), "DARK");
}

// A store that keeps what it is given in a form of its own, as a store that
// lost a write or changed a value under us would.
class RewritingUserDefaults final : public UserDefaults {
 public:
  // Reads go straight to the inner store, so a reader sees the altered value and not the one
  // handed to setValue.
  std::optional<json> value(std::string_view key) const override { return inner.value(key); }
  bool setValue(std::string_view key, const json& value) override {
    // With no rewrite function set, values pass through unchanged, so one store can serve both the
    // successful and the failing part of a test.
    return inner.setValue(key, rewrite ? rewrite(value) : value);
  }
  bool removeValue(std::string_view key) override { return inner.removeValue(key); }
  std::uint64_t revision() const override { return inner.revision(); }

  // Public so that a test can plant a value without passing through the rewrite, or make writes
  // fail.
  MemoryUserDefaults inner;
  std::function<json(const json&)> rewrite;
};

TEST(LocalSettingsPreferences, SettersStoreWhatTheReadersRead) {
  MemoryUserDefaults store;
  P preferences(store);
  std::vector<std::optional<Appearance>> applied;
  preferences.setTheme(LocalAppearance::dark,
                       [&](std::optional<Appearance> a) { applied.push_back(a); });
  EXPECT_EQ(store.value(P::appearanceKey), json("DARK"));
  // Going back to system stores the text "SYSTEM" instead of removing the key, and the override
  // handed over is none.
  preferences.setTheme(LocalAppearance::system,
                       [&](std::optional<Appearance> a) { applied.push_back(a); });
  EXPECT_EQ(store.value(P::appearanceKey), json("SYSTEM"));
  EXPECT_EQ(applied, (std::vector<std::optional<Appearance>>{Appearance::dark, std::nullopt}));

  // Each switch is set to the opposite of its default, so one that the setter failed to store
  // would show its default and fail below.
  preferences.setRecording({false, true, true});
  EXPECT_FALSE(preferences.flag(P::recordingIndicatorKey));
  EXPECT_TRUE(preferences.flag(P::recordingRepositionKey));
  EXPECT_TRUE(preferences.flag(P::recordingPauseMediaKey));
  EXPECT_EQ(store.value(P::recordingIndicatorKey), json(false)) << "a genuine boolean";
  preferences.setMissionControl(false);
  EXPECT_FALSE(preferences.missionControl());

  // False is also what an unset switch amounts to for many readers, so the next line checks that
  // it is really stored and not absent.
  EXPECT_TRUE(preferences.setCalendarMenuDisplay(false));
  EXPECT_EQ(preferences.storedCalendarMenuDisplay(), false);
  EXPECT_TRUE(preferences.setCalendarShowZeroParticipants(true));
  EXPECT_EQ(preferences.storedCalendarShowZeroParticipants(), true);
}

TEST(LocalSettingsPreferences, CalendarSettersReportAWriteThatDidNotTake) {
  RewritingUserDefaults dropping;
  // With writes failing, the read back gives none, which differs from the requested false as well
  // as from true.
  dropping.inner.failWrites = true;
  P lost(dropping);
  EXPECT_FALSE(lost.setCalendarMenuDisplay(false)) << "nothing read back";
  EXPECT_FALSE(lost.setCalendarShowZeroParticipants(true));

  RewritingUserDefaults numbers;
  // Stores true as 1 and false as 0. The read back then finds a number, treats it as absent, and
  // the setter reports failure for either value.
  numbers.rewrite = [](const json& value) {
    return value.is_boolean() ? json(value.get<bool>() ? 1 : 0) : value;
  };
  P changed(numbers);
  EXPECT_FALSE(changed.setCalendarMenuDisplay(true)) << "1 is not a Boolean";
  EXPECT_FALSE(changed.setCalendarShowZeroParticipants(false));
}

TEST(LocalSettingsPreferences, MeetingActivityWritesAreVerifiedAndNeverOverwriteANewerForm) {
  // Turned off and with one kind disabled, so it differs from the defaults and from both earlier
  // values used in the loop below.
  const MeetingActivityNotificationPreferences wanted(false, {MeetingActivitySourceKind::zoom});
  const std::string future =
      "通知設定の形式を確認したところ、この版では読み取れない新しい形式でした。設定を保持し、"
      "活動の観測を停止しています。対応する新しい Zunka で確認してください。"
      "（MEETING_ACTIVITY_SETTINGS_FORMAT_UNSUPPORTED）";
  const std::string unverified =
      "通知設定の保存後に、保存した値との一致を確認できませんでした。現在確認できる設定を表示し、"
      "活動の観測を停止しています。もう一度設定してください。"
      "（MEETING_ACTIVITY_SETTINGS_SAVE_FAILED）";

  RewritingUserDefaults store;
  P preferences(store);
  // Planted through the inner store, and with a key that version 1 lacks, so that the comparison
  // after the refused write shows the value survived whole.
  const json newer = {{"schema_version", 2}, {"anything", true}};
  ASSERT_TRUE(store.inner.setValue(P::meetingActivityKey, newer));
  EXPECT_FALSE(preferences.setMeetingActivity(wanted));
  EXPECT_EQ(store.value(P::meetingActivityKey), newer) << "kept untouched";
  EXPECT_TRUE(preferences.meetingActivityWriteFailed);
  EXPECT_EQ(preferences.meetingActivityMessage, future);

  // An unreadable value and a valid version 1 value are both replaced; being kept is reserved for
  // a newer version.
  for (const json& earlier :
       {json("broken"),
        json{{"schema_version", 1}, {"enabled", true}, {"disabled_kinds", json::array()}}}) {
    SCOPED_TRACE(earlier.dump());
    ASSERT_TRUE(store.inner.setValue(P::meetingActivityKey, earlier));
    // Failure state left over from before must be cleared by a verified write, so it is set by
    // hand first.
    preferences.meetingActivityWriteFailed = true;
    preferences.meetingActivityMessage = "old";
    EXPECT_TRUE(preferences.setMeetingActivity(wanted));
    EXPECT_EQ(store.value(P::meetingActivityKey), wanted.storage());
    EXPECT_FALSE(preferences.meetingActivityWriteFailed);
    EXPECT_EQ(preferences.meetingActivityMessage, "");
  }

  // Set only after the writes that should succeed. The wanted value has enabled false, so forcing
  // true makes the read back unequal while the stored form stays readable.
  store.rewrite = [](const json& value) {
    json kept = value;
    kept["enabled"] = true;  // a store that did not keep what it was given
    return kept;
  };
  EXPECT_FALSE(preferences.setMeetingActivity(wanted));
  EXPECT_TRUE(preferences.meetingActivityWriteFailed);
  EXPECT_EQ(preferences.meetingActivityMessage, unverified);
  // The stored form is valid version 1, so its own state is shown, and the message is the one left
  // by the failed write.
  const json projection = preferences.meetingActivityProjection(true, true);
  EXPECT_EQ(projection["enabled"], true) << "what is stored shows, with the failure";
  EXPECT_EQ(projection["message"], unverified);
}

// The counts cover top-level keys only. Adding or dropping a key in a section's empty state has to
// be matched by the number here.
TEST(SettingsSections, EmptyStatesHaveTheirFullKeySets) {
  struct Case {
    const char* name;
    json empty;
    std::size_t keys;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"microphone", SettingsMicrophoneInputCoordinator::empty(), 7},
           {"preferences", SettingsPreferencesCoordinator::empty(), 10},
           {"audio permissions", SettingsAudioPermissionsCoordinator::empty(), 3},
           {"profile", SettingsProfileCoordinator::empty(), 10},
           {"summary", SettingsSummaryCoordinator::empty(), 5},
           {"diagnostics", LocalDiagnosticsCoordinator::empty(), 3},
           {"launch at login", LaunchAtLoginCoordinator::empty(), 5},
       }) {
    EXPECT_EQ(c.empty.size(), c.keys) << c.name;
  }
  EXPECT_EQ(SettingsMicrophoneInputCoordinator::empty()["selectedToken"], nullptr);
  EXPECT_EQ(SettingsPreferencesCoordinator::empty()["asrLanguage"], "multi");
  EXPECT_EQ(SettingsAudioPermissionsCoordinator::empty()["systemAudio"], "CHECK_ON_START");
  EXPECT_EQ(LocalDiagnosticsCoordinator::empty()["phase"], "EMPTY");
  EXPECT_EQ(LaunchAtLoginCoordinator::empty()["status"], "UNAVAILABLE");
}

}  // namespace
}  // namespace norvale
