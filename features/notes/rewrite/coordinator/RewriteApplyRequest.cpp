/*
 * Works out the parts of applying a rewrite candidate from the values passed in and keeps no state
 * between calls. The block selection can be refused before anything is built; the identity and
 * request body then copy versions out of the candidate, and the returned note is measured against
 * those same versions. A failed apply is sorted with the refusal rule that RewriteCancellation
 * uses for a stop.
 */
#include "features/notes/rewrite/coordinator/RewriteApplyRequest.h"

#include <set>

#include "base/crypto/Sha256.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "features/notes/rewrite/coordinator/RewriteCancellation.h"

namespace norvale {

using nlohmann::json;

bool RewriteApplyRequest::selectionAdmitted(const std::vector<std::string>& blockIDs) {
  if (blockIDs.empty() || blockIDs.size() > maximumSelectedBlocks) return false;
  std::set<std::string> seen;
  for (const std::string& id : blockIDs) {
    // The UUID check takes a JSON value, so the string is wrapped first. insert reports false for
    // an id already in the set, so one repeat refuses the whole selection.
    const json value = id;
    if (!NoteRewriteWire::uuid(&value) || !seen.insert(id).second) return false;
  }
  return true;
}

json RewriteApplyRequest::identity(const json& target, const std::string& operation,
                                   const json& candidate) {
  json identity = json::object();
  for (const char* key :
       {"session_id", "document_handle", "nonce", "local_revision", "selection_revision"}) {
    if (const json* value = member(target, key)) identity[key] = *value;
  }
  identity["operation_id"] = operation;
  // A candidate without an id or version gives null here, whereas a key missing from the target is
  // left out above.
  identity["candidate_id"] = candidate.value("id", json());
  identity["candidate_version"] = candidate.value("version", json());
  return identity;
}

json RewriteApplyRequest::body(const json& candidate,
                               const std::optional<std::vector<std::string>>& selectedBlockIDs,
                               const std::optional<json>& partialProposal) {
  json body = {{"expected_candidate_version", candidate.value("version", json())},
               {"expected_note_revision", candidate.value("expected_note_revision", json())},
               {"expected_order_version", candidate.value("expected_order_version", json())}};
  // Both must be present for a partial apply; otherwise the body stays that of a full one.
  if (selectedBlockIDs && partialProposal) {
    body["selected_block_ids"] = *selectedBlockIDs;
    body["expected_preview_sha256"] =
        crypto::sha256Hex(canonicalJSONData(partialProposal->at("proposed_note")));
  }
  return body;
}

bool RewriteApplyRequest::savedNoteAccepted(const json& saved, const json& candidate,
                                            const std::string& meeting, const std::string& kind) {
  if (!NoteRewriteWire::canonicalNote(saved, meeting, kind)) return false;
  const auto at = [](const json& object, const char* key) {
    return integer(member(object, key), 0, kMaxSafeInteger);
  };
  const std::optional<std::int64_t> revision = at(saved, "revision");
  const std::optional<std::int64_t> order = at(saved, "order_version");
  const std::optional<std::int64_t> expectedRevision = at(candidate, "expected_note_revision");
  const std::optional<std::int64_t> expectedOrder = at(candidate, "expected_order_version");
  // Equality passes: with 7 and 3 expected, a saved 7 and 3 is accepted, but 6 and 3 or 8 and 2 is
  // refused. An absent number also refuses.
  return revision && order && expectedRevision && expectedOrder && *revision >= *expectedRevision &&
         *order >= *expectedOrder;
}

RewriteApplyRequest::DispatchedFailure RewriteApplyRequest::classify(
    const std::exception_ptr& error, bool outcomeAlreadyUncertain, bool saveKnown,
    bool editorPresent) {
  // The flags are tested before the error, so a 409 counts as a refusal only while no earlier
  // outcome is in doubt.
  if (!outcomeAlreadyUncertain && !saveKnown && editorPresent &&
      RewriteCancellation::definiteRefusal(error))
    return DispatchedFailure::refusedBeforeCommit;
  return DispatchedFailure::unknown;
}

}  // namespace norvale
