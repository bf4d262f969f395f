#pragma once

#include <nlohmann/json_fwd.hpp>

namespace norvale {

// The home search screen's coordinator. So far only its static empty state,
// which stands in for the search slot while no coordinator exists.
class SearchCoordinator {
 public:
  SearchCoordinator() = delete;

  // The search state before any search (a fresh object each time).
  static nlohmann::json empty();
};

}  // namespace norvale
