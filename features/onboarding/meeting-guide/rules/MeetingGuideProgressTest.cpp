/*
 * Runs the completion mark through MemoryUserDefaults: absent at first, then set, then looked up
 * under other scopes. A scope here is an origin and an identifier joined by a bar, and a change in
 * either half has to leave the mark unset.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/onboarding/meeting-guide/rules/MeetingGuideProgress.h"
#include "platform/preferences/MemoryUserDefaults.h"

namespace norvale {
namespace {

TEST(MeetingGuideProgress, TheMarkBelongsToTheWholeDeviceScope) {
  MemoryUserDefaults defaults;
  const std::string scope = "https://api.example.jp|0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(MeetingGuideProgress::key(scope), "Zunka.MeetingGuide.Completed|" + scope);
  EXPECT_FALSE(MeetingGuideProgress::completed(defaults, scope));

  ASSERT_TRUE(MeetingGuideProgress::markCompleted(defaults, scope));
  EXPECT_TRUE(MeetingGuideProgress::completed(defaults, scope));
  EXPECT_EQ(defaults.value(MeetingGuideProgress::key(scope)), nlohmann::json(true));
  EXPECT_FALSE(MeetingGuideProgress::completed(
      defaults, "https://other.example.jp|0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(MeetingGuideProgress::completed(
      defaults, "https://api.example.jp|1b4e28ba-2fa1-41d2-883f-0016d3cca427"));

  // Only a stored true counts.
  const std::string other = "https://api.example.jp|1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  // Each value replaces the one before under the same key. The number and the string check that
  // nothing is converted to a boolean on reading.
  for (const nlohmann::json& stored :
       {nlohmann::json(false), nlohmann::json(1), nlohmann::json("true")}) {
    defaults.setValue(MeetingGuideProgress::key(other), stored);
    EXPECT_FALSE(MeetingGuideProgress::completed(defaults, other)) << stored.dump();
  }
}

}  // namespace
}  // namespace norvale
