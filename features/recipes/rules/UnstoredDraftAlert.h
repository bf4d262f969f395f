#pragma once

#include "features/drafts/rules/DraftStoreRefusal.h"
#include "platform/ui/AlertPresenter.h"

namespace norvale {

// The question an editor's exit asks when the draft it would close on
// cannot be stored: back to the editor (the default), or close without the
// changes that could not be stored, which is also what a quit that nobody
// answers takes (no answer keeps more: the draft as last stored stays
// either way). It says why, so the person knows what to free or unlock.
//
// Main thread only (the alert runs a nested main loop).
class UnstoredDraftAlert {
 public:
  enum class Answer { keepEditing, closeWithoutChanges };
  // What the exit closes after: the person's editing, or a discard they
  // asked for that could not be recorded (the draft as last stored stays
  // on this PC then, and the question says so).
  enum class After { editing, unrecordedDiscard };

  static AlertRequest request(const DraftStoreRefusal& refusal, After after = After::editing);
  static Answer ask(AlertPresenter& alerts, const DraftStoreRefusal& refusal,
                    After after = After::editing);
};

}  // namespace norvale
