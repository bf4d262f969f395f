/*
 * Chooses among up to three recovery coordinators held by the note state, both for the notice
 * shown and for the commands sent back from it. The coordinators own the recovery work; this code
 * reads their snapshots and forwards the operation and epoch that identify a notice. Loading the
 * latest note matches the command against a snapshot, asks for confirmation, and then calls the
 * coordinator it matched.
 */
#include "features/notes/glue/NoteRecoveryRouting.h"

#include <nlohmann/json.hpp>

#include "base/json/BridgeValues.h"
#include "features/notes/document/rules/NoteHistoryComparisonCoordinator.h"
#include "features/notes/document/rules/NoteInputReleaseCoordinator.h"
#include "features/notes/document/rules/NoteRecoveryWire.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/notes/glue/HistoryComparisonGlue.h"
#include "features/notes/glue/NoteDeparture.h"
#include "features/notes/glue/NoteDocumentEnvironment.h"
#include "features/notes/glue/NoteDocumentOwner.h"

namespace norvale {

namespace {

// The notice `snapshot` is the one the command was rendered from and offers
// loading the latest note.
bool offersLatest(const nlohmann::json& snapshot, const std::string& operation,
                  std::int64_t epoch) {
  // An epoch that is absent or out of range yields no value and so equals no epoch. For a snapshot
  // at epoch 4, a command rendered at epoch 3 does not match.
  const nlohmann::json* shown = member(snapshot, "operation");
  const nlohmann::json* canLoad = member(snapshot, "canLoadLatest");
  return shown && shown->is_string() && shown->get<std::string>() == operation &&
         integer(member(snapshot, "epoch"), 0, kMaxSafeInteger) == epoch && canLoad &&
         canLoad->is_boolean() && canLoad->get<bool>();
}

}  // namespace

NoteRecoveryRouting::NoteRecoveryRouting(NoteDocumentEnvironment& environment,
                                         NoteDocumentOwner& owner)
    : environment_(environment), owner_(owner) {}

// A save coordinator counts only while it has something pending; a finished one lets the input
// release or the comparison show. Those two speak whenever they are installed.
nlohmann::json NoteRecoveryRouting::noteRecoveryProjection() {
  NoteDocumentEnvironment& d = environment_;
  if (d.settingsOpen() || d.shellScreen() != ShellScreen::note) return NoteRecoveryWire::hidden();
  const NoteState& note = owner_.note();
  if (note.noteSaveRecovery && note.noteSaveRecovery->hasPending())
    return note.noteSaveRecovery->snapshot();
  if (note.noteInputRelease) return note.noteInputRelease->snapshot();
  if (note.noteHistoryComparison) return note.noteHistoryComparison->snapshot();
  return NoteRecoveryWire::hidden();
}

void NoteRecoveryRouting::retryNoteSave(const std::string& operation, std::int64_t epoch) {
  if (const auto coordinator = owner_.note().noteSaveRecovery) coordinator->retry(operation, epoch);
}

void NoteRecoveryRouting::retryNoteInputRelease(const std::string& operation, std::int64_t epoch) {
  const NoteState& note = owner_.note();
  // While a save is pending its notice hides the input release, so a retry for the release is
  // dropped as well.
  if (note.noteSaveRecovery && note.noteSaveRecovery->hasPending()) return;
  if (const auto coordinator = note.noteInputRelease) coordinator->retry(operation, epoch);
}

void NoteRecoveryRouting::loadLatestNote(const std::string& operation, std::int64_t epoch) {
  NoteState& note = owner_.note();
  // The shared pointer is copied, so the coordinator outlives the alert even if the note lets go
  // of it, and the comparison afterwards is with a live object.
  if (const auto save = note.noteSaveRecovery;
      save && save->hasPending() && offersLatest(save->snapshot(), operation, epoch)) {
    if (!owner_.departure().recoveryDiscardConfirmed(false)) return;
    // The alert ran a nested loop: act only on the very coordinator shown.
    if (owner_.note().noteSaveRecovery == save) save->loadLatest(operation, epoch, true);
    // Once a notice has matched, the command ends here even if the user declined; it does not go
    // on to another coordinator.
    return;
  }
  if (const auto release = note.noteInputRelease;
      release && offersLatest(release->snapshot(), operation, epoch)) {
    if (!owner_.departure().recoveryDiscardConfirmed(true)) return;
    if (owner_.note().noteInputRelease == release) release->loadLatest(operation, epoch, true);
    return;
  }
  if (const auto comparison = note.noteHistoryComparison;
      comparison && offersLatest(comparison->snapshot(), operation, epoch)) {
    if (!owner_.history().historyComparisonConfirmed()) return;
    if (owner_.note().noteHistoryComparison == comparison)
      comparison->loadLatest(operation, epoch, true);
  }
}

}  // namespace norvale
