/*
 * Carries out one control of a capture session, such as a pause, resume or end, and returns the
 * service's checked receipt. run() reads the session, builds the request from the version and
 * state just read, records it as pending, posts it and checks the reply. When a successful read or
 * write returns to a control that was overtaken meanwhile, the result is empty instead of a
 * failure. After an input gap the pending record is stored later, by commit(), once the lease is
 * known to be live.
 */
#include "features/recording/coordinator/ControlExchange.h"

#include <exception>
#include <utility>

#include "features/recording/coordinator/CaptureControlAction.h"
#include "features/recording/coordinator/ControlExchangeHost.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/FailureStage.h"
#include "features/recording/rules/OperationFailure.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Kind = AudioCaptureFailure::Kind;

}  // namespace

ControlExchange::ControlExchange(Environment environment, const std::optional<CaptureLease>& lease,
                                 ControlExchangeHost& host)
    : environment_(std::move(environment)), lease_(lease), host_(host) {}

bool ControlExchange::current(const Control& control) const {
  return host_.controlCurrent(control.e, control.attempt, control.sessionID, control.expectedState);
}

// Throws an OperationFailure naming the stage when the read or the write fails, even if the
// control was overtaken meanwhile, because the failure is looked at first.
Task<std::optional<ControlExchange::Receipt>> ControlExchange::run(Control control) {
  const std::optional<std::string> readPath = CapturePath::session(control.sessionID);
  const std::optional<std::string> writePath = CapturePath::control(control.sessionID);
  if (!readPath || !writePath) throw AudioCaptureFailure(Kind::invalidState);
  json session;
  std::exception_ptr failure;
  try {
    session = co_await host_.request(*readPath, "GET", std::nullopt, std::nullopt, control.e);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw OperationFailure(FailureStage::controlRead, failure);
  // Checked before the session is adopted, so a read that returns late cannot change the
  // recording's state.
  if (!current(control)) co_return std::nullopt;

  host_.adoptSession(session);
  host_.writing(control.action);
  Receipt receipt;
  // Taken before the POST leaves, so the time the request is under way falls after it.
  receipt.sentAt = environment_.spoolNow();
  // Built (and refused when the read lacks a version) also when a pending
  // control is repeated in its place.
  const json fresh = body(control, session);
  std::optional<PendingCaptureControl> record;
  const std::optional<PendingCaptureControl> pending = host_.pendingControl();
  // The stored record is repeated with its own key and body. If it was built on version 4 and this
  // read says 5, the repeat still sends 4, so the service gets the same request again.
  if (control.resumePending && pending && pending->sessionID == control.sessionID &&
      pending->action == wireName(control.action)) {
    record = *pending;
  } else {
    record = PendingCaptureControl(control.sessionID, std::string(wireName(control.action)),
                                   crypto::UUID::random().lowercaseString(), fresh);
    // After an input gap the record is kept only once its write leaves
    // under a live lease (commit below).
    if (!control.inputGap) host_.storePendingControl(*record);
  }

  try {
    if (!control.inputGap) {
      receipt.reply =
          co_await host_.request(*writePath, "POST", record->bodyValue(), record->key, control.e);
    } else {
      // The callback holds copies, so what it stores is the very record that is sent.
      const PendingCaptureControl committed = *record;
      receipt.reply = co_await host_.writeCommitted(
          *writePath, committed, [this, control, committed] { commit(control, committed); });
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Nothing here clears the stored record, so a later run with `resumePending` can repeat a write
  // whose outcome is unknown.
  if (failure) throw OperationFailure(FailureStage::controlWrite, failure);
  // The service may have carried out the control, but an overtaken one neither has its receipt
  // checked nor retains a lease.
  if (!current(control)) co_return std::nullopt;
  checkReceipt(control, receipt.reply);
  co_return receipt;
}

// A capture state that is missing or not a string is sent as an empty string, so the field is
// always present.
json ControlExchange::body(const Control& control, const json& session) const {
  json body = {{"expected_session_version", RecordingDiagnostics::integer(session, "version")},
               {"expected_capture_state",
                session.contains("capture_state") && session["capture_state"].is_string()
                    ? session["capture_state"]
                    : json("")},
               {"action", std::string(wireName(control.action))},
               {"reason", "USER"}};
  // A resume never carries this flag. For the other actions one sign of missing input is enough,
  // and the field is left out rather than sent as false.
  if (control.action != CaptureControlAction::resume &&
      (control.drainIncomplete || control.directIncomplete || host_.inputUnconfirmed())) {
    body["input_unconfirmed"] = true;
  }
  if (control.action == CaptureControlAction::end && control.directStt)
    body["direct_stt"] = *control.directStt;
  if (control.serverCheck) {
    body["relay_input_end_request_id"] = control.serverCheck->lowercaseString();
  }
  if (control.action == CaptureControlAction::end && control.summaryChoice) {
    // The choice is kept as JSON text and parsed so that it goes in as a value, not as a quoted
    // string. Malformed text throws before a record is stored or a POST is sent.
    body["summary_choice"] = json::parse(*control.summaryChoice);
  }
  return body;
}

void ControlExchange::commit(const Control& control, const PendingCaptureControl& record) {
  if (control.cancellation.isCancelled() || !current(control)) {
    throw AudioCaptureFailure(Kind::staleEpoch);
  }
  // A deadline equal to the clock counts as run out: with the clock at 500, a deadline of 500 is
  // refused and 501 passes.
  if (!lease_ || lease_->deadlineNS() <= environment_.leaseNowNS()) {
    throw AudioCaptureFailure(Kind::leaseExpired);
  }
  // The session client may run this more than once for one request (before
  // preparing it, before sending it, before a resend after a 401): storing
  // the same record again changes nothing.
  host_.storePendingControl(record);
}

// Accepts a reply only for this session and meeting, and only in a state that fits the action. The
// lease is retained only for a session that goes on.
void ControlExchange::checkReceipt(const Control& control, const json& reply) {
  RecordingDiagnostics::validateFinalizationMetadata(reply);
  if (!RecordingDiagnostics::stringEquals(reply, "id", control.sessionID) ||
      !RecordingDiagnostics::stringEquals(reply, "meeting_id", environment_.meetingID)) {
    throw AudioCaptureFailure(Kind::invalidReceipt);
  }
  const bool ended = RecordingDiagnostics::stringEquals(reply, "state", "ENDED") ||
                     RecordingDiagnostics::stringEquals(reply, "state", "ENDED_ABNORMAL");
  // Accepted for every action, so a pause or resume that finds the session completed also
  // succeeds, without a lease to retain.
  if (ended && RecordingDiagnostics::stringEquals(reply, "capture_state", "COMPLETED")) return;
  const bool active = RecordingDiagnostics::stringEquals(reply, "state", "ACTIVE");
  const bool paused =
      active && RecordingDiagnostics::stringEquals(reply, "capture_state", "PAUSED");
  const bool recording =
      active && RecordingDiagnostics::stringEquals(reply, "capture_state", "RECORDING");
  if ((control.action == CaptureControlAction::pause && paused) ||
      (control.action == CaptureControlAction::resume && recording)) {
    host_.retainLease(reply);
    return;
  }
  // Reached, for example, when a resume is answered with a paused session, or an end with one that
  // is still active.
  throw AudioCaptureFailure(Kind::invalidState);
}

}  // namespace norvale
