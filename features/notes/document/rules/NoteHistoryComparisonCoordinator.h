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
#include "features/notes/document/rules/NoteHistoryComparisonHost.h"
#include "features/notes/document/rules/NoteHistoryComparisonProof.h"
#include "features/notes/document/rules/NoteHistoryInitializationObservation.h"
#include "features/notes/document/rules/NoteSaveRecoveryOwner.h"

namespace norvale {

class Executor;

// Turns the editor's proof that a newer revision could not enter its undo
// history into a notice (snapshot(), the shell's "noteRecoveryState"), and,
// when the user agrees to end the history (loadLatest), reads the latest
// body, replaces the editor's document with it and waits until the editor
// confirms the new document. When that cannot be confirmed it says the old
// history may be lost and lets the user read the body again; once a
// replacement began it never goes back and takes only bodies at least as new
// as the one installed. There is no retry command.
//
// Knows no editor or HTTP: everything comes through its host. Main thread
// only; owns its one running load through a TaskScope and takes its results
// only while the load is the current flight, the comparison is active and
// the host's comparisonCurrent() holds. Its reports stop at retire(); they
// may call back into it (retire() included) but must not destroy it: an
// owner that drops it from a report releases it later (a posted job).
class NoteHistoryComparisonCoordinator {
 public:
  // `operation`: a new canonical lower-case UUID text naming this comparison.
  NoteHistoryComparisonCoordinator(Executor& executor, std::string operation,
                                   NoteSaveRecoveryOwner owner, NoteHistoryComparisonProof proof,
                                   std::unique_ptr<NoteHistoryComparisonHost> host);
  ~NoteHistoryComparisonCoordinator();
  NoteHistoryComparisonCoordinator(const NoteHistoryComparisonCoordinator&) = delete;
  NoteHistoryComparisonCoordinator& operator=(const NoteHistoryComparisonCoordinator&) = delete;

  void loadLatest(std::string_view operation, std::int64_t epoch, bool confirmed);
  void retire();

  nlohmann::json snapshot() const;
  const std::string& operation() const { return operation_; }
  const NoteSaveRecoveryOwner& owner() const { return owner_; }
  const NoteHistoryComparisonProof& proof() const { return proof_; }
  bool active() const { return active_; }
  bool replacementBegan() const { return replacementBegan_; }
  std::int64_t epoch() const { return epoch_; }

  // The notice text of a failed read before any replacement, at most 500
  // Unicode scalars whenever its detail part fits.
  static std::string readFailureMessage(std::exception_ptr error);

 private:
  using Ticket = std::uint64_t;

  bool isCurrent() const;
  bool loadOffered() const;
  bool accepts(Ticket ticket) const;
  void changed();
  // The host while reports still reach it (none once retired).
  NoteHistoryComparisonHost* reportsTo() const;
  std::string replacementMessage() const;
  Task<void> load(Ticket ticket);

  const std::string operation_;
  const NoteSaveRecoveryOwner owner_;
  const NoteHistoryComparisonProof proof_;
  std::unique_ptr<NoteHistoryComparisonHost> host_;
  std::int64_t epoch_ = 1;
  bool active_ = true;
  bool retired_ = false;
  bool replacementBegan_ = false;
  std::optional<Ticket> flight_;
  Ticket lastTicket_ = 0;
  TaskHandle task_;
  std::string message_;
  std::int64_t minimumRevision_;
  std::int64_t minimumOrderVersion_;
  // Last: destroyed first, so no load outlives the state it reads.
  TaskScope scope_;
};

}  // namespace norvale
