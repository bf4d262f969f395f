/*
 * Sorts failures into lost access or not, and reads the edit right out of a meeting record. A
 * record that does not fit is reported as an HTTPFailure of status 0, which the denial check
 * answers with false, so a malformed reply does not count as lost access.
 */
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"

#include <nlohmann/json.hpp>
#include <string>

#include "base/check/ExceptionAs.h"
#include "base/json/BridgeValues.h"
#include "features/notes/document/rules/NoteDocumentHelpers.h"
#include "features/session/failures/NoteRecoveryAccessFailure.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

using notedocument::textEquals;

bool deniesRefusal(const HTTPFailure& failure) {
  const std::string code = failure.safeCode().value_or("");
  // A code counts only under its own status: 403 with "NOT_FOUND" gives false.
  switch (failure.status()) {
    case 401:
      return code == "UNAUTHENTICATED" || code == "SESSION_REVOKED" ||
             code == "ACCOUNT_UNAVAILABLE";
    case 403:
      return code == "EDIT_FORBIDDEN" || code == "PILOT_REQUIRED";
    case 404:
      return code == "NOT_FOUND";
    default:
      return false;
  }
}

}  // namespace

bool NoteRecoveryAccessPolicy::denies(std::exception_ptr error) {
  if (exceptionIs<NoteRecoveryAccessFailure>(error)) return true;
  const auto* failure = exceptionAs<HTTPFailure>(error);
  return failure != nullptr && deniesRefusal(*failure);
}

bool NoteRecoveryAccessPolicy::currentEditPermission(const nlohmann::json& meeting,
                                                     std::string_view meetingID,
                                                     std::string_view workspaceID) {
  // Identity comes first, so the edit right of another meeting or workspace is never returned.
  if (!textEquals(member(meeting, "id"), meetingID) ||
      !textEquals(member(meeting, "workspace_id"), workspaceID)) {
    throw HTTPFailure(0);
  }
  const nlohmann::json* access = member(meeting, "effective_access");
  if (access == nullptr || !access->is_object()) throw HTTPFailure(0);
  const nlohmann::json* edit = member(*access, "edit_note");
  // Throwing here keeps an unreadable right apart from a genuine false.
  if (edit == nullptr || !edit->is_boolean()) throw HTTPFailure(0);
  return edit->get<bool>();
}

}  // namespace norvale
