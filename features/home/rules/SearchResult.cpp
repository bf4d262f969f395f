#include "features/home/rules/SearchResult.h"

#include <nlohmann/json.hpp>

namespace norvale {

nlohmann::json SearchResult::projection() const {
  using json = nlohmann::json;
  return {{"id", id},
          {"title", title},
          {"snippet", snippet},
          {"sourceKind", sourceKind},
          {"occurredAt", occurredAt ? json(*occurredAt) : json(nullptr)},
          {"matchStart", matchStart},
          {"matchEnd", matchEnd}};
}

}  // namespace norvale
