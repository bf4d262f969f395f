#include "features/notes/editor/rules/EditorHistoryState.h"

#include <utility>

namespace norvale {

void EditorHistoryState::reset() {
  *this = EditorHistoryState();
}

bool EditorHistoryState::available(EditorHistoryAction action, std::int64_t minimumRevision) const {
  if (!revision_ || *revision_ < minimumRevision || pendingRequestID_) return false;
  return action == EditorHistoryAction::undo ? canUndo_ : canRedo_;
}

std::optional<std::int64_t> EditorHistoryState::begin(EditorHistoryAction action,
                                                      std::int64_t minimumRevision,
                                                      std::string requestID) {
  if (!available(action, minimumRevision)) return std::nullopt;
  pendingRequestID_ = std::move(requestID);
  return revision_;
}

bool EditorHistoryState::accept(std::int64_t revision, bool canUndo, bool canRedo,
                                const std::optional<std::string>& requestID,
                                std::int64_t minimumRevision) {
  if (requestID && requestID == pendingRequestID_) pendingRequestID_.reset();
  if (revision < minimumRevision || (revision_ && revision < *revision_)) return false;
  // With no report stored, any non-negative revision passes.
  if (!revision_ && revision < 0) return false;
  revision_ = revision;
  canUndo_ = canUndo;
  canRedo_ = canRedo;
  return true;
}

bool EditorHistoryState::expire(const std::string& requestID) {
  if (!pendingRequestID_ || *pendingRequestID_ != requestID) return false;
  pendingRequestID_.reset();
  canUndo_ = false;
  canRedo_ = false;
  return true;
}

}  // namespace norvale
