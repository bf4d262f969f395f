#pragma once

#include "features/notes/images/authoring/NoteImagePendingPrompt.h"

namespace norvale {

class AlertPresenter;
class Executor;

// The pending-image question as an alert on the note window. The alert runs
// a nested main loop, so it is shown from a job of its own on `main`: the
// asking task stays suspended meanwhile and may be retired; a task retired
// before the job runs shows nothing. Main thread; the presenter outlives it.
class AlertNoteImagePendingPrompt final : public NoteImagePendingPrompt {
 public:
  AlertNoteImagePendingPrompt(Executor& main, AlertPresenter& alerts);
  Task<NoteImagePendingChoice> ask() override;

 private:
  Executor& main_;
  AlertPresenter& alerts_;
};

}  // namespace norvale
