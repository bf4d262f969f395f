/*
 * Turns the JSON of a command into a typed struct, or into nothing when one rule fails. filesHead
 * checks the folder, the counters and the exact key set first; each read then checks its own
 * members and takes them out with helpers that do not check again. readFolderFilesCommand picks
 * the struct by action and wraps it in the variant. The editor's draft stays outside that choice
 * and is read through FolderFilesTextPayload directly.
 */
#include "features/folders/files/FolderFilesPayloads.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/BridgeValues.h"
#include "features/folders/files/FolderFilesWire.h"

namespace norvale {

namespace {

using nlohmann::json;

// The head of a payload whose keys are exactly the head's and `others`.
std::optional<FolderFilesHead> filesHead(const json& payload,
                                         std::initializer_list<std::string_view> others) {
  const json* folder = member(payload, "folderID");
  const auto epoch = integer(member(payload, "epoch"), 1, kMaxSafeInteger);
  const auto revision = integer(member(payload, "revision"), 1, kMaxSafeInteger);
  if (!BridgeValues::uuid(folder) || !epoch || !revision) return std::nullopt;
  // For a search the list becomes folderID, epoch, revision and query, and a payload with a
  // further key is refused even when those four are right. A read that gains a member must
  // therefore name it in `others` too.
  std::vector<std::string_view> names = {"folderID", "epoch", "revision"};
  names.insert(names.end(), others.begin(), others.end());
  if (!keys(payload, std::span<const std::string_view>(names))) return std::nullopt;
  return FolderFilesHead{folder->get<std::string>(), *epoch, *revision};
}

// The key must already be known to hold a string, because the pointer is dereferenced unchecked.
// The reference points into `payload`; the reads copy it into their struct.
const std::string& filesText(const json& payload, std::string_view key) {
  return *stringAt(payload, key);
}

// Needs a member already checked to be a boolean: get<bool> throws on another JSON type, and a
// missing member would be a null pointer.
bool filesFlag(const json& payload, std::string_view key) {
  return member(payload, key)->get<bool>();
}

}  // namespace

std::optional<FolderFilesPayload> FolderFilesPayload::read(const json& payload) {
  std::optional<FolderFilesHead> head = filesHead(payload, {});
  if (!head) return std::nullopt;
  return FolderFilesPayload{std::move(*head)};
}

std::optional<FolderFilesSearchPayload> FolderFilesSearchPayload::read(const json& payload) {
  std::optional<FolderFilesHead> head = filesHead(payload, {"query"});
  // The text check allows an empty query and up to 200 scalars, so 201 letters read as nothing. It
  // also makes the filesText call below valid.
  if (!head || !FolderFilesWire::text(member(payload, "query"), 200)) return std::nullopt;
  return FolderFilesSearchPayload{std::move(*head), filesText(payload, "query")};
}

std::optional<FolderFilesPagePayload> FolderFilesPagePayload::read(const json& payload) {
  std::optional<FolderFilesHead> head = filesHead(payload, {"direction"});
  // The direction is kept as text, so whoever acts on it meets one of these three words and no
  // other.
  if (!head || !oneOf(member(payload, "direction"), {"NEXT", "PREVIOUS", "FIRST"}))
    return std::nullopt;
  return FolderFilesPagePayload{std::move(*head), filesText(payload, "direction")};
}

std::optional<FolderFilesDocumentPayload> FolderFilesDocumentPayload::read(const json& payload) {
  std::optional<FolderFilesHead> head = filesHead(payload, {"id"});
  if (!head || !BridgeValues::uuid(member(payload, "id"))) return std::nullopt;
  return FolderFilesDocumentPayload{std::move(*head), filesText(payload, "id")};
}

std::optional<FolderFilesModalPayload> FolderFilesModalPayload::read(const json& payload) {
  std::optional<FolderFilesHead> head = filesHead(payload, {"modalToken"});
  if (!head || !BridgeValues::uuid(member(payload, "modalToken"))) return std::nullopt;
  return FolderFilesModalPayload{std::move(*head), filesText(payload, "modalToken")};
}

std::optional<FolderFilesSelectPayload> FolderFilesSelectPayload::read(const json& payload) {
  std::optional<FolderFilesHead> head = filesHead(payload, {"id", "selected"});
  if (!head || !BridgeValues::uuid(member(payload, "id")) ||
      !BridgeValues::boolean(member(payload, "selected")))
    return std::nullopt;
  return FolderFilesSelectPayload{std::move(*head), filesText(payload, "id"),
                                  filesFlag(payload, "selected")};
}

std::optional<FolderFilesResolvePayload> FolderFilesResolvePayload::read(const json& payload) {
  std::optional<FolderFilesHead> head = filesHead(payload, {"modalToken", "choice"});
  if (!head || !BridgeValues::uuid(member(payload, "modalToken")) ||
      !oneOf(member(payload, "choice"), {"KEEP_LOCAL", "USE_CURRENT"}))
    return std::nullopt;
  // oneOf has let just two words through, so false here means "KEEP_LOCAL" and nothing else.
  return FolderFilesResolvePayload{std::move(*head), filesText(payload, "modalToken"),
                                   filesText(payload, "choice") == "USE_CURRENT"};
}

std::optional<FolderFilesTextStatusPayload> FolderFilesTextStatusPayload::read(
    const json& payload) {
  std::optional<FolderFilesHead> head =
      filesHead(payload, {"token", "draftRevision", "dirty", "composing"});
  if (!head || !BridgeValues::uuid(member(payload, "token")) ||
      !BridgeValues::number(member(payload, "draftRevision"), 1) ||
      !BridgeValues::boolean(member(payload, "dirty")) ||
      !BridgeValues::boolean(member(payload, "composing")))
    return std::nullopt;
  // Members are filled by position, and dirty and composing are both bool: swapping the last two
  // would still compile and mix up the states.
  return FolderFilesTextStatusPayload{std::move(*head), filesText(payload, "token"),
                                      member(payload, "draftRevision")->get<std::int64_t>(),
                                      filesFlag(payload, "dirty"), filesFlag(payload, "composing")};
}

std::optional<FolderFilesTextPayload> FolderFilesTextPayload::read(const json& payload) {
  std::optional<FolderFilesHead> head =
      filesHead(payload, {"token", "draftRevision", "title", "text", "composing"});
  // The order matters: filesFlag comes last, after the check that composing is there and is a
  // boolean. A true flag refuses the whole draft, which is why the struct has no composing member.
  if (!head || !BridgeValues::uuid(member(payload, "token")) ||
      !BridgeValues::number(member(payload, "draftRevision"), 1) ||
      !FolderFilesWire::text(member(payload, "title"), 200) ||
      !FolderFilesWire::text(member(payload, "text"), 100000) ||
      !BridgeValues::boolean(member(payload, "composing")) || filesFlag(payload, "composing"))
    return std::nullopt;
  // Title and text are both strings filled by position, so their order has to follow the struct's
  // declaration.
  return FolderFilesTextPayload{std::move(*head), filesText(payload, "token"),
                                member(payload, "draftRevision")->get<std::int64_t>(),
                                filesText(payload, "title"), filesText(payload, "text")};
}

namespace {

// Each payload type occurs once in the variant, so the type given here alone decides which
// alternative the command holds.
template <typename Payload>
std::optional<FolderFilesCommand> readFilesAs(const json& payload) {
  std::optional<Payload> read = Payload::read(payload);
  if (!read) return std::nullopt;
  return FolderFilesCommand(std::move(*read));
}

}  // namespace

// "FILES_TEXT_SAVE" and "FILES_TEXT_CLOSE" fall through to the empty result, like an unknown
// action, and the variant has no alternative for their payload.
std::optional<FolderFilesCommand> readFolderFilesCommand(std::string_view action,
                                                         const json& payload) {
  // These seven share one struct, so the result does not tell "FILES_OPEN" from "FILES_CLOSE"; the
  // caller has to keep the action beside the command. The same goes for the document and modal
  // groups below.
  if (oneOf(action, {"FILES_OPEN", "FILES_CLOSE", "FILES_IMPORT", "FILES_NEW_TEXT", "FILES_REFRESH",
                     "FILES_RECONCILE", "FILES_CLEAR_SELECTION"}))
    return readFilesAs<FolderFilesPayload>(payload);
  if (action == "FILES_SEARCH") return readFilesAs<FolderFilesSearchPayload>(payload);
  if (action == "FILES_PAGE") return readFilesAs<FolderFilesPagePayload>(payload);
  if (oneOf(action, {"FILES_OPEN_SOURCE", "FILES_EDIT_TEXT", "FILES_DELETE", "FILES_RETRY",
                     "FILES_DOWNLOAD"}))
    return readFilesAs<FolderFilesDocumentPayload>(payload);
  if (oneOf(action, {"FILES_DELETE_CONFIRM", "FILES_CANCEL_MODAL", "FILES_TEXT_DISCARD"}))
    return readFilesAs<FolderFilesModalPayload>(payload);
  if (action == "FILES_SELECT") return readFilesAs<FolderFilesSelectPayload>(payload);
  if (action == "FILES_TEXT_RESOLVE") return readFilesAs<FolderFilesResolvePayload>(payload);
  if (action == "FILES_TEXT_STATUS") return readFilesAs<FolderFilesTextStatusPayload>(payload);
  return std::nullopt;
}

}  // namespace norvale
