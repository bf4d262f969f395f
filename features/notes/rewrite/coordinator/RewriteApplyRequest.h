#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale {

// The pieces of applying a proposed rewrite that need no service or editor:
// which blocks a partial apply may name, the identity the editor holds the
// input under, the apply request, the check of the saved note it returns,
// and what a failure after sending means. Pure; main thread.
class RewriteApplyRequest {
 public:
  RewriteApplyRequest() = delete;

  // The most blocks a partial apply names.
  static constexpr std::size_t maximumSelectedBlocks = 12;

  // 1 ... 12 distinct canonical lower-case UUIDs; checked before any request.
  static bool selectionAdmitted(const std::vector<std::string>& blockIDs);

  // The identity the editor holds its input under: the editor's identity
  // and revisions from its fresh target answer, the operation and the
  // candidate's id and version.
  static nlohmann::json identity(const nlohmann::json& target, const std::string& operation,
                                 const nlohmann::json& candidate);

  // The apply body: the three expected versions, and for a partial apply
  // the chosen ids in their order with the digest of the re-read partial
  // proposal's canonical JSON.
  static nlohmann::json body(const nlohmann::json& candidate,
                             const std::optional<std::vector<std::string>>& selectedBlockIDs,
                             const std::optional<nlohmann::json>& partialProposal);

  // The saved note the apply returns: canonical note content of this
  // meeting and kind, no older than the note the candidate was made for.
  static bool savedNoteAccepted(const nlohmann::json& saved, const nlohmann::json& candidate,
                                const std::string& meeting, const std::string& kind);

  // What a failure after the apply was sent means.
  enum class DispatchedFailure {
    // The service refused before committing: ask the editor to give the
    // input back; only once it did is the outcome known.
    refusedBeforeCommit,
    // It may have been committed: keep everything for a reconcile.
    unknown,
  };
  static DispatchedFailure classify(const std::exception_ptr& error, bool outcomeAlreadyUncertain,
                                    bool saveKnown, bool editorPresent);
};

}  // namespace norvale
