#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/async/Task.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/drafts/rules/DraftAcknowledgement.h"
#include "features/drafts/rules/DraftCloseHandshake.h"
#include "features/drafts/rules/SealedDraftEditorHost.h"

namespace norvale {

// The core both sealed-draft editors (recipes, summary templates) run on:
// the record being edited and how far it is stored, whether the editor is
// still live, the page's composition counters, the close handshake that
// lets the editor close only on a stored draft (with the one exit for a
// store that fails at that moment), the page's edits as draft sequences,
// and the sending of the one pending request. An editor derives from it and
// keeps what is its own: its save states, its autosave, where a conflict
// lives, what a reply means.
//
// `Traits` says:
//   using Record;   // id, fields, draftSeq, acknowledgedSeq, acknowledgedFields,
//                   // itemId, pending, validate()
//   using Fields;   // ==, validateRaw(), normalized()
//   using Request;  // the pending request: baseVersion, ==
//   using Failure;                         // the editor's refusals (stale)
//   using MutationFailure;                 // a write the service refused (unknown)
//   static constexpr log::Domain logDomain;
//   static constexpr const char* draftName;  // "recipe", in the log only
//   static constexpr bool repeatsCloseRequest;  // a second ask gets the pending id
//   static void markDurable(Record&);      // what a stored record says of itself
//
// Main thread only. Refusals throw Failure(stale) and change nothing.
template <class Traits>
class SealedDraftEditor {
 public:
  using Record = typename Traits::Record;
  using Request = typename Traits::Request;
  using Acknowledgement = DraftAcknowledgement<typename Traits::Fields>;
  using Host = SealedDraftEditorHost<Traits>;
  // Proof that the page was ready to close with a given draft.
  using CloseTicket = DraftCloseTicket;

  SealedDraftEditor(const SealedDraftEditor&) = delete;
  SealedDraftEditor& operator=(const SealedDraftEditor&) = delete;

  const crypto::UUID& generation() const { return generation_; }
  const Record& record() const { return record_; }
  std::int64_t durableSeq() const { return durableSeq_; }
  std::int64_t compositionGeneration() const { return compositionGeneration_; }
  bool composing() const { return composing_; }
  bool inFlight() const { return inFlight_; }
  bool closed() const { return closed_; }
  const std::optional<crypto::UUID>& closeRequest() const { return close_.request(); }
  bool closeAbandoned() const { return close_.abandoned(); }

  // A fresh close request; none while the editor is not live. Asked again
  // while one is pending, the traits decide: the same id, or none.
  std::optional<crypto::UUID> requestClose() {
    if (!live()) return std::nullopt;
    if (close_.request()) {
      if (Traits::repeatsCloseRequest) return close_.request();
      return std::nullopt;
    }
    close_.start();
    changed();
    return close_.request();
  }

  // The page's answer to the pending request: its last edit is in and it
  // is not composing. The draft is stored before the ticket is granted; a
  // store that fails grants nothing, keeps the request (the same answer may
  // be given again) and passes the store's error on once the editor has
  // said so.
  CloseTicket closeReady(const crypto::UUID& request, std::int64_t sequence,
                         std::int64_t composition, bool composing) {
    if (!live() || !close_.answers(request) || composing || composing_ ||
        sequence != record_.draftSeq || composition != compositionGeneration_) {
      refuseStale();
    }
    if (close_.ticket() && validatesClose(*close_.ticket())) return *close_.ticket();
    try {
      store(record_);
    } catch (...) {
      log::caught(Traits::logDomain,
                  std::string("the ") + Traits::draftName + " draft was not stored before closing",
                  std::current_exception());
      closeNotStored();
      changed();
      throw;
    }
    close_.grant(CloseTicket{request, generation_, record_.id, sequence, composition});
    changed();
    return *close_.ticket();
  }

  bool validatesClose(const CloseTicket& ticket) const {
    return live() && !composing_ &&
           close_.holds(ticket, record_.draftSeq, compositionGeneration_,
                        durableSeq_ == record_.draftSeq);
  }

  // The person chose to close although the draft cannot be stored: the
  // close request is confirmed on the draft as it stands in memory, without
  // storing it; the ticket holds until anything changes, as any other.
  // Throws stale when the request is not this editor's.
  CloseTicket abandonClose(const crypto::UUID& request) {
    if (!live() || !close_.answers(request) || composing_) refuseStale();
    close_.grant(
        CloseTicket{request, generation_, record_.id, record_.draftSeq, compositionGeneration_},
        true);
    changed();
    return *close_.ticket();
  }

  void cancelClose(bool notifyInvalidation) {
    const bool wasRequested = close_.cancel();
    if (notifyInvalidation && wasRequested && observed_) host_->closeInvalidated();
  }

 protected:
  // Validates and stores the record once; throws what validation or the
  // store throws, or stale when not current.
  SealedDraftEditor(Record record, std::unique_ptr<Host> host)
      : generation_(crypto::UUID::random()), record_(std::move(record)), host_(std::move(host)) {
    record_.validate();
    if (!host_->current()) refuseStale();
    store(record_);
  }
  virtual ~SealedDraftEditor() = default;

  [[noreturn]] static void refuseStale() {
    throw typename Traits::Failure(Traits::Failure::Kind::stale);
  }

  bool live() const { return !closed_ && host_->current(); }

  // Stores `next` as durable up to its draft sequence; on success it
  // becomes the record. Throws what the store throws, and then nothing
  // changed.
  void store(Record next) {
    Traits::markDurable(next);
    host_->persist(next);
    durableSeq_ = next.draftSeq;
    record_ = std::move(next);
  }

  // As store, for a continuation: a record stored once the editor is no
  // longer live is not adopted. Answers whether it was.
  bool storeWhileLive(Record next) {
    Traits::markDurable(next);
    host_->persist(next);
    if (!live()) return false;
    durableSeq_ = next.draftSeq;
    record_ = std::move(next);
    return true;
  }

  void changed() {
    if (observed_) host_->editorChanged();
  }
  // From now on the host hears of no change and no invalidated close (an
  // invalidated editor is only waiting to be freed).
  void stopObserving() { observed_ = false; }

  // What became of an edit the page delivered.
  enum class Edit {
    stored,    // the draft as stored already: nothing to do
    repeated,  // the draft's own sequence again, not stored yet
    newer,     // a later sequence: the record holds it, not stored yet
  };

  // Takes the page's fields as draft `sequence`, once the editor has
  // admitted an edit at all. A later sequence replaces the fields (the
  // editor hears of it first, pageEdited), and when the draft is settled
  // with the service (`settled`: no request pending, no conflict) and the
  // fields are back to what the service acknowledged, the acknowledged
  // sequence follows them. The draft's own sequence must come with the
  // same fields. Throws stale for an older sequence, one past 2^53 - 1 or
  // the same one with other fields; the fields' own checks pass on.
  Edit acceptEdit(std::int64_t sequence, const typename Traits::Fields& fields, bool settled) {
    if (sequence > kMaxSafeInteger || sequence < record_.draftSeq) refuseStale();
    fields.validateRaw();
    if (sequence == record_.draftSeq) {
      if (!(fields == record_.fields)) refuseStale();
      return durableSeq_ >= sequence ? Edit::stored : Edit::repeated;
    }
    pageEdited();
    record_.fields = fields;
    record_.draftSeq = sequence;
    if (settled && record_.acknowledgedFields &&
        fields.normalized() == *record_.acknowledgedFields) {
      record_.acknowledgedSeq = sequence;  // typed back to what the service holds
    }
    return Edit::newer;
  }

  // A later draft arrived: what the editor gives up for it (a close, an
  // autosave), before the record takes it.
  virtual void pageEdited() = 0;

  // What one send of the pending request came to.
  struct Outcome {
    Request sent;
    Acknowledgement reply;
    std::exception_ptr error;  // the refusal or failure instead of a reply
  };

  // Sends the pending request exactly as stored (same bytes, same key),
  // in flight until its outcome is known. Nothing when the editor went
  // meanwhile, or when it is no longer live or the request no longer the
  // one pending: no outcome is then the editor's to settle (and it is no
  // longer in flight). Otherwise the editor settles the outcome and ends
  // the flight itself.
  Task<std::optional<Outcome>> sendPending() {
    Outcome outcome{*record_.pending, {}, {}};
    inFlight_ = true;
    changed();
    const WeakPtr<SealedDraftEditor> lifetime = weakFactory_.weakPtr();
    const Request sent = outcome.sent;
    std::function<bool()> isCurrent = [this, lifetime, sent] {
      return lifetime && live() && record_.pending && *record_.pending == sent;
    };
    try {
      outcome.reply = co_await host_->send(sent, std::move(isCurrent));
    } catch (...) {
      outcome.error = std::current_exception();
    }
    if (!lifetime) co_return std::nullopt;
    if (!live() || !record_.pending || !(*record_.pending == sent)) {
      inFlight_ = false;
      co_return std::nullopt;
    }
    co_return outcome;
  }

  // What a read of the service's current item came to.
  struct ItemRead {
    bool gone = false;                    // the editor went meanwhile: nothing of it may be touched
    std::optional<Acknowledgement> item;  // none: the read failed
  };

  // Reads the service's current item (the one a conflict or an access
  // check is about).
  Task<ItemRead> readItem(std::string itemID) {
    const WeakPtr<SealedDraftEditor> lifetime = weakFactory_.weakPtr();
    ItemRead read;
    try {
      read.item = co_await host_->readCurrent(std::move(itemID));
    } catch (...) {
      read.item.reset();
    }
    read.gone = !lifetime;
    co_return read;
  }

  // A reply is about the request sent only when it names a canonical id,
  // the version after the one the request was based on, and the item the
  // draft already has, if any; otherwise the outcome is unknown.
  void requireReplyTo(const Request& sent, const Acknowledgement& reply) const {
    if (!crypto::UUID::isCanonical(reply.id) || reply.version != sent.baseVersion + 1 ||
        (record_.itemId && *record_.itemId != reply.id)) {
      throw typename Traits::MutationFailure(Traits::MutationFailure::Kind::unknown);
    }
  }

  // The editor's own account of a draft that could not be stored for a
  // close (its save state, its words), before the error passes on.
  virtual void closeNotStored() = 0;

  const crypto::UUID generation_;
  Record record_;
  std::int64_t durableSeq_ = 0;
  std::int64_t compositionGeneration_ = 0;
  bool composing_ = false;
  bool closed_ = false;
  bool inFlight_ = false;
  DraftCloseHandshake close_;

 private:
  const std::unique_ptr<Host> host_;
  bool observed_ = true;
  // Last: tells a send or read resumed after the editor is gone (the
  // sender's currency check included) that it is gone.
  WeakPtrFactory<SealedDraftEditor> weakFactory_{this};
};

}  // namespace norvale
