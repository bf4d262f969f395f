#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/home/rules/CurrentTimeZone.h"
#include "features/home/rules/SearchCoordinator.h"

namespace norvale {
namespace {

using nlohmann::json;

TEST(SearchStateDefaults, EmptySearchStateIsIdleInTheCurrentZone) {
  const json empty = SearchCoordinator::empty();
  EXPECT_EQ(empty.size(), 15u);
  EXPECT_EQ(empty["status"], "IDLE");
  EXPECT_EQ(empty["message"], "検索する言葉を入力してください。");
  EXPECT_EQ(empty["dateFilter"]["timeZoneID"], currentTimeZoneID());
  EXPECT_EQ(empty["scopePicker"]["open"], false);
  EXPECT_EQ(empty["scopePicker"].size(), 9u);
  EXPECT_EQ(empty["page"], 1);
}

// The zone is kept between refreshes; a refresh must pick up a host zone
// that changed meanwhile (here through TZ, which the detection reads first).
TEST(SearchStateDefaults, ARefreshSeesTheHostZoneChange) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const char* zone : {"Europe/Paris", "America/New_York"}) {
    ::setenv("TZ", zone, 1);
    const std::string before = currentTimeZoneID();
    refreshCurrentTimeZone();
    EXPECT_EQ(currentTimeZoneID(), zone) << "was " << before;
  }
  if (previous)
    ::setenv("TZ", previous->c_str(), 1);
  else
    ::unsetenv("TZ");
  refreshCurrentTimeZone();
}

}  // namespace
}  // namespace norvale
