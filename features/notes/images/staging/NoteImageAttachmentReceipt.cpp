/*
 * Converts a receipt between JSON and typed fields. The constructor checks the key set, then id,
 * state and version, and assigns the members only once all of them have passed. The wire method
 * writes the same three keys back, with the state as its wire name.
 */
#include "features/notes/images/staging/NoteImageAttachmentReceipt.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"

namespace norvale {

NoteImageAttachmentReceipt::NoteImageAttachmentReceipt(const nlohmann::json& reply) {
  constexpr auto corrupt = NoteImageStagingFailure::Kind::corrupt;
  if (!keys(reply, {"id", "state", "version"})) failStaging(corrupt);
  if (!NoteImageStagingJSON::uuid(member(reply, "id"))) failStaging(corrupt);
  const std::string* text = stringAt(reply, "state");
  const std::optional<NoteImageAttachmentState> state =
      text != nullptr ? noteImageAttachmentStateFromWire(*text) : std::nullopt;
  if (!state) failStaging(corrupt);
  const auto version = integer(member(reply, "version"), 1, kMaxSafeInteger);
  if (!version) failStaging(corrupt);
  // The dereference relies on the uuid check above having accepted this same member as text.
  id_ = *stringAt(reply, "id");
  state_ = *state;
  version_ = *version;
}

nlohmann::json NoteImageAttachmentReceipt::wire() const {
  return nlohmann::json{
      {"id", id_}, {"state", std::string(wireName(state_))}, {"version", version_}};
}

}  // namespace norvale
