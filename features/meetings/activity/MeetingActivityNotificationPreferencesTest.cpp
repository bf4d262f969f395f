/*
 * Checks how the notification preferences read their two JSON forms, how bundle identifiers map to
 * kinds, and when the activity settings count as active. The settings payload and the stored form
 * are each driven by a table of cases, and the stored form is also written and read back. The
 * bundle test runs Linux binary names through MeetingApplications first, so it fails when the two
 * tables stop agreeing on a spelling.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/meetings/activity/ActivitySettings.h"
#include "features/meetings/activity/MeetingActivityNotificationPreferences.h"
#include "platform/audio/MeetingApplications.h"

namespace norvale {
namespace {

TEST(MeetingActivityNotificationPreferences, ReadsTheSettingsPayload) {
  struct Case {
    const char* payload;
    bool accepted;
  };
  // The refused rows leave the accepted shape in one point at a time: the number 1 for a boolean,
  // a repeated kind, lower case, an unlisted name, a string for the array, a number inside it, a
  // missing key and an extra key. The second row lists BROWSER first and is accepted, so the
  // payload's order is free.
  const Case cases[] = {
      {R"({"enabled":true,"disabledKinds":[]})", true},
      {R"({"enabled":false,"disabledKinds":["BROWSER","ZOOM","TEAMS"]})", true},
      {R"({"enabled":1,"disabledKinds":[]})", false},
      {R"({"enabled":true,"disabledKinds":["ZOOM","ZOOM"]})", false},
      {R"({"enabled":true,"disabledKinds":["zoom"]})", false},
      {R"({"enabled":true,"disabledKinds":["SLACK"]})", false},
      {R"({"enabled":true,"disabledKinds":"ZOOM"})", false},
      {R"({"enabled":true,"disabledKinds":[1]})", false},
      {R"({"enabled":true})", false},
      {R"({"enabled":true,"disabledKinds":[],"extra":0})", false},
  };
  for (const Case& c : cases) {
    // The payload text is streamed so that a failing row names itself. Every row has to be
    // well-formed JSON, because parse runs before the preferences see the value.
    EXPECT_EQ(MeetingActivityNotificationPreferences::payload(nlohmann::json::parse(c.payload))
                  .has_value(),
              c.accepted)
        << c.payload;
  }
}

TEST(MeetingActivityNotificationPreferences, ListsDisabledKindsInCanonicalOrder) {
  auto preferences = MeetingActivityNotificationPreferences::payload(
      nlohmann::json::parse(R"({"enabled":true,"disabledKinds":["BROWSER","ZOOM"]})"));
  // Stops the test here on an empty result, since the next lines dereference it.
  ASSERT_TRUE(preferences);
  EXPECT_TRUE(preferences->enabled());
  // BROWSER came first in the payload, yet ZOOM comes first here: the list follows the order of
  // the enumeration, not of the input.
  EXPECT_EQ(preferences->orderedKinds(), (std::vector<std::string_view>{"ZOOM", "BROWSER"}));
}

TEST(MeetingActivitySourceKind, RecognisesBundlesExactly) {
  EXPECT_EQ(meetingActivitySource("us.zoom.xos"), MeetingActivitySourceKind::zoom);
  EXPECT_EQ(meetingActivitySource("com.microsoft.teams2"), MeetingActivitySourceKind::teams);
  EXPECT_EQ(meetingActivitySource("org.mozilla.firefox"), MeetingActivitySourceKind::browser);
  // Every browser the Linux binary table maps to an identifier is a browser kind.
  for (const char* binary : {"chromium", "brave", "vivaldi-bin", "google-chrome", "msedge"}) {
    auto identifier = MeetingApplications::identifierForBinary(binary);
    ASSERT_TRUE(identifier) << binary;
    EXPECT_EQ(meetingActivitySource(*identifier), MeetingActivitySourceKind::browser) << binary;
  }
  // A shortened identifier, one without its final digit and one in capitals must all miss; neither
  // a prefix nor a case-folded match counts.
  EXPECT_FALSE(meetingActivitySource("us.zoom"));
  EXPECT_FALSE(meetingActivitySource("com.microsoft.teams"));
  EXPECT_FALSE(meetingActivitySource("COM.APPLE.SAFARI"));
  EXPECT_EQ(label(MeetingActivitySourceKind::browser), "ブラウザー");
}

}  // namespace
}  // namespace norvale

namespace norvale {
namespace {

TEST(MeetingActivityNotificationPreferences, DecodesTheStoredFormStrictly) {
  using Kind = MeetingActivityNotificationPreferences::Stored::Kind;
  using nlohmann::json;
  // Takes loose JSON for each field, so a row can put a wrong type into one field and leave the
  // others well formed.
  const auto stored = [](json version, json enabled, json kinds) {
    return json{{"schema_version", version}, {"enabled", enabled}, {"disabled_kinds", kinds}};
  };
  struct Case {
    std::optional<json> value;
    Kind kind;
  };
  // The version is judged first: version 2 is future even with a string and a number in the other
  // fields, or with no other field. 1.0 passes as version 1, while 0, 1.5, true and "1" are
  // invalid. Unlike the payload, the stored kinds must already stand in canonical order, so
  // BROWSER before ZOOM is invalid.
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, Kind::missing},
           {json::object(), Kind::invalid},
           {json("x"), Kind::invalid},
           {stored(1, true, json::array()), Kind::valid},
           {stored(1.0, false, {"ZOOM", "BROWSER"}), Kind::valid},
           {stored(1, false, {"BROWSER", "ZOOM"}), Kind::invalid},
           {stored(2, "whatever", 7), Kind::future},
           {json{{"schema_version", 2}}, Kind::future},
           {stored(true, true, json::array()), Kind::invalid},
           {stored(0, true, json::array()), Kind::invalid},
           {stored(1.5, true, json::array()), Kind::invalid},
           {stored("1", true, json::array()), Kind::invalid},
           {stored(1, 1, json::array()), Kind::invalid},
           {stored(1, true, {"ZOOM", "ZOOM"}), Kind::invalid},
           {json{{"schema_version", 1}, {"enabled", true}}, Kind::invalid},
       }) {
    const auto decoded = MeetingActivityNotificationPreferences::decode(c.value);
    EXPECT_EQ(decoded.kind, c.kind) << (c.value ? c.value->dump() : "none");
    EXPECT_EQ(decoded.preferences.has_value(), c.kind == Kind::valid);
  }
  // The kinds are handed over browser first; storage has to write them in canonical order, or
  // decode would refuse them.
  const MeetingActivityNotificationPreferences preferences(
      false, {MeetingActivitySourceKind::browser, MeetingActivitySourceKind::teams});
  const auto roundTrip = MeetingActivityNotificationPreferences::decode(preferences.storage());
  ASSERT_EQ(roundTrip.kind, Kind::valid);
  EXPECT_EQ(*roundTrip.preferences, preferences);
}

TEST(ActivitySettings, ActiveOnlyForAUsableSessionWithUUIDIdentities) {
  const std::string user = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string workspace = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  EXPECT_TRUE(activitySettingsActive(SessionState::active, user, workspace));
  EXPECT_TRUE(activitySettingsActive(SessionState::refreshing, user, workspace));
  // A failed storage state or no state at all refuses even with good identities, and an empty or
  // non-UUID identity refuses even with an active session.
  EXPECT_FALSE(activitySettingsActive(SessionState::storageFailure, user, workspace));
  EXPECT_FALSE(activitySettingsActive(std::nullopt, user, workspace));
  EXPECT_FALSE(activitySettingsActive(SessionState::active, "", workspace));
  EXPECT_FALSE(activitySettingsActive(SessionState::active, user, "workspace"));
}

}  // namespace
}  // namespace norvale
