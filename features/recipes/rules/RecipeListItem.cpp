/*
 * Checks a service item from top to bottom and then builds the palette's flat item, lifting the
 * members of "contents" beside the outer ones. The first failed check throws, so a half-built item
 * never leaves. Nothing is kept between calls.
 */
#include "features/recipes/rules/RecipeListItem.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using nlohmann::json;

void requireItem(bool condition) {
  if (!condition) throw HTTPFailure(0);
}

// Missing or non-boolean reads as false instead of failing: "can_edit" true without "can_copy"
// gives both flags false.
bool flag(const json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace

json RecipeListItem::parsed(const json& item) {
  const auto at = [&](const char* key) { return member(item, key); };
  requireItem(BridgeValues::uuid(at("id")));
  const std::optional<std::int64_t> version = integer(at("version"), 1, kMaxSafeInteger);
  requireItem(version.has_value());
  // Must be an object before the lookups through `in` below.
  const json* contents = at("contents");
  requireItem(contents != nullptr && contents->is_object());
  const auto in = [&](const char* key) { return member(*contents, key); };
  requireItem(oneOf(in("kind"), {"RECIPE"}));
  requireItem(BridgeValues::text(in("name"), 100, false));
  requireItem(BridgeValues::text(in("description"), 500, true));
  requireItem(BridgeValues::text(in("prompt"), 20000, false));
  requireItem(oneOf(in("scenario"), {"ACROSS", "BEFORE", "DURING", "AFTER"}));
  requireItem(oneOf(in("target"), {"SINGLE", "MULTIPLE"}));
  requireItem(oneOf(at("origin"), {"CURATED", "USER"}));
  requireItem(BridgeValues::boolean(at("saved")));
  // Checked from 0 up but not passed on; the item carries only "saved".
  requireItem(integer(at("saved_version"), 0, kMaxSafeInteger).has_value());
  return json{{"id", *at("id")},
              {"revision", *version},
              {"name", *in("name")},
              {"description", *in("description")},
              {"prompt", *in("prompt")},
              {"scenario", *in("scenario")},
              {"target", *in("target")},
              {"origin", *at("origin")},
              {"saved", *at("saved")},
              {"canEdit", at("can_copy") != nullptr && flag(at("can_edit"))},
              {"canCopy", flag(at("can_copy"))}};
}

}  // namespace norvale
