#include "features/home/rules/SearchResult.h"

#include <nlohmann/json.hpp>

#include "features/home/rules/NoteDatePresentation.h"

namespace norvale {

nlohmann::json SearchResult::projection(std::string_view timeZoneID) const {
  using json = nlohmann::json;
  json caption = nullptr;
  if (occurredAt)
    caption = NoteDatePresentation::caption(
        {{"occurred_at", *occurredAt}, {"timezone", std::string(timeZoneID)}});
  return {{"id", id},
          {"title", title},
          {"snippet", snippet},
          {"sourceKind", sourceKind},
          {"occurredAt", occurredAt ? json(*occurredAt) : json(nullptr)},
          {"occurredCaption", std::move(caption)},
          {"matchStart", matchStart},
          {"matchEnd", matchEnd}};
}

}  // namespace norvale
