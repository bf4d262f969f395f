/*
 * Builds the attendee caption from two separate readings of one meeting record: how many labels it
 * lists, and whether the signed-in user took part. The second does not change the first, so the
 * user is not subtracted from the count.
 */
#include "features/notes/document/rules/NoteMetadataPresentation.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"

namespace norvale {

namespace {

std::size_t participantCount(const nlohmann::json& meeting) {
  const nlohmann::json* labels = member(meeting, "participant_labels");
  if (labels == nullptr || !labels->is_array()) return 0;
  // One label that is not a string voids the whole list: ["A", 3] counts as 0, not 1.
  for (const nlohmann::json& label : *labels) {
    if (!label.is_string()) return 0;
  }
  return labels->size();
}

}  // namespace

bool NoteMetadataPresentation::includesSelf(const nlohmann::json& meeting,
                                            std::string_view actorID) {
  const nlohmann::json* attended = member(meeting, "self_attended");
  if (attended != nullptr && attended->is_boolean() && attended->get<bool>()) return true;
  // Both ids are parsed so that different spellings of one UUID compare equal; an actor id that
  // does not parse never matches.
  const std::optional<crypto::UUID> actor = crypto::UUID::parse(actorID);
  if (!actor) return false;
  const nlohmann::json* author = member(meeting, "author");
  const nlohmann::json* userID = author != nullptr ? member(*author, "user_id") : nullptr;
  if (userID == nullptr || !userID->is_string()) return false;
  const std::optional<crypto::UUID> authorID =
      crypto::UUID::parse(userID->get_ref<const std::string&>());
  return authorID && *authorID == *actor;
}

std::string NoteMetadataPresentation::attendeesCaption(const nlohmann::json& meeting,
                                                       std::string_view actorID) {
  const std::size_t count = participantCount(meeting);
  if (includesSelf(meeting, actorID)) {
    // Two labels give "自分、ほか2人" with the user and "2人" without.
    if (count == 0) return "自分";
    return "自分、ほか" + std::to_string(count) + "人";
  }
  if (count == 0) return "参加者を追加";
  return std::to_string(count) + "人";
}

}  // namespace norvale
