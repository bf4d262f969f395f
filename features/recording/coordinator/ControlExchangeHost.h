#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/CaptureControlAction.h"
#include "features/recording/coordinator/CaptureFlowState.h"
#include "features/recording/rules/PendingCaptureControl.h"

namespace norvale {

// What the exchange of a pause, a resume or an end with the service asks of
// the recording: whether the control is still the one in force, its guarded
// requests, the record of the control the service has yet to confirm, and
// what the recording adopts of the session before and after the write.
// Main thread only.
class ControlExchangeHost {
 public:
  virtual ~ControlExchangeHost() = default;

  // Valid, on epoch `e`, allowed to act, the control `attempt` still in
  // force on session `sessionID` and the recording in `expectedState`.
  virtual bool controlCurrent(std::int64_t e, const crypto::UUID& attempt,
                              const std::string& sessionID,
                              CaptureFlowState expectedState) const = 0;
  // The recording's guarded request on epoch `e` (refused once stale).
  virtual Task<nlohmann::json> request(std::string path, std::string method,
                                       std::optional<nlohmann::json> body,
                                       std::optional<std::string> key, std::int64_t e) = 0;
  // Writes `control` with `commit` run before the request is prepared, sent
  // and sent again; a failure of the transport is reported as the
  // recording's.
  virtual Task<nlohmann::json> writeCommitted(std::string path, PendingCaptureControl control,
                                              std::function<void()> commit) = 0;
  // The control written earlier whose outcome the service has not
  // confirmed, if any; storing one replaces it and forgets that a resume
  // of it was confirmed.
  virtual std::optional<PendingCaptureControl> pendingControl() const = 0;
  virtual void storePendingControl(PendingCaptureControl control) = 0;
  // The recording's input is already known to be unconfirmed.
  virtual bool inputUnconfirmed() const = 0;
  // The session as read right before the write.
  virtual void adoptSession(const nlohmann::json& session) = 0;
  // The write of `action` is about to leave: an END stops the heartbeat,
  // a PAUSE or an END waits for its response.
  virtual void writing(CaptureControlAction action) = 0;
  // A PAUSE or RESUME reply that keeps the session going renews its lease.
  virtual void retainLease(const nlohmann::json& reply) = 0;
};

}  // namespace norvale
