#include <nlohmann/json.hpp>
#include <utility>

#include "base/check/Verify.h"
#include "base/json/BridgeValues.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorHostViews.h"

namespace norvale {

void EditorHost::installImageAuthoring(std::unique_ptr<NoteImageAuthoringPort> authoring) {
  VERIFY(authoring != nullptr);
  state_->imageAuthoring->retire();
  state_->imageAuthoring = std::move(authoring);
}

std::optional<EditorImageDocument> EditorHost::imageDocument() const {
  const EditorHostState& s = *state_;
  if (!s.binding || s.stopped || !s.ready || !s.applied || !s.note || !s.note->is_object())
    return std::nullopt;
  const std::optional<std::int64_t> revision =
      integer(member(*s.note, "revision"), 0, kMaxSafeInteger);
  const std::string* kind = stringAt(*s.note, "kind");
  if (!revision || kind == nullptr) return std::nullopt;
  // Native code may put an image in only while nothing else holds or
  // changes the document and the user can see it.
  const bool quiet = !s.remoteFailureTerminal && !s.recoveryHold && !s.releaseRecoveryCommit &&
                     !s.composition && !s.transfer && !s.outstandingSnapshot &&
                     !s.pendingComparison && !s.summaryOperation && !s.settingsObscured &&
                     !s.modalInputInhibited;
  const bool editable = !s.readOnly && quiet && !s.saveBusy && !s.recoveryPending &&
                        !s.rewriteIdentity && !environment_.views->rootHiddenOrInHiddenAncestor();
  return EditorImageDocument{s.binding->sessionID(),
                             s.binding->handle(),
                             s.binding->nonce(),
                             *revision,
                             s.draftState.latestRevision(),
                             *kind,
                             editable};
}

}  // namespace norvale
