/*
 * Passes each call straight to saveRecovery_ and returns its answer unchanged, adding no checks,
 * state or waiting. The pointer is used untested, so it must be set before any of these is called.
 * Strings arrive by value and are moved on, while notes go through by reference.
 */
#include <nlohmann/json.hpp>
#include <utility>

#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorSaveRecovery.h"

// The save recovery calls of the host's public face, each answered by its
// EditorSaveRecovery.

namespace norvale {

using json = nlohmann::json;

bool EditorHost::writableRecoveryOwner() const {
  return saveRecovery_->writableOwner();
}

bool EditorHost::recoveryLatestReady() const {
  return saveRecovery_->latestReady();
}

// A plain function, not a coroutine: it awaits nothing and hands back the Task that
// preflightCommit made, so when the work runs is settled there.
Task<bool> EditorHost::preflightRecoveryCommit(const json& note, std::string operation,
                                               std::string editID, std::int64_t localRevision,
                                               std::string session) {
  return saveRecovery_->preflightCommit(note, std::move(operation), std::move(editID),
                                        localRevision, std::move(session));
}

Task<bool> EditorHost::prepareRecoveryDelivery(const json& note, std::string operation,
                                               std::string editID, std::int64_t localRevision,
                                               std::string session) {
  return saveRecovery_->prepareDelivery(note, std::move(operation), std::move(editID),
                                        localRevision, std::move(session));
}

// Both optionals are forwarded as they come; an absent edit id or revision is not replaced by a
// default here.
Task<bool> EditorHost::prepareRecoveryLatest(std::string operation,
                                             std::optional<std::string> editID,
                                             std::optional<std::int64_t> submittedLocalRevision) {
  return saveRecovery_->prepareLatest(std::move(operation), std::move(editID),
                                      submittedLocalRevision);
}

// Answers at once with a bool, where the preflight and prepare calls return a Task.
bool EditorHost::recoveredCommit(const json& note, std::string editID, std::int64_t localRevision,
                                 std::string session) {
  return saveRecovery_->recoveredCommit(note, std::move(editID), localRevision, std::move(session));
}

Task<NoteInputReleaseObservation> EditorHost::releaseRecoveryInput(std::string outcome) {
  return saveRecovery_->releaseInput(std::move(outcome));
}

// The Task can finish without a receipt, so a caller has to test the result before passing it to
// ownsRecoveryDeparture, which takes a receipt by reference.
Task<std::optional<RecoveryDepartureReceipt>> EditorHost::prepareRecoveryDeparture(
    std::string operation) {
  return saveRecovery_->prepareDeparture(std::move(operation));
}

bool EditorHost::ownsRecoveryDeparture(const RecoveryDepartureReceipt& receipt) const {
  return saveRecovery_->ownsDeparture(receipt);
}

void EditorHost::markRecoveryDeliveryUncertain() {
  saveRecovery_->markDeliveryUncertain();
}

void EditorHost::resetRecoveryDelivery() {
  saveRecovery_->reset();
}

// `request` is a borrowed pointer and is passed on without a test, so null reaches
// observeAuthoring as null.
void EditorHost::observeRecoveryAuthoring(std::int64_t local,
                                          std::optional<std::string> validatedEditID,
                                          const json* request) {
  saveRecovery_->observeAuthoring(local, std::move(validatedEditID), request);
}

}  // namespace norvale
