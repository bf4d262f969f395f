/*
 * Reads the JSON payloads of the recipes screen into typed commands, or gives none.
 * readRecipeCommand() picks the payload type by action, that type's read() checks the key set,
 * epoch and fields through the helpers below, and as() wraps the result in the variant. The checks
 * cover form only: whether a revision is current or a ticket belongs to a run is not decided here.
 * The helpers return pointers into the payload, so read() copies the strings into the result
 * before it returns.
 */
#include "features/recipes/rules/RecipeCommands.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// The payload's keys are exactly `names` plus "recipeEpoch", and its epoch
// counts from 1.
std::optional<std::int64_t> epochWithKeys(const json& payload,
                                          std::initializer_list<std::string_view> names) {
  // Copied into a vector because an initializer_list cannot grow. For {"query"} the payload must
  // hold "query" and "recipeEpoch"; a third key or a missing one refuses it.
  std::vector<std::string_view> all(names);
  all.push_back("recipeEpoch");
  if (!keys(payload, std::span<const std::string_view>(all))) return std::nullopt;
  return integer(member(payload, "recipeEpoch"), 1, kMaxSafeInteger);
}

// The caller sets the lower bound: with a minimum of 0 a value of 0 is read, with a minimum of 1
// it is refused.
std::optional<std::int64_t> counted(const json& payload, std::string_view key,
                                    std::int64_t minimum) {
  return integer(member(payload, key), minimum, kMaxSafeInteger);
}

const std::string* uuidAt(const json& payload, std::string_view key) {
  // Null stands for a missing member as well as one of the wrong form, so callers need a single
  // test.
  return BridgeValues::uuid(member(payload, key)) ? stringAt(payload, key) : nullptr;
}

const std::string* textAt(const json& payload, std::string_view key, bool allowEmpty) {
  // The flag separates search texts, where an empty string is a valid query, from model ids, which
  // must not be blank.
  return BridgeValues::text(member(payload, key), 200, allowEmpty) ? stringAt(payload, key)
                                                                   : nullptr;
}

// The payload type alone selects the variant's alternative. Paging recipes and paging targets have
// the same fields, and it is their tags that make them different types here.
template <typename Payload>
std::optional<RecipeCommand> as(const json& payload) {
  std::optional<Payload> read = Payload::read(payload);
  if (!read) return std::nullopt;
  return RecipeCommand(std::move(*read));
}

}  // namespace

std::optional<LoadRecipesPayload> LoadRecipesPayload::read(const json& payload) {
  const std::optional<std::int64_t> epoch = epochWithKeys(payload, {"tab", "query", "scenario"});
  const std::string* query = textAt(payload, "query", true);
  // oneOf() has to pass before the result is built, since the return below dereferences stringAt()
  // for "tab" and "scenario" without a null check.
  if (!epoch || query == nullptr || !oneOf(member(payload, "tab"), {"DISCOVER", "MINE"}) ||
      !oneOf(member(payload, "scenario"), {"ALL", "ACROSS", "BEFORE", "DURING", "AFTER"}))
    return std::nullopt;
  return LoadRecipesPayload{*epoch, *stringAt(payload, "tab"), *query,
                            *stringAt(payload, "scenario")};
}

template <typename Tag>
std::optional<RecipePagePayload<Tag>> RecipePagePayload<Tag>::read(const json& payload) {
  const std::optional<std::int64_t> epoch = epochWithKeys(payload, {"revision", "direction"});
  const std::optional<std::int64_t> revision = counted(payload, "revision", 0);
  if (!epoch || !revision || !oneOf(member(payload, "direction"), {"NEXT", "PREVIOUS"}))
    return std::nullopt;
  return RecipePagePayload{*epoch, *revision, *stringAt(payload, "direction")};
}
// The template's read() is defined in this source file, so other files can link to it only through
// these instantiations. A further tag needs its own line here.
template struct RecipePagePayload<PageRecipesTag>;
template struct RecipePagePayload<PageRecipeTargetsTag>;

std::optional<PreviewRecipePayload> PreviewRecipePayload::read(const json& payload) {
  const std::optional<std::int64_t> epoch =
      epochWithKeys(payload, {"revision", "id", "itemRevision"});
  const std::optional<std::int64_t> revision = counted(payload, "revision", 0);
  // An item revision starts at 1 while the list revision above starts at 0, so a payload with 0
  // for both is refused.
  const std::optional<std::int64_t> item = counted(payload, "itemRevision", 1);
  const std::string* id = uuidAt(payload, "id");
  if (!epoch || !revision || !item || id == nullptr) return std::nullopt;
  return PreviewRecipePayload{*epoch, *revision, *id, *item};
}

std::optional<SetRecipeSavedPayload> SetRecipeSavedPayload::read(const json& payload) {
  const std::optional<std::int64_t> epoch =
      epochWithKeys(payload, {"revision", "id", "itemRevision", "saved"});
  const std::optional<std::int64_t> revision = counted(payload, "revision", 0);
  const std::optional<std::int64_t> item = counted(payload, "itemRevision", 1);
  const std::string* id = uuidAt(payload, "id");
  // get<bool>() throws on a value that is not a boolean, so the type is checked here before it is
  // read below.
  if (!epoch || !revision || !item || id == nullptr ||
      !BridgeValues::boolean(member(payload, "saved")))
    return std::nullopt;
  return SetRecipeSavedPayload{*epoch, *revision, *id, *item,
                               member(payload, "saved")->get<bool>()};
}

std::optional<SearchRecipeTargetsPayload> SearchRecipeTargetsPayload::read(const json& payload) {
  const std::optional<std::int64_t> epoch = epochWithKeys(payload, {"query"});
  const std::string* query = textAt(payload, "query", true);
  if (!epoch || query == nullptr) return std::nullopt;
  return SearchRecipeTargetsPayload{*epoch, *query};
}

std::optional<SelectRecipeTargetPayload> SelectRecipeTargetPayload::read(const json& payload) {
  const std::optional<std::int64_t> epoch =
      epochWithKeys(payload, {"targetPickerRevision", "kind", "id"});
  const std::optional<std::int64_t> revision = counted(payload, "targetPickerRevision", 0);
  // This return must stay ahead of the kind checks: a present epoch proves that the payload has
  // exactly the expected keys, "id" among them, and the workspace branch below dereferences that
  // member without a null check.
  if (!epoch || !revision) return std::nullopt;
  if (oneOf(member(payload, "kind"), {"MEETINGS", "FOLDER"})) {
    const std::string* id = uuidAt(payload, "id");
    if (id == nullptr) return std::nullopt;
    return SelectRecipeTargetPayload{*epoch, *revision, *stringAt(payload, "kind"), *id};
  }
  // A workspace target must carry an explicit null. {"kind": "WORKSPACE"} with an id string is
  // refused rather than read with the id ignored.
  if (!oneOf(member(payload, "kind"), {"WORKSPACE"}) || !member(payload, "id")->is_null())
    return std::nullopt;
  return SelectRecipeTargetPayload{*epoch, *revision, "WORKSPACE", std::nullopt};
}

std::optional<SelectRecipeModelPayload> SelectRecipeModelPayload::read(const json& payload) {
  const std::optional<std::int64_t> epoch = epochWithKeys(payload, {"modelId"});
  const std::string* model = textAt(payload, "modelId", false);
  if (!epoch || model == nullptr) return std::nullopt;
  return SelectRecipeModelPayload{*epoch, *model};
}

std::optional<RunRecipePayload> RunRecipePayload::read(const json& payload) {
  const std::optional<std::int64_t> epoch =
      epochWithKeys(payload, {"revision", "id", "itemRevision", "targetRevision", "modelId"});
  // Three separate counters: the list's revision and the target's may be 0, the item's may not.
  const std::optional<std::int64_t> revision = counted(payload, "revision", 0);
  const std::optional<std::int64_t> item = counted(payload, "itemRevision", 1);
  const std::optional<std::int64_t> target = counted(payload, "targetRevision", 0);
  const std::string* id = uuidAt(payload, "id");
  const std::string* model = textAt(payload, "modelId", false);
  if (!epoch || !revision || !item || !target || id == nullptr || model == nullptr)
    return std::nullopt;
  return RunRecipePayload{*epoch, *revision, *id, *item, *target, *model};
}

template <typename Tag>
std::optional<RecipeRunPayload<Tag>> RecipeRunPayload<Tag>::read(const json& payload) {
  const std::optional<std::int64_t> epoch = epochWithKeys(payload, {"ticket"});
  const std::string* ticket = uuidAt(payload, "ticket");
  if (!epoch || ticket == nullptr) return std::nullopt;
  return RecipeRunPayload{*epoch, *ticket};
}
// One instantiation for each command that names a run by its ticket; they share this read() and
// differ only in type.
template struct RecipeRunPayload<RetryRecipeRunTag>;
template struct RecipeRunPayload<OpenRecipeResultTag>;
template struct RecipeRunPayload<ResetRecipeRunTag>;

// Actions match exactly, case included. An unknown action and a refused payload both give none, so
// the caller cannot tell them apart. A new command needs a payload type, an alternative in
// RecipeCommand and a line here.
std::optional<RecipeCommand> readRecipeCommand(std::string_view action, const json& payload) {
  if (action == "LOAD_RECIPES") return as<LoadRecipesPayload>(payload);
  if (action == "PAGE_RECIPES") return as<PageRecipesPayload>(payload);
  if (action == "PREVIEW_RECIPE") return as<PreviewRecipePayload>(payload);
  if (action == "SET_RECIPE_SAVED") return as<SetRecipeSavedPayload>(payload);
  if (action == "SEARCH_RECIPE_TARGETS") return as<SearchRecipeTargetsPayload>(payload);
  if (action == "PAGE_RECIPE_TARGETS") return as<PageRecipeTargetsPayload>(payload);
  if (action == "SELECT_RECIPE_TARGET") return as<SelectRecipeTargetPayload>(payload);
  if (action == "SELECT_RECIPE_MODEL") return as<SelectRecipeModelPayload>(payload);
  if (action == "RUN_RECIPE") return as<RunRecipePayload>(payload);
  if (action == "RETRY_RECIPE_RUN") return as<RetryRecipeRunPayload>(payload);
  if (action == "OPEN_RECIPE_RESULT") return as<OpenRecipeResultPayload>(payload);
  if (action == "RESET_RECIPE_RUN") return as<ResetRecipeRunPayload>(payload);
  return std::nullopt;
}

}  // namespace norvale
