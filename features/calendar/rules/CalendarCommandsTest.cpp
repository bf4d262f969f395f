/*
 * Checks that the calendar payload readers keep their string lists in the order received and
 * accept an empty list as valid input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/calendar/rules/CalendarCommands.h"

namespace norvale {
namespace {

using json = nlohmann::json;
using Texts = std::vector<std::string>;

// The calendar commands' reads hand over the lists in the page's order.
TEST(CalendarCommands, ListsAreReadInTheirOrder) {
  const char* first = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const char* second = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(SelectCalendarsPayload::read({{"ids", {second, first}}})->ids, (Texts{second, first}));
  EXPECT_EQ(SelectCalendarsPayload::read({{"ids", json::array()}})->ids, Texts{});

  // MEET sorts before TEAMS, so a reader that sorted the names would fail here.
  const std::optional<CalendarRemindersPayload> off =
      CalendarRemindersPayload::read({{"enabled", false}, {"disabledApps", {"TEAMS", "MEET"}}});
  // ASSERT_TRUE ends the test when nothing was read, before the dereferences below.
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->disabledApps, (Texts{"TEAMS", "MEET"}));
  const std::optional<CalendarRemindersPayload> on =
      CalendarRemindersPayload::read({{"enabled", true}, {"disabledApps", json::array()}});
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(on->disabledApps, Texts{});
}

}  // namespace
}  // namespace norvale
