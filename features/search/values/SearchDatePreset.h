#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// The date ranges the search screen offers as one click.
enum class SearchDatePreset { today, last7Days, last30Days, thisMonth };

// "TODAY", "LAST_7_DAYS", "LAST_30_DAYS", "THIS_MONTH".
std::string_view rawValue(SearchDatePreset preset);
// Exact, case-sensitive; any other text names no preset.
std::optional<SearchDatePreset> searchDatePresetFromRawValue(std::string_view raw);

}  // namespace norvale
