/*
 * Holds two decisions over JSON whose shape is not assumed: which recording notes the chat shows,
 * and whether the sharing panel may act. Both read a field's type before its value, so a malformed
 * field cannot throw.
 */
#include "app/lifecycle/SharedOperations.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

using nlohmann::json;

}  // namespace

std::optional<json> chatRecordingNotes(const json& projection, bool hasFooter) {
  const json* detailsOpen = member(projection, "detailsOpen");
  // Only the boolean true hides the notes; the string "true" does not.
  if (detailsOpen != nullptr && detailsOpen->is_boolean() && detailsOpen->get<bool>()) {
    return std::nullopt;
  }
  if (!hasFooter || !projection.is_object() || projection.empty()) return std::nullopt;
  const json* notes = member(projection, "notes");
  if (notes == nullptr || !notes->is_object()) return std::nullopt;
  return *notes;
}

bool sharingMayAct(const SharingPermissionInputs& in) {
  if (!in.capturedClientAlive || in.currentClient != in.capturedClient) return false;
  // An empty optional never equals a captured value, so a closed panel is refused here.
  if (in.sharingInstance != in.capturedInstance) return false;
  if (in.sharingMeetingID != in.capturedMeetingID) return false;
  if (in.requestGeneration != in.capturedGeneration) return false;
  if (in.meeting == nullptr) return false;
  const json* canManage = member(*in.meeting, "can_manage");
  if (canManage == nullptr || !canManage->is_boolean() || !canManage->get<bool>()) return false;
  const json* id = member(*in.meeting, "id");
  // The type test must come first, because get_ref throws on a mismatch.
  if (id == nullptr || !id->is_string() ||
      id->get_ref<const std::string&>() != in.capturedMeetingID) {
    return false;
  }
  return in.sessionUsable;
}

}  // namespace norvale
