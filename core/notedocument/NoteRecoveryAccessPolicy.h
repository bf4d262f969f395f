#pragma once

#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace norvale {

// The one decision whether an error means lost access to the open note, and
// the edit permission of a re-read meeting record. Pure.
struct NoteRecoveryAccessPolicy {
  static bool denies(std::exception_ptr error);
  // Throws HTTPFailure(0) for a record that is not the open note's.
  static bool currentEditPermission(const nlohmann::json& meeting, std::string_view meetingID,
                                    std::string_view workspaceID);
};

}  // namespace norvale
