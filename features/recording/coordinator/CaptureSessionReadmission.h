#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/recording/rules/InputRecovery.h"
#include "features/recording/rules/RecordingReadmission.h"

namespace norvale {

class CaptureSessionReadmissionHost;

// Carries a discarding recording whose capture lease ran out into a new
// capture session. It starts only for a current recording with a session
// record naming its session and device, and only once at a time; the
// stream is suspended meanwhile. It then reads the meeting (which must still
// grant raw audio, editing and management) and the lapsed session, and asks
// the service for a new session with one prepared request that a passing
// failure repeats unchanged. A version conflict or a session that ended
// meanwhile starts again from the meeting read; a lease that lapsed before
// the reply was taken waits and starts again; any other lasting failure ends
// the recording. Without a local capture the sources are acquired again
// under an input recovery record of its own, and after ten minutes of
// trying without one the recording ends. A session opened for a request
// that is no longer used is ended, not left to run out its lease.
//
// - Main thread only; its task runs in the owner's scope and falls silent
//   once cancelled, overtaken by another re-admission, or when the epoch,
//   capture run or capture epoch changed.
// - `inputRecovery` is the recording's record, which the input recovery and
//   the sleep/wake resumption read and write too.
class CaptureSessionReadmission {
 public:
  CaptureSessionReadmission(std::optional<InputRecovery>& inputRecovery,
                            CaptureSessionReadmissionHost& host, TaskScope& scope);
  CaptureSessionReadmission(const CaptureSessionReadmission&) = delete;
  CaptureSessionReadmission& operator=(const CaptureSessionReadmission&) = delete;

  // Starts on epoch `e`; `localEpoch` is the capture epoch that keeps
  // running locally, none when the sources must be acquired again. Nothing
  // when it may not start; `pending()` tells.
  void begin(std::int64_t e, std::optional<crypto::UUID> localEpoch);
  // Forgets the re-admission, with the recovery record it opened.
  void cancel();
  // An END or PAUSE meanwhile: a session already opened for it is ended,
  // then it is cancelled.
  void stop(std::int64_t e);
  bool pending() const { return record_.has_value(); }

 private:
  Task<void> readmission(std::int64_t e, std::optional<crypto::UUID> run, crypto::UUID id,
                         std::optional<crypto::UUID> localEpoch, std::string previousSession,
                         std::string device);
  bool still(const crypto::UUID& id) const { return record_ && record_->id == id; }
  // Clears the input recovery record this re-admission opened, if still in
  // force.
  void dropRecovery();
  void endUnused(const nlohmann::json& record, const std::string& previousSession,
                 const std::string& device, std::int64_t e);
  Task<void> sendUnusedEnd(std::int64_t e, std::string id, nlohmann::json body);

  std::optional<InputRecovery>& inputRecovery_;
  CaptureSessionReadmissionHost& host_;
  TaskScope& scope_;
  std::optional<RecordingReadmission> record_;
  std::optional<TaskHandle> task_;
  // The input recovery record opened while acquiring the sources again.
  std::optional<crypto::UUID> recoveryID_;
};

}  // namespace norvale
