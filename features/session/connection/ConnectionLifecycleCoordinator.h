#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "base/async/TaskScope.h"
#include "base/bridge/SlotRevision.h"
#include "features/session/connection/ConnectionFailure.h"

namespace norvale {

class Executor;

// The user-visible answer to "can the application reach the service right
// now?" for one signed-in session. Ordinary service calls report their
// outcome (unavailable(), observedSuccess()); the user asks for a new attempt
// with retry(epoch) and the epoch the page last saw; the coordinator's own
// probe decides how that attempt ends. The state is published as snapshot()
// (the shell's "connectionState"); neutral() stands in while no coordinator
// exists.
//
// Owns its probe task through a TaskScope on the main executor. Main thread
// only; every call returns at once and never throws. Stale probe results are
// shut out by a flight token and by `current`, not by locks. While a probe is
// in flight, reports of ordinary calls are ignored. retire() ends it for
// good; destroying it cancels a running probe and drops its result unseen.
//
// Callbacks run on the main thread and may call back into the coordinator
// (retire() included), but must not destroy it: post the destruction.
class ConnectionLifecycleCoordinator {
 public:
  // Whether the session binding this coordinator was made for is still the
  // live one.
  using Current = std::function<bool()>;
  // A readiness check against the service: returns when it answers, throws
  // otherwise.
  using Probe = std::function<Task<void>()>;
  using Callback = std::function<void()>;

  ConnectionLifecycleCoordinator(Executor& executor, Current current, Probe probe);
  ~ConnectionLifecycleCoordinator();
  ConnectionLifecycleCoordinator(const ConnectionLifecycleCoordinator&) = delete;
  ConnectionLifecycleCoordinator& operator=(const ConnectionLifecycleCoordinator&) = delete;

  // Called after every state change (not by retire()).
  Callback onChange;
  // Called after a probe succeeded, once onChange has run.
  Callback onRecovered;

  std::int64_t epoch() const { return epoch_; }
  // "IDLE", "CHECKING", "REACHABLE" or "UNAVAILABLE".
  std::string_view phase() const;

  // {"epoch", "phase", "busy", "message", "errorCode", "httpStatus",
  //  "requestID", "canRetry"}
  nlohmann::json snapshot() const;
  static nlohmann::json neutral();
  // Moves with every change of the coordinator's own state, and only then:
  // with canRetry() it stands for snapshot(), so the shell keeps its slot
  // while both stay. canRetry() also asks whether the binding is still the
  // live one, which no number here follows.
  std::uint64_t snapshotRevision() const { return snapshotRevision_.value(); }
  bool canRetry() const;

  // A service call failed. Only a transport failure moves the state; a
  // refusal of the request itself leaves it alone. Starts no probe.
  void unavailable(const std::exception& error);
  void unavailable(std::exception_ptr error);
  // A service call succeeded.
  void observedSuccess();
  // The user asks for a probe; `epoch` is the one the page showed.
  void retry(std::int64_t epoch);
  void retire();

 private:
  enum class Phase { idle, checking, reachable, unavailable };

  bool guardPasses() const;
  bool acceptsFlight(std::uint64_t token) const;
  void recordUnavailable(const ConnectionFailure& failure);
  void notifyChange();
  // Every change of the state moves the epoch the page sees, and the number.
  void advance();
  Task<void> runProbe(std::uint64_t token);

  Current current_;
  Probe probe_;
  std::int64_t epoch_ = 1;
  SlotRevision snapshotRevision_;
  Phase phase_ = Phase::idle;
  std::optional<ConnectionFailure> failure_;
  // Token of the probe now running; a serial number, never reused.
  std::optional<std::uint64_t> flight_;
  std::uint64_t lastFlight_ = 0;
  TaskHandle task_;
  bool retired_ = false;
  // Last: destroyed first, so no probe frame outlives the state it reads.
  TaskScope scope_;
};

}  // namespace norvale
