#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/home/rules/SearchResult.h"

namespace norvale {

// The reply format of a note search page. A page is accepted whole or not
// at all: no element is skipped, trimmed or repaired. Pure; any thread.
class SearchWire {
 public:
  SearchWire() = delete;

  // The most hits one page holds.
  static constexpr std::size_t maximumHits = 50;

  // The page's hits in reply order and its next cursor (none at the end).
  // With `grouped`, a meeting may appear only once on the page. Throws
  // SearchFailure for any flaw.
  static std::pair<std::vector<SearchResult>, std::optional<std::string>> page(
      const nlohmann::json& reply, bool grouped);
};

}  // namespace norvale
