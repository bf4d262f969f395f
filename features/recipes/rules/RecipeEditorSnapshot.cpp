/*
 * Turns the page's answer into a typed snapshot in two stages: it first checks the key set and the
 * simple values, then copies them out. Reading relies on those checks, because the optionals and
 * pointers are dereferenced untested. Any failure throws, so a caller never receives a half-filled
 * snapshot.
 */
#include "features/recipes/rules/RecipeEditorSnapshot.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"

namespace norvale {

RecipeEditorSnapshot RecipeEditorSnapshot::parse(const nlohmann::json& value) {
  const auto refuse = [] { throw BridgeFailure(BridgeFailure::Kind::badFrame); };
  if (!value.is_object() || !keys(value, {"editingGeneration", "clientDraftId", "draftSeq",
                                          "compositionGeneration", "composing", "fields"}))
    refuse();
  const auto at = [&](std::string_view key) { return member(value, key); };
  if (!BridgeValues::uuid(at("editingGeneration")) || !BridgeValues::uuid(at("clientDraftId")) ||
      !BridgeValues::number(at("draftSeq"), 0) ||
      !BridgeValues::number(at("compositionGeneration"), 0) ||
      !BridgeValues::boolean(at("composing")))
    refuse();
  RecipeEditorSnapshot snapshot;
  snapshot.generation = *stringAt(value, "editingGeneration");
  snapshot.draft = *stringAt(value, "clientDraftId");
  // The dereference holds because the number check above has already refused a missing, negative
  // or non-numeric value.
  snapshot.sequence = *integer(at("draftSeq"), 0, kMaxSafeInteger);
  snapshot.composition = *integer(at("compositionGeneration"), 0, kMaxSafeInteger);
  snapshot.composing = at("composing")->get<bool>();
  const nlohmann::json& fields = *at("fields");
  // A null leaves the optional empty, which stays distinct from a present object.
  if (!fields.is_null()) {
    if (!fields.is_object()) refuse();
    snapshot.fields = RecipeDraftFields::fromWire(fields);
  }
  return snapshot;
}

}  // namespace norvale
