#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The reply of GET "/v1/users/me/workspaces", read strictly, and what it
// means for the signed-in user: one usable personal workspace, or why not.
// A plain value; pure.
class PersonalWorkspaceResolution {
 public:
  enum class Kind { ready, admissionRequired, revoked, preparing, ambiguous };

  // Throws SessionFailure(invalidConfiguration) for any deviation from the
  // exact reply form; there is no partial acceptance.
  static PersonalWorkspaceResolution parse(const nlohmann::json& reply, std::string_view actor);

  Kind kind = Kind::preparing;
  std::optional<std::string> id;  // only with ready

  bool operator==(const PersonalWorkspaceResolution&) const = default;
};

}  // namespace norvale
