#include <exception>
#include <string>

#include "base/check/ExceptionAs.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/TranscriptPages.h"
#include "features/recording/rules/OperationFailure.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

Task<void> NativeAudioFlowCoordinator::reloadEndedTranscript(std::int64_t e) {
  // Without transcript access the service refuses the read, and that
  // refusal would reach the failure sink as a change of access after an
  // end that went well.
  if (!access_.transcript) co_return;
  std::exception_ptr failure;
  try {
    auto reload = refreshTranscript(e, !pages_->laterAvailable(), std::nullopt);
    co_await std::move(reload);
  } catch (...) {
    failure = std::make_exception_ptr(
        OperationFailure(FailureStage::postEndTranscript, std::current_exception()));
  }
  if (failure) terminalProjectionFailure(failure, e);
}

Task<void> NativeAudioFlowCoordinator::reloadEndedAssets(std::int64_t e) {
  // Without playback access the service refuses the read: that refusal
  // would reach the failure sink after an end that went well. A session
  // adopted meanwhile, or another epoch, owns the assets now.
  if (!access_.playback || sessionInfo_ || !valid_ || epoch_ != e) co_return;
  std::exception_ptr failure;
  try {
    auto reload = refreshAssets(e);
    co_await std::move(reload);
  } catch (...) {
    failure = std::make_exception_ptr(
        OperationFailure(FailureStage::postEndAssets, std::current_exception()));
  }
  if (failure) terminalProjectionFailure(failure, e);
}

void NativeAudioFlowCoordinator::terminalProjectionFailure(std::exception_ptr error,
                                                           std::int64_t e) {
  if (!valid_ || epoch_ != e) return;
  FailureStage stage = FailureStage::control;
  std::exception_ptr cause = error;
  if (const auto* wrapped = exceptionAs<OperationFailure>(error)) {
    stage = wrapped->stage();
    cause = wrapped->cause();
  }
  if (RecordingDiagnostics::httpStatusIn(cause, {401, 403, 404})) {
    // The sink words these as a change of access; it gets the error as
    // received so that it can name the stage itself.
    fail(error, e, std::nullopt, std::nullopt, false, true);
    return;
  }
  const bool stale = AudioCaptureFailure::kindOf(cause) == AudioCaptureFailure::Kind::staleEpoch;
  if (stale) {
    if (!admission_->canAct()) invalidate();
    return;
  }
  // The recording has ended; only its display failed, so the line invites a
  // retry rather than reporting a failed recording.
  if (RecordingDiagnostics::retryableLoadFailure(cause)) loadRetry_ = "DETAILS";
  status_ =
      "収録は停止していますが、結果の表示を読み込めませんでした。再試行してください。（確認コード"
      ": " +
      RecordingDiagnostics::diagnostic(cause, stage) + "）";
  publish();
}

}  // namespace norvale
