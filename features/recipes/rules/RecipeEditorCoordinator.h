#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "features/recipes/rules/DraftCloseHandshake.h"
#include "features/recipes/rules/RecipeDraftRecord.h"
#include "features/recipes/rules/RecipeDraftView.h"
#include "features/recipes/rules/RecipeSaveState.h"

namespace norvale {

// The state of one open recipe editor: the local draft it edits, whether
// the page may see it, where the draft stands against the service (saved,
// pending, in conflict, deleted), the page's draft and composition counters,
// and the handshake that lets the editor close only once the page's last
// draft is stored.
//
// It touches neither disk nor network: storing a record, sending a request,
// reading the service's current recipe and asking whether it is still
// wanted are callbacks. Saving is split in two so nothing is lost or applied
// twice: prepareSave stores the request inside the draft before anything is
// sent, retry sends exactly that request (same bytes, same idempotency key)
// until its outcome is known.
//
// Main thread only. Refusals throw RecipeDraftFailure(stale) and change
// nothing. Only retry and remove suspend; every continuation re-checks that
// the editor is live and that the pending request is still the one it sent.
// The hooks may re-enter (a publish reads the snapshot).
class RecipeEditorCoordinator {
 public:
  // The service's view of a recipe after a request or a read.
  struct Acknowledgement {
    std::string id;
    std::int64_t version = 0;
    RecipeDraftFields fields;
    bool deleted = false;
  };
  // Proof that the page was ready to close with a given draft.
  using CloseTicket = DraftCloseTicket;

  using Persist = std::function<void(const RecipeDraftRecord&)>;
  using Current = std::function<bool()>;
  // Sends the request as stored; consults `isCurrent` before sending and
  // when the reply arrives. Throws RecipeMutationFailure for refusals.
  using Send = std::function<Task<Acknowledgement>(RecipeDraftRequest request,
                                                   std::function<bool()> isCurrent)>;
  using ReadCurrent = std::function<Task<Acknowledgement>(std::string itemID)>;

  // Validates and stores the record once (its durable sequence caught up);
  // throws what validation or the store throws, or stale when not current.
  RecipeEditorCoordinator(RecipeDraftRecord record, bool disclosed, Persist persist,
                          Current current, Send send, ReadCurrent readCurrent);
  ~RecipeEditorCoordinator();
  RecipeEditorCoordinator(const RecipeEditorCoordinator&) = delete;
  RecipeEditorCoordinator& operator=(const RecipeEditorCoordinator&) = delete;

  std::function<void()> onChange;
  std::function<void()> onCloseInvalidated;

  const crypto::UUID& generation() const { return generation_; }
  const RecipeDraftRecord& record() const { return record_; }
  RecipeDraftView display() const { return display_; }
  std::int64_t compositionGeneration() const { return compositionGeneration_; }
  bool composing() const { return composing_; }
  bool inFlight() const { return inFlight_; }
  const std::optional<crypto::UUID>& closeRequest() const { return close_.request(); }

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
  std::optional<crypto::UUID> requestClose();
  CloseTicket closeReady(const crypto::UUID& request, std::int64_t sequence,
                         std::int64_t composition, bool composing);
  bool validatesClose(const CloseTicket& ticket) const;
  // The person chose to close although the draft cannot be stored: the
  // close request is confirmed on the draft as it stands in memory, without
  // storing it. The ticket holds until anything changes, as any other;
  // closing on it leaves the draft on disk as it was last stored. Throws
  // stale when the request is not this editor's.
  CloseTicket abandonClose(const crypto::UUID& request);
  bool closeAbandoned() const { return close_.abandoned(); }
  void cancelClose(bool notifyInvalidation);
  void invalidate();

  bool prepareSave();
  Task<void> retry();
  // Stores a deletion of the saved recipe and sends it.
  Task<void> remove(crypto::UUID confirmation);
  void viewConflict(std::int64_t version, const std::string& view);
  void resolve(std::int64_t version, const std::optional<RecipeDraftFields>& merged);

 private:
  bool live() const;
  // Stores a copy with its durable sequence caught up; on success it
  // becomes the record. Throws what the store throws.
  void store(RecipeDraftRecord next);
  void deriveState();
  void changed();
  void settleFailure(const RecipeDraftRequest& sent, std::exception_ptr error);
  Task<void> readConflict(RecipeDraftRequest sent);
  void acceptAcknowledgement(const RecipeDraftRequest& sent, const Acknowledgement& reply);

  const crypto::UUID generation_;
  RecipeDraftRecord record_;
  RecipeSaveState state_ = RecipeSaveState::localSaved;
  std::string status_;
  RecipeDraftView display_ = RecipeDraftView::local;
  std::int64_t durableSeq_ = 0;
  std::int64_t compositionGeneration_ = 0;
  bool composing_ = false;
  bool inFlight_ = false;
  bool authorized_;
  bool closed_ = false;
  DraftCloseHandshake close_;
  Persist persist_;
  Current current_;
  Send send_;
  ReadCurrent readCurrent_;
  // Last: tells the sender's currency check, held after this editor is
  // gone, that it is gone.
  WeakPtrFactory<RecipeEditorCoordinator> weakFactory_{this};
};

}  // namespace norvale
