/*
 * Turns one stored hit into the JSON object the page receives, asking NoteDatePresentation for a
 * date caption only when the hit has a date.
 */
#include "features/home/rules/SearchResult.h"

#include <nlohmann/json.hpp>

#include "features/home/rules/NoteDatePresentation.h"

namespace norvale {

nlohmann::json SearchResult::projection(const std::optional<std::string>& meetingTimeZone) const {
  using json = nlohmann::json;
  json caption = nullptr;
  if (occurredAt) {
    json meeting = {{"occurred_at", *occurredAt}};
    // An unknown zone leaves the key out instead of setting it to null.
    if (meetingTimeZone) meeting["timezone"] = *meetingTimeZone;
    caption = NoteDatePresentation::caption(meeting);
  }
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
