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
#include "features/notes/document/rules/NoteInputReleaseHost.h"
#include "features/notes/document/rules/NoteInputReleaseObservation.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"

namespace norvale {

class Executor;

// Lifts the editor's input hold after a save the service confirmed and the
// editor applied, and checks from the editor's receipt that typing really
// resumed. When that cannot be confirmed it shows a notice (snapshot(), the
// shell's "noteRecoveryState") with two ways out: release again (retry) or
// open the latest body while the draft stays on screen (loadLatest). In the
// ordinary case the release is confirmed at once and nothing is shown.
//
// Knows no editor or HTTP: everything comes through its host. Main thread
// only; owns its one running attempt through a TaskScope, and takes an
// attempt's result only while the attempt is the current flight, the
// release is outstanding, not retired and the host's releaseCurrent()
// holds. Its reports stop at retire(); they may call back into it (retire()
// included) but must not destroy it: an owner that drops it from a report
// releases it later (a posted job).
class NoteInputReleaseCoordinator {
 public:
  // `operation`: a new canonical lower-case UUID text naming this release.
  NoteInputReleaseCoordinator(Executor& executor, std::string operation, NoteSaveEnvelope envelope,
                              std::int64_t localRevision, bool recoveryWasVisible,
                              std::unique_ptr<NoteInputReleaseHost> host);
  ~NoteInputReleaseCoordinator();
  NoteInputReleaseCoordinator(const NoteInputReleaseCoordinator&) = delete;
  NoteInputReleaseCoordinator& operator=(const NoteInputReleaseCoordinator&) = delete;

  void start();
  void retry(std::string_view operation, std::int64_t epoch);
  void loadLatest(std::string_view operation, std::int64_t epoch, bool confirmed);
  // The editor reported authoring while the release is outstanding.
  void authoringObserved(std::int64_t revision, bool validatedEdit);
  void retire();

  nlohmann::json snapshot() const;
  const std::string& operation() const { return operation_; }
  const NoteSaveEnvelope& envelope() const { return envelope_; }
  std::int64_t localRevision() const { return localRevision_; }
  bool hasIssue() const { return hasIssue_; }
  std::int64_t epoch() const { return epoch_; }
  bool retired() const { return retired_; }

 private:
  using Ticket = std::uint64_t;

  bool isCurrent() const;
  bool isReady() const;
  bool accepts(Ticket ticket) const;
  void changed();
  // The host while reports still reach it (none once retired).
  NoteInputReleaseHost* reportsTo() const;
  void runRelease();
  Task<void> releaseAttempt(Ticket ticket);
  Task<void> latestAttempt(Ticket ticket);
  void finish();
  void unconfirmed();
  void dropTask();

  const std::string operation_;
  const NoteSaveEnvelope envelope_;
  const std::int64_t localRevision_;
  std::unique_ptr<NoteInputReleaseHost> host_;
  std::int64_t epoch_ = 1;
  bool hasIssue_ = true;
  bool visible_;
  bool latestFlight_ = false;
  std::optional<Ticket> flight_;
  Ticket lastTicket_ = 0;
  TaskHandle task_;
  bool retired_ = false;
  bool blocked_ = false;
  std::optional<std::string> code_;
  std::string message_;
  // Last: destroyed first, so no attempt outlives the state it reads.
  TaskScope scope_;
};

}  // namespace norvale
