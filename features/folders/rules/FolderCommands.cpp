/*
 * Turns an action name and its JSON payload into one typed folder command, or into nothing when
 * they do not fit. The lookup at the end tries the payload types whose action matches, and each
 * type's read() checks the payload for itself. A reader accepts an exact set of keys, so an extra
 * key is refused just as a missing one is. The small helpers return pointers or optionals, which
 * lets a reader fetch all its fields first and test them together. What a reader returns holds its
 * own copies of the payload's strings.
 */
#include "features/folders/rules/FolderCommands.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

using nlohmann::json;

// Counters start at 1, so a 0 is refused, as is a value beyond kMaxSafeInteger.
std::optional<std::int64_t> counterAt(const json& payload, std::string_view key) {
  return integer(member(payload, key), 1, kMaxSafeInteger);
}

// The payload is an object whose keys are exactly `names` and `others`.
bool exactly(const json& payload, std::initializer_list<std::string_view> names,
             std::initializer_list<std::string_view> others) {
  // The two lists are joined because the key check takes one span. The views point at the callers'
  // names, which must outlive this call.
  std::vector<std::string_view> all(names);
  all.insert(all.end(), others.begin(), others.end());
  return keys(payload, std::span<const std::string_view>(all));
}

// The position of a payload whose keys are exactly the position's and
// `others`.
std::optional<FolderPanePosition> positionOf(const json& payload,
                                             std::initializer_list<std::string_view> others) {
  const auto epoch = counterAt(payload, "folderEpoch");
  const auto revision = counterAt(payload, "projectionRevision");
  // This checks the payload's whole key set as well as the two numbers, so a reader must name in
  // `others` each further key it accepts. With {"id"}, a payload of folderEpoch 4,
  // projectionRevision 2 and an id gives the position {4, 2}; one more key gives none.
  if (!epoch || !revision || !exactly(payload, {"folderEpoch", "projectionRevision"}, others))
    return std::nullopt;
  return FolderPanePosition{*epoch, *revision};
}

// The pointer leads into the payload and is good only while that lives unchanged, so readers copy
// the string into their result. get_ref is reached only once the value passed the check, as it
// throws on a value that is not a string.
const std::string* boundedText(const json& payload, std::string_view key, std::int64_t limit) {
  const json* value = member(payload, key);
  return BridgeValues::text(value, limit, true) ? &value->get_ref<const std::string&>() : nullptr;
}

// Points into the payload as well, under the same lifetime rule as boundedText().
const std::string* uuidAt(const json& payload, std::string_view key) {
  const json* value = member(payload, key);
  return BridgeValues::uuid(value) ? &value->get_ref<const std::string&>() : nullptr;
}

// Empty means the flag is missing or not a boolean, which is different from a flag that is false.
// Callers therefore test the optional for presence and read its value separately.
std::optional<bool> flagAt(const json& payload, std::string_view key) {
  const json* value = member(payload, key);
  if (!BridgeValues::boolean(value)) return std::nullopt;
  return value->get<bool>();
}

// The form's fields beside "draftRevision"; the caller checks the key set.
std::optional<FolderDraftFields> draftOf(const json& payload) {
  const auto revision = counterAt(payload, "draftRevision");
  const std::string* name = boundedText(payload, "name", 200);
  const std::string* icon = boundedText(payload, "icon", 100);
  const std::string* description = boundedText(payload, "description", 2000);
  // Composing may be false in a complete draft; the test below only asks whether the flag was
  // given.
  const std::optional<bool> composing = flagAt(payload, "composing");
  if (!revision || !name || !icon || !description || !composing) return std::nullopt;
  return FolderDraftFields{*revision, *name, *icon, *description, *composing};
}

// The settings reader spells out these five names again in the single list it gives positionOf(),
// so a field added to the draft has to be added there too.
constexpr std::initializer_list<std::string_view> kDraftKeys = {"draftRevision", "name", "icon",
                                                                "description", "composing"};

bool either(std::string_view text, std::string_view a, std::string_view b) {
  return text == a || text == b;
}

}  // namespace

template <typename Tag>
std::optional<FolderBarePayload<Tag>> FolderBarePayload<Tag>::read(const json& payload) {
  // Only {} is accepted. The object test is needed because empty() is also true for a JSON null
  // and for an empty array.
  if (!payload.is_object() || !payload.empty()) return std::nullopt;
  return FolderBarePayload{};
}

template <typename Tag>
std::optional<FolderDraftPayload<Tag>> FolderDraftPayload<Tag>::read(const json& payload) {
  // No projectionRevision belongs here, so a payload that carries one is refused. draftOf() does
  // not look at the key set, which makes this check the one that catches stray keys.
  if (!exactly(payload, {"folderEpoch", "modalRevision"}, kDraftKeys)) return std::nullopt;
  const auto epoch = counterAt(payload, "folderEpoch");
  const auto modal = counterAt(payload, "modalRevision");
  std::optional<FolderDraftFields> draft = draftOf(payload);
  if (!epoch || !modal || !draft) return std::nullopt;
  return FolderDraftPayload{*epoch, *modal, std::move(*draft)};
}

template <typename Tag>
std::optional<FolderModalPayload<Tag>> FolderModalPayload<Tag>::read(const json& payload) {
  // These two counters are the whole payload; the draft's fields are not accepted with them.
  if (!keys(payload, {"folderEpoch", "modalRevision"})) return std::nullopt;
  const auto epoch = counterAt(payload, "folderEpoch");
  const auto modal = counterAt(payload, "modalRevision");
  if (!epoch || !modal) return std::nullopt;
  return FolderModalPayload{*epoch, *modal};
}

std::optional<FolderQueryPayload> FolderQueryPayload::read(const json& payload) {
  if (!keys(payload, {"folderEpoch", "query"})) return std::nullopt;
  const auto epoch = counterAt(payload, "folderEpoch");
  // The query may have at most the same length limit, 200, as a folder's name.
  const std::string* query = boundedText(payload, "query", 200);
  if (!epoch || !query) return std::nullopt;
  return FolderQueryPayload{*epoch, *query};
}

template <typename Tag>
std::optional<FolderTargetPayload<Tag>> FolderTargetPayload<Tag>::read(const json& payload) {
  // The token is optional, but the key set is exact, so its presence decides which set is
  // expected.
  const bool withToken = member(payload, "navigationToken") != nullptr;
  const auto position =
      withToken ? positionOf(payload, {"id", "navigationToken"}) : positionOf(payload, {"id"});
  const std::string* id = uuidAt(payload, "id");
  const std::string* token = withToken ? uuidAt(payload, "navigationToken") : nullptr;
  // A token that is present but not a valid UUID refuses the whole payload; it is not treated as
  // if it had been left out.
  if (!position || !id || (withToken && !token)) return std::nullopt;
  return FolderTargetPayload{*position, *id,
                             token ? std::optional<std::string>(*token) : std::nullopt};
}

template <typename Tag>
std::optional<FolderNotePayload<Tag>> FolderNotePayload<Tag>::read(const json& payload) {
  // Unlike a folder target, a note payload may not carry a navigationToken.
  const auto position = positionOf(payload, {"id"});
  const std::string* id = uuidAt(payload, "id");
  if (!position || !id) return std::nullopt;
  return FolderNotePayload{*position, *id};
}

std::optional<FolderSelectPayload> FolderSelectPayload::read(const json& payload) {
  const auto position = positionOf(payload, {"id", "selected"});
  const std::string* id = uuidAt(payload, "id");
  const std::optional<bool> selected = flagAt(payload, "selected");
  // `!selected` is true only when the flag is unusable, so a payload that deselects a note passes.
  if (!position || !id || !selected) return std::nullopt;
  return FolderSelectPayload{*position, *id, *selected};
}

std::optional<FolderSelectPagePayload> FolderSelectPagePayload::read(const json& payload) {
  // The flag applies without an id, and a payload that names one is refused.
  const auto position = positionOf(payload, {"selected"});
  const std::optional<bool> selected = flagAt(payload, "selected");
  if (!position || !selected) return std::nullopt;
  return FolderSelectPagePayload{*position, *selected};
}

std::optional<FolderChatLayoutPayload> FolderChatLayoutPayload::read(const json& payload) {
  // The slot's revision is a counter of its own, read beside the position's projectionRevision and
  // not in place of it.
  const auto position = positionOf(payload, {"slotToken", "slotRevision"});
  const std::string* token = uuidAt(payload, "slotToken");
  const auto revision = counterAt(payload, "slotRevision");
  if (!position || !token || !revision) return std::nullopt;
  return FolderChatLayoutPayload{*position, *token, *revision};
}

std::optional<FolderPagePayload> FolderPagePayload::read(const json& payload) {
  const auto position = positionOf(payload, {"target", "direction"});
  const std::string* target = stringAt(payload, "target");
  const std::string* direction = stringAt(payload, "direction");
  if (!position || !target || !direction) return std::nullopt;
  if (*target != "FOLDERS" && *target != "CANDIDATES" && *target != "NOTES") return std::nullopt;
  const bool paged = either(*direction, "NEXT", "PREVIOUS");
  // FIRST is accepted for NOTES alone. NOTES with FIRST is not `paged` but meets the exception,
  // while FOLDERS with FIRST meets neither and is refused.
  if (!paged && !(*target == "NOTES" && *direction == "FIRST")) return std::nullopt;
  return FolderPagePayload{*position, *target, *direction};
}

template <typename Tag>
std::optional<FolderPositionPayload<Tag>> FolderPositionPayload<Tag>::read(const json& payload) {
  // With no further names, the position's two keys must be the whole payload.
  const auto position = positionOf(payload, {});
  if (!position) return std::nullopt;
  return FolderPositionPayload{*position};
}

std::optional<FolderBreadcrumbPayload> FolderBreadcrumbPayload::read(const json& payload) {
  // The path entry is named by a UUID token, so a payload giving a folder "id" in its place is
  // refused.
  const auto position = positionOf(payload, {"pathToken"});
  const std::string* token = uuidAt(payload, "pathToken");
  if (!position || !token) return std::nullopt;
  return FolderBreadcrumbPayload{*position, *token};
}

std::optional<FolderKeepEditingPayload> FolderKeepEditingPayload::read(const json& payload) {
  // modalRevision is named here to admit the key; its value is checked separately below.
  const auto position = positionOf(payload, {"modalRevision"});
  const auto modal = counterAt(payload, "modalRevision");
  if (!position || !modal) return std::nullopt;
  return FolderKeepEditingPayload{*position, *modal};
}

std::optional<FolderSettingsSavePayload> FolderSettingsSavePayload::read(const json& payload) {
  // The position and the draft are checked by different helpers: positionOf() covers the key set
  // for both, and draftOf() the draft's values.
  const auto position = positionOf(
      payload, {"modalRevision", "draftRevision", "name", "icon", "description", "composing"});
  const auto modal = counterAt(payload, "modalRevision");
  std::optional<FolderDraftFields> draft = draftOf(payload);
  if (!position || !modal || !draft) return std::nullopt;
  return FolderSettingsSavePayload{*position, *modal, std::move(*draft)};
}

std::optional<FolderMoveQueryPayload> FolderMoveQueryPayload::read(const json& payload) {
  const auto position =
      positionOf(payload, {"modalRevision", "queryRevision", "query", "composing"});
  const auto modal = counterAt(payload, "modalRevision");
  // The query has its own revision beside the form's, and both must be valid counters. Whether
  // they are still current is not judged here.
  const auto queryRevision = counterAt(payload, "queryRevision");
  const std::string* query = boundedText(payload, "query", 200);
  const std::optional<bool> composing = flagAt(payload, "composing");
  if (!position || !modal || !queryRevision || !query || !composing) return std::nullopt;
  return FolderMoveQueryPayload{*position, *modal, *queryRevision, *query, *composing};
}

std::optional<FolderMovePagePayload> FolderMovePagePayload::read(const json& payload) {
  const auto position = positionOf(payload, {"modalRevision", "queryRevision", "direction"});
  const auto modal = counterAt(payload, "modalRevision");
  const auto queryRevision = counterAt(payload, "queryRevision");
  const std::string* direction = stringAt(payload, "direction");
  // Only the two steps are accepted here; FIRST, which the notes list allows, is refused.
  if (!position || !modal || !queryRevision || !direction ||
      !either(*direction, "NEXT", "PREVIOUS")) {
    return std::nullopt;
  }
  return FolderMovePagePayload{*position, *modal, *queryRevision, *direction};
}

template <typename Tag>
std::optional<FolderMoveDestinationPayload<Tag>> FolderMoveDestinationPayload<Tag>::read(
    const json& payload) {
  // The tags sharing this template take the same keys, so the action name alone tells selecting,
  // previewing and confirming apart.
  const auto position =
      positionOf(payload, {"modalRevision", "previewRevision", "destinationToken"});
  const auto modal = counterAt(payload, "modalRevision");
  const auto preview = counterAt(payload, "previewRevision");
  const std::string* token = uuidAt(payload, "destinationToken");
  if (!position || !modal || !preview || !token) return std::nullopt;
  return FolderMoveDestinationPayload{*position, *modal, *preview, *token};
}

template <typename Tag>
std::optional<FolderFormPayload<Tag>> FolderFormPayload<Tag>::read(const json& payload) {
  // The id is required along with the form's revision, so a payload made for FolderTargetPayload,
  // which has no modalRevision, does not pass.
  const auto position = positionOf(payload, {"modalRevision", "id"});
  const auto modal = counterAt(payload, "modalRevision");
  const std::string* id = uuidAt(payload, "id");
  if (!position || !modal || !id) return std::nullopt;
  return FolderFormPayload{*position, *modal, *id};
}

template <typename Tag>
std::optional<FolderDeletionStepPayload<Tag>> FolderDeletionStepPayload<Tag>::read(
    const json& payload) {
  // This matches the move step except for the token's key: targetToken here, destinationToken
  // there. The exact key set thus keeps a move payload from being read as a deletion.
  const auto position = positionOf(payload, {"modalRevision", "previewRevision", "targetToken"});
  const auto modal = counterAt(payload, "modalRevision");
  const auto preview = counterAt(payload, "previewRevision");
  const std::string* token = uuidAt(payload, "targetToken");
  if (!position || !modal || !preview || !token) return std::nullopt;
  return FolderDeletionStepPayload{*position, *modal, *preview, *token};
}

// The template readers are defined in this source file, so other sources can link only to the
// versions instantiated here. A new tag used with one of these templates needs its own line, or
// its read() is left undefined at link time.
template struct FolderBarePayload<OpenFoldersTag>;
template struct FolderBarePayload<NewFolderTag>;
template struct FolderDraftPayload<FolderDraftTag>;
template struct FolderDraftPayload<FolderCommitTag>;
template struct FolderDraftPayload<FolderCloseTag>;
template struct FolderModalPayload<FolderCancelTag>;
template struct FolderModalPayload<FolderAbandonTag>;
template struct FolderTargetPayload<OpenFolderTag>;
template struct FolderTargetPayload<RenameFolderTag>;
template struct FolderTargetPayload<AddFolderNotesTag>;
template struct FolderNotePayload<OpenFolderNoteTag>;
template struct FolderNotePayload<RemoveFolderNoteTag>;
template struct FolderPositionPayload<FolderAddSelectedTag>;
template struct FolderPositionPayload<FolderReconcileTag>;
template struct FolderPositionPayload<FolderRefreshTag>;
template struct FolderPositionPayload<FolderMoreNotesTag>;
template struct FolderMoveDestinationPayload<FolderMoveSelectTag>;
template struct FolderMoveDestinationPayload<FolderMovePreviewTag>;
template struct FolderMoveDestinationPayload<FolderMoveConfirmTag>;
template struct FolderFormPayload<NewChildFolderTag>;
template struct FolderFormPayload<OpenFolderSettingsTag>;
template struct FolderFormPayload<OpenFolderMoveTag>;
template struct FolderFormPayload<OpenFolderDeleteTag>;
template struct FolderDeletionStepPayload<FolderDeletePreviewTag>;
template struct FolderDeletionStepPayload<FolderDeleteConfirmTag>;
template struct FolderDeletionStepPayload<FolderDeleteCancelTag>;

// An unknown action and a malformed payload both give an empty result, so a caller cannot tell
// them apart from the return value.
std::optional<FolderCommand> readFolderCommand(std::string_view action, const json& payload) {
  std::optional<FolderCommand> command;
  forEachFolderCommandType([&]<typename Payload>() {
    // Once a command is found, the remaining types are skipped. A type whose action matches but
    // whose read() fails leaves the command empty, and the search goes on.
    if (command || Payload::action != action) return;
    if (std::optional<Payload> read = Payload::read(payload)) command = std::move(*read);
  });
  return command;
}

std::string_view folderCommandAction(const FolderCommand& command) {
  // The action belongs to the payload type and not to the command's data, so the same name that
  // selected the reader comes back.
  return std::visit([](const auto& payload) { return payload.action; }, command);
}

}  // namespace norvale
