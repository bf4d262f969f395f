/*
 * Checks the small value types behind the home search: raw values of the enums, the JSON of scopes
 * and date filters, the empty search state and the refresh of the current time zone. The zone test
 * changes the TZ variable of the whole process and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/home/rules/CurrentTimeZone.h"
#include "features/home/rules/SearchCoordinator.h"
#include "features/home/rules/SearchDateFilter.h"
#include "features/home/rules/SearchDatePreset.h"
#include "features/home/rules/SearchFolderScope.h"
#include "features/home/rules/SearchSourceKind.h"

namespace norvale {
namespace {

using nlohmann::json;

TEST(SearchValues, RawValuesMatchExactlyAndRoundTrip) {
  for (SearchSourceKind kind :
       {SearchSourceKind::all, SearchSourceKind::title, SearchSourceKind::raw,
        SearchSourceKind::enhanced, SearchSourceKind::transcript}) {
    // Goes to text and back, so a value missing from either direction, or two sharing one text,
    // fails.
    EXPECT_EQ(searchSourceKindFromRawValue(rawValue(kind)), kind);
  }
  for (SearchDatePreset preset : {SearchDatePreset::today, SearchDatePreset::last7Days,
                                  SearchDatePreset::last30Days, SearchDatePreset::thisMonth}) {
    EXPECT_EQ(searchDatePresetFromRawValue(rawValue(preset)), preset);
  }
  EXPECT_EQ(rawValue(SearchDatePreset::last7Days), "LAST_7_DAYS");
  // Matching is exact: neither lower case nor a trailing space is forgiven.
  EXPECT_EQ(searchSourceKindFromRawValue("all"), std::nullopt);
  EXPECT_EQ(searchSourceKindFromRawValue("ALL "), std::nullopt);
  EXPECT_EQ(searchDatePresetFromRawValue("today"), std::nullopt);
}

TEST(SearchValues, WorkspaceScopeAndUnboundedFilterProjections) {
  const SearchFolderScope workspace = SearchFolderScope::workspace();
  EXPECT_EQ(workspace.projection(true), (json{{"kind", "WORKSPACE"}, {"label", ""}}));
  // A workspace scope sends an empty list of ids, not null or a missing key.
  EXPECT_EQ(workspace.wire(), (json{{"kind", "WORKSPACE"}, {"ids", json::array()}}));
  EXPECT_EQ(SearchDateFilter::unbounded("Asia/Tokyo").projection(),
            (json{{"fromDay", ""}, {"toDay", ""}, {"timeZoneID", "Asia/Tokyo"}}));
  EXPECT_FALSE(SearchDateFilter::unbounded("UTC").fromUTC().has_value());
  // Two filters without days still differ when their zones do.
  EXPECT_FALSE(SearchDateFilter::unbounded("UTC") == SearchDateFilter::unbounded("Asia/Tokyo"));
}

TEST(SearchValues, EmptySearchStateIsIdleInTheCurrentZone) {
  const json empty = SearchCoordinator::empty();
  EXPECT_EQ(empty.size(), 15u);
  EXPECT_EQ(empty["status"], "IDLE");
  EXPECT_EQ(empty["message"], "検索する言葉を入力してください。");
  EXPECT_EQ(empty["dateFilter"]["timeZoneID"], currentTimeZoneID());
  EXPECT_EQ(empty["scopePicker"]["open"], false);
  // As many keys as SearchScopePicker::empty builds.
  EXPECT_EQ(empty["scopePicker"].size(), 9u);
  EXPECT_EQ(empty["page"], 1);
}

// The zone is kept between refreshes; a refresh must pick up a host zone
// that changed meanwhile (here through TZ, which the detection reads first).
TEST(SearchValues, ARefreshSeesTheHostZoneChange) {
  const char* saved = std::getenv("TZ");
  // Copied into a string because the setenv calls below may invalidate the pointer from getenv.
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  // Two zones guarantee a real change: whatever the host's zone is, the second pass starts from
  // Paris and must end in New York.
  for (const char* zone : {"Europe/Paris", "America/New_York"}) {
    ::setenv("TZ", zone, 1);
    const std::string before = currentTimeZoneID();
    refreshCurrentTimeZone();
    EXPECT_EQ(currentTimeZoneID(), zone) << "was " << before;
  }
  // An unset TZ is removed again, not left empty. The refresh afterwards stops later tests from
  // seeing New York.
  if (previous)
    ::setenv("TZ", previous->c_str(), 1);
  else
    ::unsetenv("TZ");
  refreshCurrentTimeZone();
}

}  // namespace
}  // namespace norvale
