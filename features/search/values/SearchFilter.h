#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// Whose notes a search looks through: every note the user may read, or only
// the user's own.
enum class SearchFilter { all, mine };

// "ALL" or "MINE": the page's and the service's text for the filter.
std::string_view wireName(SearchFilter filter);
// Exact, case-sensitive; any other text names no filter.
std::optional<SearchFilter> searchFilterFromWire(std::string_view text);

}  // namespace norvale
