/*
 * Pins down which settings payloads are accepted, the order in which disabled kinds are listed,
 * and how bundle identifiers map to source kinds. The payload cases run through one table and
 * compare only acceptance; the second test looks at the values that were read.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/meetingactivity/MeetingActivityNotificationPreferences.h"

namespace norvale {
namespace {

TEST(MeetingActivityNotificationPreferences, ReadsTheSettingsPayload) {
  struct Case {
    const char* payload;
    bool accepted;
  };
  // Two rows pass, an empty list and a full one of three kinds. The others break one rule apiece:
  // a number as the flag, a repeated kind, a lower-case name, an unknown name, a string in place
  // of the array, a number inside it, a missing key and an extra key.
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
    EXPECT_EQ(MeetingActivityNotificationPreferences::payload(nlohmann::json::parse(c.payload))
                  .has_value(),
              c.accepted)
        << c.payload;
  }
}

TEST(MeetingActivityNotificationPreferences, ListsDisabledKindsInCanonicalOrder) {
  auto preferences = MeetingActivityNotificationPreferences::payload(
      nlohmann::json::parse(R"({"enabled":true,"disabledKinds":["BROWSER","ZOOM"]})"));
  // Stops the test here on a refused payload, because the lines below dereference the optional.
  ASSERT_TRUE(preferences);
  EXPECT_TRUE(preferences->enabled());
  EXPECT_EQ(preferences->orderedKinds(), (std::vector<std::string_view>{"ZOOM", "BROWSER"}));
}

TEST(MeetingActivitySourceKind, RecognisesBundlesExactly) {
  EXPECT_EQ(meetingActivitySource("us.zoom.xos"), MeetingActivitySourceKind::zoom);
  EXPECT_EQ(meetingActivitySource("com.microsoft.teams2"), MeetingActivitySourceKind::teams);
  EXPECT_EQ(meetingActivitySource("org.mozilla.firefox"), MeetingActivitySourceKind::browser);
  // Near misses must not match: "us.zoom" is only the start of an accepted identifier, and
  // "com.microsoft.teams" lacks the final 2. An upper-case identifier is refused as well.
  EXPECT_FALSE(meetingActivitySource("us.zoom"));
  EXPECT_FALSE(meetingActivitySource("com.microsoft.teams"));
  EXPECT_FALSE(meetingActivitySource("COM.APPLE.SAFARI"));
  EXPECT_EQ(label(MeetingActivitySourceKind::browser), "ブラウザー");
}

}  // namespace
}  // namespace norvale
