/*
 * Runs the summary write as a chain of awaited steps and asks again after the steps before the
 * replacement whether the caller and the admission still hold, because either can change while a
 * step is suspended.
 */
#include "features/notes/editor/host/EndSummaryApplication.h"

#include <optional>
#include <utility>

#include "features/notes/editor/host/SummaryEditor.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

Task<bool> EndSummaryApplication::run(std::string operation, SummaryEditor& editor,
                                      std::function<bool()> current,
                                      std::function<Task<bool>()> inhibitShell,
                                      std::function<Task<bool>(Guard)> apply,
                                      std::function<Task<void>()> replace) {
  const std::optional<SummaryAdmission> admission = co_await editor.acquireSummary(operation);
  if (!admission) co_return false;
  auto holds = [&editor, current, admission = *admission] {
    return current() && editor.ownsSummary(admission);
  };
  if (!holds()) co_return false;
  if (!co_await inhibitShell()) co_return false;
  if (!holds()) co_return false;
  // The guard owns copies of the caller's check and the admission but refers to the editor, so it
  // must not be called after the editor is gone.
  Guard guard = [holds] {
    if (!holds()) throw AudioCaptureFailure(AudioCaptureFailure::Kind::staleEpoch);
  };
  if (!co_await apply(std::move(guard))) co_return false;
  if (!holds()) co_return false;
  co_await replace();
  co_return true;
}

}  // namespace norvale
