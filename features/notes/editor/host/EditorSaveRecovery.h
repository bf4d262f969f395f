#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "features/notes/document/rules/NoteInputReleaseObservation.h"
#include "features/notes/editor/rules/RecoveryDepartureReceipt.h"

namespace norvale {

class EditorSaveRecoveryHost;
class Executor;
template <std::size_t Arity>
class PageFunction;
struct EditorHostState;
struct EditorRecoveryCommit;

// The editor host's hand-off of its document to save recovery: whether the
// session may own a recovery, the page's preflight of a stored note, the
// hold of the page's input while a stored save (or the latest note) is
// delivered, its 8-second delivery deadline, the release of that hold once
// the outcome is known, and the receipt a navigation away holds while the
// release is unfinished.
//
// It reads the session from the host's state and keeps its own part there
// (the hold, the prepared and the released commit, the deadline). Main
// thread only; a page answer that comes after the hand-off is gone, or after
// the web view or the binding changed, confirms nothing.
class EditorSaveRecovery {
 public:
  EditorSaveRecovery(Executor& executor, EditorHostState& state, EditorSaveRecoveryHost& host);
  EditorSaveRecovery(const EditorSaveRecovery&) = delete;
  EditorSaveRecovery& operator=(const EditorSaveRecovery&) = delete;

  // A bound, ready, applied and writable session without a terminal remote
  // failure.
  bool writableOwner() const;
  // The same with nothing in flight or covering the page, and no snapshot
  // outstanding but the prepared commit's own.
  bool latestReady() const;
  // Asks the page whether `note` may replace the draft as a recovered save.
  Task<bool> preflightCommit(const nlohmann::json& note, std::string operation, std::string editID,
                             std::int64_t localRevision, std::string session);
  // Holds the page's input for the delivery of `note` (or confirms the hold
  // already kept for it). Throws NoteSaveDeliveryFailure when the hold
  // cannot be confirmed.
  Task<bool> prepareDelivery(const nlohmann::json& note, std::string operation, std::string editID,
                             std::int64_t localRevision, std::string session);
  Task<bool> prepareLatest(std::string operation, std::optional<std::string> editID,
                           std::optional<std::int64_t> submittedLocalRevision);
  bool recoveredCommit(const nlohmann::json& note, std::string editID, std::int64_t localRevision,
                       std::string session);
  // Gives the held input back with `outcome`: "APPLIED", "REJECTED" or
  // "LATEST_FAILED". Throws NoteSaveDeliveryFailure unless the page
  // confirmed it.
  Task<NoteInputReleaseObservation> releaseInput(std::string outcome);
  Task<std::optional<RecoveryDepartureReceipt>> prepareDeparture(std::string operation);
  bool ownsDeparture(const RecoveryDepartureReceipt& receipt) const;
  // Starts the delivery deadline of `commit`; an earlier one ends.
  void armDelivery(const EditorRecoveryCommit& commit);
  void markDeliveryUncertain();
  // Forgets the hold, both commits and the deadline.
  void reset();
  // The page reported its draft at `local`, from an edit `validatedEditID`
  // whose request is `request` when it has one.
  void observeAuthoring(std::int64_t local, std::optional<std::string> validatedEditID,
                        const nlohmann::json* request);

 private:
  Task<nlohmann::json> direct(const PageFunction<1>& function, nlohmann::json request);
  Task<bool> ownedHeld();

  Executor& executor_;
  EditorHostState& state_;
  EditorSaveRecoveryHost& host_;
  // Last: page answers and the deadline that outlive the hand-off find it
  // gone.
  WeakPtrFactory<EditorSaveRecovery> weakFactory_{this};
};

}  // namespace norvale
