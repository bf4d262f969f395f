/*
 * Turns bridge JSON into typed command values and refuses the whole payload with nullopt as soon
 * as one member fails. Each read checks the key set and the member types first and only then
 * dereferences the pointers that the lookups return, so the checks must stay ahead of the final
 * return.
 */
#include "features/notes/document/rules/NoteDocumentCommands.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

std::optional<NoteOperationPayload> NoteOperationPayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"operation", "epoch"}) || !BridgeValues::uuid(member(payload, "operation")))
    return std::nullopt;
  const std::optional<std::int64_t> epoch = integer(member(payload, "epoch"), 1, kMaxSafeInteger);
  if (!epoch) return std::nullopt;
  return NoteOperationPayload{*stringAt(payload, "operation"), *epoch};
}

std::optional<NoteKindPayload> NoteKindPayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"kind"})) return std::nullopt;
  const std::string* kind = stringAt(payload, "kind");
  // Every other text, lower-case "raw" included, has to be refused here, because the return below
  // maps whatever is not "RAW" to false, which means ENHANCED.
  if (kind == nullptr || (*kind != "RAW" && *kind != "ENHANCED")) return std::nullopt;
  return NoteKindPayload{*kind == "RAW"};
}

std::optional<DraftNoteTitlePayload> DraftNoteTitlePayload::read(const nlohmann::json& payload) {
  if (!keys(payload, {"token", "title", "revision", "version", "flush"}) ||
      !BridgeValues::uuid(member(payload, "token")) ||
      !BridgeValues::text(member(payload, "title"), 500, true) ||
      !BridgeValues::boolean(member(payload, "flush")))
    return std::nullopt;
  const std::optional<std::int64_t> revision =
      integer(member(payload, "revision"), 1, kMaxSafeInteger);
  const std::optional<std::int64_t> version =
      integer(member(payload, "version"), 1, kMaxSafeInteger);
  if (!revision || !version) return std::nullopt;
  return DraftNoteTitlePayload{*stringAt(payload, "token"), *stringAt(payload, "title"), *revision,
                               *version, member(payload, "flush")->get<bool>()};
}

}  // namespace norvale
