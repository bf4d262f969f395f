/*
 * Replays lists of session changes on a fresh availability object and compares both answers,
 * showing how an unreported fact holds back reminders while a join stays possible.
 */
#include <gtest/gtest.h>

#include "features/calendar/rules/CalendarSessionAvailability.h"

namespace norvale {
namespace {

TEST(CalendarSessionAvailability, UnknownBlocksRemindersButNotJoins) {
  struct Case {
    std::vector<std::pair<const char*, bool>> changes;
    bool reminder;
    bool join;
  };
  // Changes apply in order and the last one per reason counts. In the second row `locked` is still
  // unset: an empty optional is not equal to false, so reminders stay blocked, and not equal to
  // true either, so a join is allowed.
  const std::vector<Case> cases = {
      {{}, false, true},
      {{{"session", false}}, false, true},
      {{{"session", false}, {"lock", false}}, true, true},
      {{{"session", false}, {"lock", false}, {"lock", true}}, false, false},
      {{{"session", false}, {"lock", false}, {"screen", true}}, false, false},
      {{{"session", false}, {"lock", false}, {"sleep", true}, {"sleep", false}}, true, true},
      {{{"session", true}, {"lock", false}}, false, false},
  };
  for (const Case& each : cases) {
    CalendarSessionAvailability availability;
    for (const auto& [reason, suspended] : each.changes)
      EXPECT_TRUE(availability.apply(reason, suspended));
    EXPECT_EQ(availability.reminderAllowed(), each.reminder) << each.changes.size();
    EXPECT_EQ(availability.explicitJoinAllowed(), each.join) << each.changes.size();
  }
  CalendarSessionAvailability untouched;
  EXPECT_FALSE(untouched.apply("idle", true));
  EXPECT_FALSE(untouched.sessionInactive.has_value());
  EXPECT_TRUE(untouched.explicitJoinAllowed());
}

}  // namespace
}  // namespace norvale
