#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

// The attendees part of the note header's metadata caption, and whether the
// signed-in user counts among the attendees. Reads an untrusted meeting
// record; any key of the wrong type counts as absent. Pure functions;
// callable from any thread.
class NoteMetadataPresentation {
 public:
  NoteMetadataPresentation() = delete;

  // True when "self_attended" is true, or when the actor and the author's
  // "user_id" are the same UUID (letter case aside).
  static bool includesSelf(const nlohmann::json& meeting, std::string_view actorID);
  // "自分", "自分、ほか" + n + "人", "参加者を追加" or n + "人", n being the
  // number of "participant_labels" (0 unless it is an array of texts).
  static std::string attendeesCaption(const nlohmann::json& meeting, std::string_view actorID);
};

}  // namespace norvale
