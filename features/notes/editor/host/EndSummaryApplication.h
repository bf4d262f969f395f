#pragma once

#include <functional>
#include <string>

#include "base/async/Task.h"

namespace norvale {

class SummaryEditor;

// The shared sequence that writes a summary into the open note under the
// editor's admission: acquire the admission; with the caller current and the
// admission still owned, inhibit the shell page; again, run the service
// write, handing it a guard it must call right before it commits (the guard
// throws AudioCaptureFailure staleEpoch once the caller is no longer current
// or the admission was lost, so a stale write never commits); again, run
// `replace`, where the caller waits for the rewritten note
// (SummaryEditor::awaitSummaryReplacement) and keeps that answer itself.
// True when every step ran; false at the first refusal.
//
// Releasing the admission is the caller's, on every exit. An error `apply`
// lets escape (the guard's included) ends the run with that error. Main
// thread only; `editor` must outlive the run.
class EndSummaryApplication {
 public:
  using Guard = std::function<void()>;

  EndSummaryApplication() = delete;

  static Task<bool> run(std::string operation, SummaryEditor& editor, std::function<bool()> current,
                        std::function<Task<bool>()> inhibitShell,
                        std::function<Task<bool>(Guard)> apply,
                        std::function<Task<void>()> replace);
};

}  // namespace norvale
