/*
 * Checks a payload's keys and value types before building the struct, so a handler gets either a
 * whole payload or nothing.
 */
#include "features/home/rules/HomeListCommands.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

std::optional<ListViewPayload> ListViewPayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"view"})) return std::nullopt;
  const std::string* wire = stringAt(payload, "view");
  // A missing text and an unknown wire name both end as no view and are refused together below.
  const std::optional<HomeListView> view =
      wire == nullptr ? std::nullopt : homeListViewFromWire(*wire);
  if (!view) return std::nullopt;
  return ListViewPayload{*view};
}

std::optional<ChatLayoutPayload> ChatLayoutPayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"sidebar", "obscured"}) ||
      !BridgeValues::boolean(member(payload, "sidebar")) ||
      !BridgeValues::boolean(member(payload, "obscured")))
    return std::nullopt;
  // get<bool>() throws on other types, so it relies on the boolean checks above.
  return ChatLayoutPayload{member(payload, "sidebar")->get<bool>(),
                           member(payload, "obscured")->get<bool>()};
}

}  // namespace norvale
