/*
 * Turns a chosen recipe, target and model into the intent a chat sends, and vets the list of
 * models a run may use. scopeOf() only translates a target and refuses nothing; a folder or
 * meeting scope without a usable id is turned down later, in intent(), before any body is built.
 * No state is kept between calls.
 */
#include "features/recipes/palette/RecipeRun.h"

#include <set>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale::recipe_run {

namespace {

using nlohmann::json;

constexpr std::size_t kModelLimit = 100;
constexpr std::size_t kTextLimit = 200;

}  // namespace

RecipeRunIntent intent(const std::string& workspace, const ChatScope& scope,
                       const std::string& item, std::int64_t revision, const std::string& model) {
  const json itemValue = item;
  const json modelValue = model;
  bool valid = BridgeValues::uuid(&itemValue) && revision >= 1 &&
               BridgeValues::text(&modelValue, kTextLimit, false);
  if (scope.kind() == ChatScope::Kind::folder || scope.kind() == ChatScope::Kind::meeting) {
    // front() on an empty list would be undefined, so a scope without ids yields a JSON null,
    // which is not a string and fails the check below.
    const json id = scope.ids().empty() ? json() : json(scope.ids().front());
    valid = valid && BridgeValues::uuid(&id);
  }
  if (!valid) throw HTTPFailure(0);
  json body{{"workspace_id", workspace},
            {"thread_id", nullptr},
            {"scope", scope.wire()},
            {"message", ""},
            {"attachment_ids", json::array()},
            {"model_policy", {{"mode", "MANUAL"}, {"model_id", model}}},
            {"recipe_execution", {{"item_id", item}, {"revision", revision}}}};
  std::string bytes = canonicalJSONData(body);
  // The bytes are taken before the body is moved out; serialising after the move would read an
  // emptied value.
  return RecipeRunIntent{
      scope, model, std::move(body), std::move(bytes), crypto::UUID::random().uppercaseString(), 0};
}

ChatScope scopeOf(const json& target) {
  const std::string* kind = stringAt(target, "kind");
  const json* ids = member(target, "ids");
  const std::string first =
      ids != nullptr && ids->is_array() && !ids->empty() && ids->front().is_string()
          ? ids->front().get<std::string>()
          : std::string();
  if (kind != nullptr && *kind == "MINE") return ChatScope::mine();
  if (kind != nullptr && *kind == "WORKSPACE") return ChatScope::workspace();
  if (kind != nullptr && *kind == "FOLDER") return ChatScope::folder(first);
  // Any other kind, a missing one included, falls through to a meeting scope.
  return ChatScope::meeting(first);
}

Models models(const json& reply) {
  const json* list = member(reply, "models");
  if (list == nullptr || !list->is_array() || list->size() > kModelLimit) return {};
  Models read;
  std::set<std::string> seen;
  for (const json& entry : *list) {
    const json* id = member(entry, "id");
    const json* label = member(entry, "label");
    const json* available = member(entry, "available");
    // insert() stands last because get<std::string>() throws on a non-string, and by then the text
    // check has passed. With two entries of id "a", the second insert() reports false and the
    // reply is malformed.
    if (!entry.is_object() || !BridgeValues::text(id, kTextLimit, false) ||
        !BridgeValues::text(label, kTextLimit, false) || !BridgeValues::boolean(available) ||
        !seen.insert(id->get<std::string>()).second) {
      return {Models::Outcome::malformed, json::array()};
    }
    read.entries.push_back(json{{"id", *id}, {"label", *label}, {"available", *available}});
  }
  // Set only after the whole loop, so an empty list is accepted with no entries.
  read.outcome = Models::Outcome::accepted;
  return read;
}

}  // namespace norvale::recipe_run
