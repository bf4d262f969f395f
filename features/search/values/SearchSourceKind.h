#pragma once

#include <optional>
#include <string_view>

namespace norvale {

// What part of a note a search hit comes from.
enum class SearchSourceKind { all, title, raw, enhanced, transcript };

// "ALL", "TITLE", "RAW", "ENHANCED", "TRANSCRIPT".
std::string_view rawValue(SearchSourceKind kind);
// Exact, case-sensitive; any other text names no kind.
std::optional<SearchSourceKind> searchSourceKindFromRawValue(std::string_view raw);

}  // namespace norvale
