#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/rules/InputRecovery.h"
#include "features/recording/rules/InputRecoveryBudget.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

class CaptureInputRecoveryHost;

// Carries a recording whose capture input broke into a capture of new
// sources. It starts only for a current recording and only within the
// budget of recoveries (a recovery beyond it ends the recording). The broken
// capture is halted, what it delivered is kept in the spool and still sent
// on the stream for at most a second, then the sources are acquired again:
// while the devices are away with the sound server they are asked for again
// every 100 ms for as long as the lease the recovery began under lasts. A
// sleep or a switch of user session meanwhile ends the recording. An END
// meanwhile is held and carried out once the sources are back, or at once
// when they are not being acquired yet.
//
// - Main thread only; its task runs in the owner's scope and falls silent
//   once cancelled, when its record was replaced, or when the epoch or
//   capture run changed.
// - `record()` is the recording's input recovery record, which the sleep and
//   wake resumption and the re-admission in a new capture session read and
//   write too.
class CaptureInputRecovery {
 public:
  CaptureInputRecovery(CaptureInputRecoveryHost& host, TaskScope& scope);
  CaptureInputRecovery(const CaptureInputRecovery&) = delete;
  CaptureInputRecovery& operator=(const CaptureInputRecovery&) = delete;

  // Recovers from `reason` on epoch `e` and capture run `run`.
  void begin(std::int64_t e, std::optional<crypto::UUID> run, AudioCaptureFailure reason);
  // An END while a recovery record is held: keeps its choice (the first
  // END's) and returns true; false when there is no record.
  bool stop(bool stopWithoutSummary);
  bool pending() const { return record_.has_value(); }
  // Forgets the record; its task falls silent.
  void cancel() { record_.reset(); }
  // A new recording starts with the full budget.
  void resetBudget() { budget_.clear(); }
  std::optional<InputRecovery>& record() { return record_; }

 private:
  Task<void> recovery(std::int64_t e, std::optional<crypto::UUID> run, crypto::UUID id,
                      std::function<void()> closeWindow);
  bool holds(const crypto::UUID& id) const { return record_ && record_->id == id; }
  // No record, or an END is held.
  bool stopRecorded() const { return !record_ || record_->stopWithoutSummary; }

  CaptureInputRecoveryHost& host_;
  TaskScope& scope_;
  std::optional<InputRecovery> record_;
  InputRecoveryBudget budget_;
};

}  // namespace norvale
