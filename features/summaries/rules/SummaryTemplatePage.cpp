/*
 * Turns one JSON reply into a page by checking its key set, then the item list, the cursor and
 * each item in turn. The first mismatch ends in refuseTemplateReply, so the caller gets a whole
 * page or none.
 */
#include "features/summaries/rules/SummaryTemplatePage.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/json/BridgeValues.h"
#include "features/summaries/rules/SummaryReplyChecks.h"
#include "features/summaries/rules/SummaryTemplateFailure.h"

namespace norvale {

namespace {

using nlohmann::json;

using summaries::refuseTemplateReply;

}  // namespace

SummaryTemplatePage SummaryTemplatePage::parse(const json& reply, std::string_view tab,
                                               const std::optional<std::string>& actor) {
  SummaryTemplatePage page;
  if (!keys(reply, {"items", "next_cursor"})) {
    if (!actor || !keys(reply, {"items", "next_cursor", "saved_available"})) refuseTemplateReply();
    if (reply.at("saved_available") != true) refuseTemplateReply();
    page.savedAvailable = true;
  }
  const json& items = reply.at("items");
  if (!items.is_array() || items.size() > kPageSize) refuseTemplateReply();
  const json& cursor = reply.at("next_cursor");
  if (!cursor.is_null()) {
    auto text = SummaryTemplateItem::text(&cursor, kMaximumCursorScalars, true);
    if (!text) refuseTemplateReply();
    page.nextCursor = std::move(*text);
  }
  std::set<std::string> ids;
  for (const json& object : items) {
    if (!object.is_object()) refuseTemplateReply();
    SummaryTemplateItem item = SummaryTemplateItem::parse(object, actor);
    // In "DISCOVER" the saved flag plays no part. Every other tab value takes the second rule,
    // where a curated item needs saved to be true.
    const bool belongs =
        tab == "DISCOVER" ? item.origin == "CURATED" : item.saved || item.origin == "USER";
    // The id is copied into the set before the item is moved away on the next line.
    if (!belongs || !ids.insert(item.choice.id).second) refuseTemplateReply();
    page.items.push_back(std::move(item));
  }
  return page;
}

}  // namespace norvale
