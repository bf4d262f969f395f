#include "features/notes/editor/rules/EditorDraftState.h"

#include <algorithm>

namespace norvale {

void EditorDraftState::observe(std::int64_t revision) {
  latestRevision_ = std::max(latestRevision_, revision);
}

void EditorDraftState::committed(std::int64_t revision) {
  cleanRevision_ = std::max(cleanRevision_, revision);
}

bool EditorDraftState::acceptClean(std::int64_t localRevision, std::int64_t baseRevision,
                                   std::int64_t baseOrderVersion, std::int64_t currentRevision,
                                   std::int64_t currentOrderVersion, bool idle) {
  if (!idle || localRevision < latestRevision_ || baseRevision != currentRevision ||
      baseOrderVersion != currentOrderVersion || localRevision < cleanRevision_) {
    return false;
  }
  latestRevision_ = localRevision;
  cleanRevision_ = localRevision;
  return true;
}

}  // namespace norvale
