#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

// The note header's attendee caption of a meeting record. Pure.
struct NoteMetadataPresentation {
  static bool includesSelf(const nlohmann::json& meeting, std::string_view actorID);
  static std::string attendeesCaption(const nlohmann::json& meeting, std::string_view actorID);
};

}  // namespace norvale
