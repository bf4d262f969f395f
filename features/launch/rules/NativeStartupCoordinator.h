#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/TaskScope.h"
#include "base/bridge/SlotRevision.h"

namespace norvale {

class Executor;

// Holds back the signed-in interface at start until the configured service
// is known to speak this client's contract and the stored login has been
// restored: one attempt runs `check`, then `restore`, then reports ready.
// The current phase, with its Japanese status line, is published as
// snapshot() (the shell's start-up slot); when the service cannot be reached
// the user may retry().
//
// Phases: CONFIGURATION_REQUIRED (no launch configuration; final), CHECKING,
// WAITING_FOR_SERVER (the check failed; retry() starts a new attempt),
// RESTORING, READY (final). close() ends everything for good.
//
// An attempt is stale, and ends silently leaving the phase where it was, once
// the coordinator was closed, a newer attempt began, its task was cancelled
// or `current` answers false; it is checked before every step and after
// every await. An attempt that goes stale while it still holds the task
// handle keeps later attempts from starting: the owner replaces the
// coordinator when its context changes.
//
// Owns its attempt through a TaskScope on the main executor; destroying the
// coordinator cancels the attempt and frees its frame. Main thread only;
// every call returns at once and never throws. Callbacks run on the main
// thread and may call back into the coordinator (close() and retry()
// included) but must not destroy it: post the destruction.
class NativeStartupCoordinator {
 public:
  enum class Phase { configurationRequired, checking, waiting, restoring, ready };

  // The readiness check of the configured service: returns when it is ready
  // for this client, throws otherwise (the error itself is not shown).
  using Check = std::function<Task<void>()>;
  // Restores the stored login. Expected not to throw; an error that escapes
  // anyway ends the restore as though nothing could be restored.
  using Restore = std::function<Task<void>()>;
  // Whether the application's launch context is still the one this
  // coordinator was made for.
  using Current = std::function<bool()>;
  using Callback = std::function<void()>;

  NativeStartupCoordinator(Executor& executor, bool configured, Check check, Restore restore,
                           Current current);
  ~NativeStartupCoordinator();
  NativeStartupCoordinator(const NativeStartupCoordinator&) = delete;
  NativeStartupCoordinator& operator=(const NativeStartupCoordinator&) = delete;

  // Called after every phase change an attempt makes, and once by start()
  // without a configuration. Dropped by close().
  Callback onChange;
  // Called once the attempt reached READY, after onChange. Dropped by close().
  Callback onReady;

  // "CONFIGURATION_REQUIRED", "CHECKING", "WAITING_FOR_SERVER", "RESTORING",
  // "READY".
  static std::string_view rawValue(Phase phase);

  Phase phase() const { return phase_; }
  const std::string& message() const { return message_; }
  // {"phase": raw value, "busy": Boolean, "message": status line}
  nlohmann::json snapshot() const;
  // Moves whenever snapshot() would come out different, and only then: the
  // shell keeps its start-up slot while this stands.
  std::uint64_t snapshotRevision() const { return snapshotRevision_.value(); }
  // The slot of a finished start-up: {"phase":"READY","busy":false,"message":""}.
  static nlohmann::json ready();

  // Once: runs an attempt when configured, otherwise only calls onChange.
  void start();
  // A new attempt, only after start() and while WAITING_FOR_SERVER.
  void retry();
  void close();

 private:
  void run();
  Task<void> attempt(std::int64_t generation);
  bool isStale(std::int64_t generation, const CancellationToken& token) const;
  void setPhase(Phase phase);
  void notifyChange();
  void notifyReady();

  Executor& executor_;
  Phase phase_;
  std::string message_;
  Check check_;
  Restore restore_;
  Current current_;
  std::optional<TaskHandle> task_;
  bool closed_ = false;
  bool started_ = false;
  std::int64_t generation_ = 0;
  SlotRevision snapshotRevision_;
  // Last: destroyed first, so no attempt outlives the callbacks it awaits.
  TaskScope scope_;
};

}  // namespace norvale
