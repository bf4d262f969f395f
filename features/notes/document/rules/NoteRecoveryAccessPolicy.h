#pragma once

#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace norvale {

// The one decision whether a failure means the user lost access to the open
// note (the draft can no longer be saved and the note closes), and the edit
// right a freshly read meeting record grants. Used by the access re-check,
// the save path, save recovery, input release and history comparison.
//
// Pure functions of their arguments; the record is untrusted service data.
// Callable from any thread.
class NoteRecoveryAccessPolicy {
 public:
  NoteRecoveryAccessPolicy() = delete;

  // True for NoteRecoveryAccessFailure, and for an HTTPFailure of 401 with
  // "UNAUTHENTICATED", "SESSION_REVOKED" or "ACCOUNT_UNAVAILABLE", 403 with
  // "EDIT_FORBIDDEN" or "PILOT_REQUIRED", or 404 with "NOT_FOUND". Anything
  // else, 410 included, is false.
  static bool denies(std::exception_ptr error);

  // The record's "effective_access"."edit_note" after checking that the
  // record is `meetingID` of `workspaceID`. A record that is not (another id
  // or workspace, no access object, an edit right that is not a genuine
  // boolean) throws HTTPFailure with status 0 and nothing else.
  static bool currentEditPermission(const nlohmann::json& meeting, std::string_view meetingID,
                                    std::string_view workspaceID);
};

}  // namespace norvale
