#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "features/search/values/SearchDateFilter.h"
#include "features/search/values/SearchDatePreset.h"
#include "features/search/values/SearchFilter.h"
#include "features/search/values/SearchFolderScope.h"
#include "features/search/values/SearchSourceKind.h"

namespace norvale {
namespace {

using nlohmann::json;

TEST(SearchValues, RawValuesMatchExactlyAndRoundTrip) {
  for (SearchSourceKind kind :
       {SearchSourceKind::all, SearchSourceKind::title, SearchSourceKind::raw,
        SearchSourceKind::enhanced, SearchSourceKind::transcript}) {
    EXPECT_EQ(searchSourceKindFromRawValue(rawValue(kind)), kind);
  }
  for (SearchDatePreset preset : {SearchDatePreset::today, SearchDatePreset::last7Days,
                                  SearchDatePreset::last30Days, SearchDatePreset::thisMonth}) {
    EXPECT_EQ(searchDatePresetFromRawValue(rawValue(preset)), preset);
  }
  EXPECT_EQ(rawValue(SearchDatePreset::last7Days), "LAST_7_DAYS");
  EXPECT_EQ(searchSourceKindFromRawValue("all"), std::nullopt);
  EXPECT_EQ(searchSourceKindFromRawValue("ALL "), std::nullopt);
  EXPECT_EQ(searchDatePresetFromRawValue("today"), std::nullopt);
}

// Only the exact upper-case texts name a filter; the command carrying any
// other text is refused where it is read.
TEST(SearchValues, FilterWireTextsMatchExactly) {
  const struct {
    const char* text;
    std::optional<SearchFilter> filter;
  } cases[] = {{"ALL", SearchFilter::all}, {"MINE", SearchFilter::mine}, {"SHARED", std::nullopt},
               {"all", std::nullopt},      {"mine", std::nullopt},       {"", std::nullopt},
               {" MINE", std::nullopt},    {"MINE ", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(searchFilterFromWire(c.text), c.filter) << '"' << c.text << '"';
    if (c.filter) EXPECT_EQ(wireName(*c.filter), c.text);
  }
}

TEST(SearchValues, WorkspaceScopeAndUnboundedFilterProjections) {
  const SearchFolderScope workspace = SearchFolderScope::workspace();
  EXPECT_EQ(workspace.projection(true), (json{{"kind", "WORKSPACE"}, {"label", ""}}));
  EXPECT_EQ(workspace.wire(), (json{{"kind", "WORKSPACE"}, {"ids", json::array()}}));
  EXPECT_EQ(SearchDateFilter::unbounded("Asia/Tokyo").projection(),
            (json{{"fromDay", ""}, {"toDay", ""}, {"timeZoneID", "Asia/Tokyo"}}));
  EXPECT_FALSE(SearchDateFilter::unbounded("UTC").fromUTC().has_value());
  EXPECT_FALSE(SearchDateFilter::unbounded("UTC") == SearchDateFilter::unbounded("Asia/Tokyo"));
}

}  // namespace
}  // namespace norvale
