#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Cancellation.h"
#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/recording/coordinator/CaptureControlAction.h"
#include "features/recording/coordinator/CaptureFlowState.h"
#include "features/recording/ingress/CaptureLease.h"
#include "features/recording/rules/PendingCaptureControl.h"

namespace norvale {

class ControlExchangeHost;

// The exchange of one PAUSE, RESUME or END with the service, after the stop's
// drain: it reads the capture session, writes the control against the
// version and capture state it read, and checks the receipt. The body says
// whether audio may be missing (not for a RESUME), carries an END's
// summary choice and direct stop receipt, and the relay marker the service
// should check. A RESUME of a control still pending repeats that control's
// key and body; any other control gets a fresh key and is recorded as
// pending before it leaves, except after an input gap: then it is recorded
// only once the request is about to leave, and only while the control is in
// force and the lease holds. The receipt must name the session and the
// meeting and either end the capture (COMPLETED) or be the state the control
// asked for, which renews the lease.
//
// - Main thread only; it runs inside the control's task. It ends without
//   effect (nullopt) once the control is no longer the one in force, and
//   throws the read's failure at the controlRead stage and the write's at
//   controlWrite (as OperationFailure), invalidState or invalidReceipt for a
//   receipt it refuses.
class ControlExchange {
 public:
  struct Environment {
    std::string meetingID;
    std::function<double()> spoolNow;           // spool clock, seconds
    std::function<std::uint64_t()> leaseNowNS;  // the capture lease clock
  };
  struct Control {
    std::int64_t e = 0;
    crypto::UUID attempt;
    std::string sessionID;
    CaptureFlowState expectedState = CaptureFlowState::idle;
    CaptureControlAction action = CaptureControlAction::pause;
    std::optional<std::string> summaryChoice;  // an END's, as JSON text
    // A RESUME of the control the service has yet to confirm.
    bool resumePending = false;
    bool inputGap = false;
    // What the stop's drain found.
    bool drainIncomplete = false;
    bool directIncomplete = false;
    std::optional<nlohmann::json> directStt;
    std::optional<crypto::UUID> serverCheck;
    CancellationToken cancellation;
  };
  struct Receipt {
    nlohmann::json reply;
    // When the write left, on the spool clock.
    double sentAt = 0;
  };

  ControlExchange(Environment environment, const std::optional<CaptureLease>& lease,
                  ControlExchangeHost& host);
  ControlExchange(const ControlExchange&) = delete;
  ControlExchange& operator=(const ControlExchange&) = delete;

  Task<std::optional<Receipt>> run(Control control);

 private:
  bool current(const Control& control) const;
  nlohmann::json body(const Control& control, const nlohmann::json& session) const;
  // Records `record` as pending right before its write leaves; throws
  // staleEpoch once the control was overtaken and leaseExpired once the
  // lease ran out.
  void commit(const Control& control, const PendingCaptureControl& record);
  void checkReceipt(const Control& control, const nlohmann::json& reply);

  const Environment environment_;
  const std::optional<CaptureLease>& lease_;
  ControlExchangeHost& host_;
};

}  // namespace norvale
