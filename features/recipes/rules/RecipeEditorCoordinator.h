#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/crypto/UUID.h"
#include "features/drafts/rules/DraftSaveState.h"
#include "features/drafts/rules/SealedDraftEditor.h"
#include "features/recipes/rules/RecipeDraftRecord.h"
#include "features/recipes/rules/RecipeDraftView.h"
#include "features/recipes/rules/RecipeEditorTraits.h"

namespace norvale {

// The state of one open recipe editor: the local draft it edits, whether
// the page may see it, where the draft stands against the service (saved,
// pending, in conflict, deleted), the page's draft and composition counters,
// and the handshake that lets the editor close only once the page's last
// draft is stored.
//
// It touches neither disk nor network: storing a record, sending a request,
// reading the service's current recipe and asking whether it is still
// wanted are its host's. Saving is split in two so nothing is lost or applied
// twice: prepareSave stores the request inside the draft before anything is
// sent, retry sends exactly that request (same bytes, same idempotency key)
// until its outcome is known.
//
// Main thread only. Refusals throw RecipeDraftFailure(stale) and change
// nothing. Only retry and remove suspend; every continuation re-checks that
// the editor is live and that the pending request is still the one it sent.
// The host's change notices may re-enter (a publish reads the snapshot).
class RecipeEditorCoordinator final : public SealedDraftEditor<RecipeEditorTraits> {
 public:
  // Validates and stores the record once (its durable sequence caught up);
  // throws what validation or the store throws, or stale when not current.
  RecipeEditorCoordinator(RecipeDraftRecord record, bool disclosed, std::unique_ptr<Host> host);
  ~RecipeEditorCoordinator() override;

  RecipeDraftView display() const { return display_; }

  // The editor state for the page (27 keys).
  nlohmann::json snapshot() const;
  bool disclosed() const;
  bool canSave() const;
  bool canDelete() const;
  bool canUseSaved() const;

  void commit(std::int64_t sequence, const RecipeDraftFields& fields);
  bool composition(std::int64_t sequence, bool composing);
  void authorize(const Acknowledgement& acknowledgement);
  void authorizeNew();
  void hideDisclosure();
  void suppressDiscard();
  void invalidate();

  bool prepareSave();
  Task<void> retry();
  // Stores a deletion of the saved recipe and sends it.
  Task<void> remove(crypto::UUID confirmation);
  void viewConflict(std::int64_t version, const std::string& view);
  void resolve(std::int64_t version, const std::optional<RecipeDraftFields>& merged);

 private:
  // A later draft gives up a close asked for.
  void pageEdited() override;
  // The close's draft could not be stored: said in the editor's status.
  void closeNotStored() override;
  void deriveState();
  void settleFailure(const RecipeDraftRequest& sent, std::exception_ptr error);
  Task<void> readConflict(RecipeDraftRequest sent);
  void acceptAcknowledgement(const RecipeDraftRequest& sent, const Acknowledgement& reply);

  DraftSaveState state_ = DraftSaveState::localSaved;
  std::string status_;
  RecipeDraftView display_ = RecipeDraftView::local;
  bool authorized_;
};

}  // namespace norvale
