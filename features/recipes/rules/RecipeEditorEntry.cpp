/*
 * Turns an action name and its JSON payload into one typed editor entry, or into none if anything
 * is off. readRecipeEditorEntry picks the payload type from the action; that type's read checks
 * the key set and each value before it builds the struct. validRecipeEditorEntry runs the same
 * read and keeps the yes or no, so the two can't disagree.
 */
#include "features/recipes/rules/RecipeEditorEntry.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Epochs start at 1, so 0 yields none and makes each of the four reads refuse.
std::optional<std::int64_t> epochOf(const json& payload) {
  return integer(member(payload, "recipeEpoch"), 1, kMaxSafeInteger);
}

// The recipe an edit or a copy starts from.
struct Source {
  std::int64_t revision;
  std::string id;
  std::int64_t itemRevision;
};

// The list's revision may be 0, but an item's starts at 1. stringAt is dereferenced after the uuid
// check has passed, so it is known to hold a string.
std::optional<Source> sourceOf(const json& payload) {
  const std::optional<std::int64_t> revision =
      integer(member(payload, "revision"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> item =
      integer(member(payload, "itemRevision"), 1, kMaxSafeInteger);
  if (!revision || !item || !BridgeValues::uuid(member(payload, "id"))) return std::nullopt;
  return Source{*revision, *stringAt(payload, "id"), *item};
}

// Lifts one payload type's result into the variant and passes a refusal on as none.
template <typename Payload>
std::optional<RecipeEditorEntry> as(const json& payload) {
  std::optional<Payload> read = Payload::read(payload);
  if (!read) return std::nullopt;
  return RecipeEditorEntry(std::move(*read));
}

}  // namespace

std::optional<NewRecipePayload> NewRecipePayload::read(const json& payload) {
  const std::optional<std::int64_t> epoch = epochOf(payload);
  // An extra key refuses the payload even when its value is null.
  if (!keys(payload, {"recipeEpoch"}) || !epoch) return std::nullopt;
  return NewRecipePayload{*epoch};
}

std::optional<RecoverRecipeDraftPayload> RecoverRecipeDraftPayload::read(const json& payload) {
  const std::optional<std::int64_t> epoch = epochOf(payload);
  if (!keys(payload, {"recipeEpoch", "clientDraftId"}) || !epoch ||
      !BridgeValues::uuid(member(payload, "clientDraftId")))
    return std::nullopt;
  return RecoverRecipeDraftPayload{*epoch, *stringAt(payload, "clientDraftId")};
}

std::optional<EditRecipePayload> EditRecipePayload::read(const json& payload) {
  const std::optional<std::int64_t> epoch = epochOf(payload);
  const std::optional<Source> source = sourceOf(payload);
  if (!keys(payload, {"recipeEpoch", "revision", "id", "itemRevision"}) || !epoch || !source)
    return std::nullopt;
  return EditRecipePayload{*epoch, source->revision, source->id, source->itemRevision};
}

std::optional<CopyRecipePayload> CopyRecipePayload::read(const json& payload) {
  const std::optional<std::int64_t> epoch = epochOf(payload);
  const std::optional<Source> source = sourceOf(payload);
  // The name may have up to 100 scalars and must not be blank: 101 letters or a single space are
  // refused.
  if (!keys(payload, {"recipeEpoch", "revision", "id", "itemRevision", "name"}) || !epoch ||
      !source || !BridgeValues::text(member(payload, "name"), 100, false))
    return std::nullopt;
  return CopyRecipePayload{*epoch, source->revision, source->id, source->itemRevision,
                           *stringAt(payload, "name")};
}

std::optional<RecipeEditorEntry> readRecipeEditorEntry(std::string_view action,
                                                       const json& payload) {
  if (action == "NEW_RECIPE") return as<NewRecipePayload>(payload);
  if (action == "RECOVER_RECIPE_DRAFT") return as<RecoverRecipeDraftPayload>(payload);
  if (action == "EDIT_RECIPE") return as<EditRecipePayload>(payload);
  if (action == "COPY_RECIPE") return as<CopyRecipePayload>(payload);
  // An action outside the four is answered like a bad payload, so callers handle a single kind of
  // refusal.
  return std::nullopt;
}

bool validRecipeEditorEntry(std::string_view action, const json& payload) {
  return readRecipeEditorEntry(action, payload).has_value();
}

}  // namespace norvale
