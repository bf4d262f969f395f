#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/document/rules/NoteSaveRecoveryHost.h"

namespace norvale {

class Executor;

// Carries one note save from its send until the editor applied its result,
// and keeps the user's draft whenever the outcome is refused, in conflict or
// unknown. It never resends by itself: a resend (retry), opening the latest
// note (loadLatest) or giving up (abandon) is always the user's or the
// application's decision, and a resend carries the envelope's very bytes and
// ids. Its notice is snapshot() (the shell's "noteRecoveryState"), built so
// that it always passes the slot check.
//
// Knows no HTTP, window or editor: everything comes through its host.
// Main thread only. It owns its one running step through a TaskScope; at
// most one step is in flight, and a result is taken only while its flight,
// the pending operation and the host's saveOwnerCurrent still match, so
// stale results fall away without effect. Its reports to the host run on the
// main thread, stop at retire(), and may call back into the coordinator
// (retire() included) but must not destroy it: an owner that drops it from a
// report releases it later (a posted job).
class NoteSaveRecoveryCoordinator {
 public:
  NoteSaveRecoveryCoordinator(Executor& executor, std::unique_ptr<NoteSaveRecoveryHost> host);
  ~NoteSaveRecoveryCoordinator();
  NoteSaveRecoveryCoordinator(const NoteSaveRecoveryCoordinator&) = delete;
  NoteSaveRecoveryCoordinator& operator=(const NoteSaveRecoveryCoordinator&) = delete;

  void begin(NoteSaveEnvelope envelope);
  void retry(std::string_view operation, std::int64_t epoch);
  void loadLatest(std::string_view operation, std::int64_t epoch, bool confirmed);
  // The editor's verdict on a committed result.
  void applied(std::string_view editID, std::int64_t localRevision, std::string_view session);
  void rejected(std::string_view editID, std::int64_t localRevision, std::string_view session);
  void deliveryFailed(std::string_view editID, std::int64_t localRevision,
                      std::string_view session);
  void abandon();
  void retire();

  // The ten-key notice while it may be shown, else the hidden projection.
  nlohmann::json snapshot() const;
  bool hasPending() const { return pending_.has_value(); }
  bool canAbandon() const { return pending_.has_value() && !retired_; }
  const std::optional<NoteSaveEnvelope>& pending() const { return pending_; }
  // "HIDDEN", "RETRYING", "APPLYING", "UNKNOWN", "CONFLICT" or "REJECTED".
  std::string_view phase() const;
  std::int64_t epoch() const { return epoch_; }
  bool deliveryUncertain() const { return deliveryUncertain_; }
  bool retired() const { return retired_; }
  bool inFlight() const { return flight_.has_value(); }

 private:
  enum class Phase { hidden, retrying, applying, unknown, conflict, rejected };
  using Ticket = std::uint64_t;

  bool isCurrent(const NoteSaveRecoveryOwner& owner) const;
  bool isReady(const NoteSaveEnvelope& envelope) const;
  bool isLatestReady(const NoteSaveEnvelope& envelope) const;
  bool accepted(const NoteSaveEnvelope& envelope, Ticket ticket) const;
  bool stillPending(const NoteSaveEnvelope& envelope) const;
  bool verdictApplies(std::string_view editID, std::int64_t localRevision,
                      std::string_view session) const;
  void changed();
  // The host while reports still reach it (none once retired).
  NoteSaveRecoveryHost* reportsTo() const;
  void clearMetadata();
  void send(const NoteSaveEnvelope& envelope);
  Task<void> runSend(NoteSaveEnvelope envelope, Ticket ticket);
  void classifySendFailure(const NoteSaveEnvelope& envelope, Ticket ticket,
                           std::exception_ptr error);
  void unknownOutcome(const NoteSaveEnvelope& envelope, std::exception_ptr error);
  void fetchComparison(const NoteSaveEnvelope& envelope);
  Task<void> runComparison(NoteSaveEnvelope envelope, Ticket ticket);
  Task<void> runLatest(NoteSaveEnvelope envelope, Ticket ticket);
  void clear();
  void dropTask();

  std::unique_ptr<NoteSaveRecoveryHost> host_;
  std::optional<NoteSaveEnvelope> pending_;
  Phase phase_ = Phase::hidden;
  std::int64_t epoch_ = 1;
  bool deliveryUncertain_ = false;
  std::string message_;
  std::optional<std::string> errorCode_;
  std::optional<std::int64_t> httpStatus_;
  std::optional<std::string> requestID_;
  std::optional<Ticket> flight_;
  Ticket lastTicket_ = 0;
  TaskHandle task_;
  bool retired_ = false;
  bool visible_ = false;
  // Last: destroyed first, so no step outlives the state it reads.
  TaskScope scope_;
};

}  // namespace norvale
