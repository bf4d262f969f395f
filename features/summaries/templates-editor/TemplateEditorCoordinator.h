#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/OneShotTimer.h"
#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/drafts/rules/DraftSaveState.h"
#include "features/drafts/rules/SealedDraftEditor.h"
#include "features/summaries/templates-editor/TemplateDraftRecord.h"
#include "features/summaries/templates-editor/TemplateEditorTraits.h"

namespace norvale {

class Executor;

// The engine of one open summary template draft: the record it edits,
// whether the page may see it, where it stands against the service (saved,
// in flight, unknown, in conflict, deleted), the page's draft and
// composition counters, the 0.5 s autosave and the close handshake.
//
// It touches neither disk nor network: storing a record, sending a request,
// reading the service's current template and asking whether the service
// still holds authority are its host's. A write is first stored inside the
// draft as its pending request and only then sent, so a write whose outcome
// was not learned is re-sent with the same bytes and idempotency key.
//
// Main thread only. Refusals throw TemplateDraftFailure(stale) and change
// nothing. save, retry and the autosave suspend; every continuation
// re-checks that the engine is live and that the pending request is still
// the one it sent. The host's change notices may re-enter (a publish reads
// the snapshot).
class TemplateEditorCoordinator final : public SealedDraftEditor<TemplateEditorTraits> {
 public:
  // The service holds `version` with `server`; `base` is what it last
  // acknowledged to this draft.
  struct Conflict {
    std::int64_t version = 0;
    std::optional<TemplateDraftFields> base;
    TemplateDraftFields server;
  };
  // The autosave's pause after the last edit, on the executor's uptime clock.
  static constexpr std::chrono::milliseconds autosaveDelay{500};

  // Validates and stores the record once; throws what validation or the
  // store throws, or stale when the service no longer holds authority.
  TemplateEditorCoordinator(Executor& executor, TemplateDraftRecord record,
                            bool disclosureAuthorized, std::unique_ptr<Host> host);
  ~TemplateEditorCoordinator() override;

  DraftSaveState state() const { return state_; }
  bool disclosureAuthorized() const { return disclosureAuthorized_; }
  const std::optional<Conflict>& conflict() const { return conflict_; }
  bool autosaveScheduled() const { return autosave_.isRunning(); }

  // The template editor state for the page (16 keys).
  nlohmann::json snapshot() const;
  // {"editingGeneration","clientDraftId","kind","state"} for a pending copy
  // or deletion, or a deletion awaiting clean-up; nothing otherwise.
  std::optional<nlohmann::json> operation() const;
  bool canSelect() const;
  bool isCopyPending() const;
  bool isDeletePending() const;

  void restoreLocalDisclosure();
  // Hides the draft again until access is confirmed anew (a draft opened
  // once more while its engine was kept). Reports no change.
  void withdrawDisclosure() { disclosureAuthorized_ = false; }
  void authorizeDisclosure(const Acknowledgement& acknowledgement);
  void invalidate();

  // The page's fields as draft `sequence`, stored before it returns.
  void commit(std::int64_t sequence, const TemplateDraftFields& fields);
  bool composition(std::int64_t sequence, bool composing);

  Task<void> save();
  Task<void> retry();
  void resolve(std::int64_t serverVersion, const std::optional<TemplateDraftFields>& merged);
  void prepareDelete(const crypto::UUID& confirmation);

 private:
  // A later draft drops a granted close ticket and the autosave waiting.
  void pageEdited() override;
  // The close's draft could not be stored: the save state says so (the
  // service tells the user).
  void closeNotStored() override;
  bool disclosed() const;
  void updateLocalState();
  void debounce();
  // The page delivered an edit or ended a conversion: a ticket issued
  // before it no longer holds.
  void pageDelivered();
  Task<void> dispatchPending();
  // Adopts an accepted acknowledgement; throws to have it classified.
  void applyAcknowledgement(const TemplateDraftRequest& sent, const Acknowledgement& reply);
  Task<void> classify(TemplateDraftRequest sent, std::exception_ptr error);
  Task<void> readConflict(TemplateDraftRequest sent);
  Conflict conflictWith(const Acknowledgement& server) const;

  Executor& executor_;
  DraftSaveState state_ = DraftSaveState::localSaved;
  std::optional<Conflict> conflict_;
  bool disclosureAuthorized_;
  // After the state: the autosave timer and its tasks go before everything
  // they use.
  OneShotTimer autosave_;
  TaskScope tasks_;
};

}  // namespace norvale
