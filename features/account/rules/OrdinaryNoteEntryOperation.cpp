/*
 * Runs a note entry in two steps, creation and load, and keeps between runs what is needed to
 * resume. A known meetingID_ skips the creation, and unknown_ records that a creation may have
 * succeeded without a readable reply. Each awaited step may outlast the caller's context, so
 * current() is asked again after it, once the step's result has been stored.
 */
#include "features/account/rules/OrdinaryNoteEntryOperation.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

// Other statuses, such as 408, 429 and 500, leave open whether the note was created, so they count
// as unknown.
bool definitiveRefusal(std::int64_t status) {
  switch (status) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 409:
    case 410:
    case 413:
    case 422:
      return true;
    default:
      return false;
  }
}

}  // namespace

OrdinaryNoteEntryOperation::OrdinaryNoteEntryOperation(crypto::UUID token, std::string key,
                                                       nlohmann::json body,
                                                       std::int64_t originGeneration)
    : token_(token),
      key_(std::move(key)),
      body_(std::make_shared<const nlohmann::json>(std::move(body))),
      originGeneration_(originGeneration) {}

Task<NoteEntryOutcome> OrdinaryNoteEntryOperation::run(Current current, Create create, Load load) {
  if (!current()) co_return NoteEntryOutcome::superseded();

  if (!meetingID_) {
    const bool wasUnknown = unknown_;
    nlohmann::json reply;
    std::optional<HTTPFailure> refusal;
    bool cancelled = false;
    bool failed = false;
    // The handlers only record what happened; the outcome is chosen below, after the state is
    // updated. CancelledBeforeDispatch needs its own handler, since catch (...) would count a
    // request that was never sent as unknown.
    try {
      reply = co_await create(*body_, key_);
    } catch (const CancelledBeforeDispatch&) {
      cancelled = true;
    } catch (const HTTPFailure& failure) {
      failed = true;
      if (definitiveRefusal(failure.status())) refusal = failure;
      log::warning(log::Domain::account,
                   std::string("creating a new note failed: ") + failure.what());
    } catch (...) {
      failed = true;
      log::caught(log::Domain::account, "creating a new note failed", std::current_exception());
    }
    if (cancelled) co_return NoteEntryOutcome::superseded();
    if (failed) {
      if (refusal) {
        // A definitive refusal says nothing new about an earlier attempt.
        unknown_ = wasUnknown;
        if (!current()) co_return NoteEntryOutcome::superseded();
        co_return NoteEntryOutcome::failed(NoteEntryFailure::Kind::rejected, std::move(refusal));
      }
      // Set before current() is asked, so that a superseded run still remembers that a note may
      // exist.
      unknown_ = true;
      if (!current()) co_return NoteEntryOutcome::superseded();
      co_return NoteEntryOutcome::failed(NoteEntryFailure::Kind::createUnknown);
    }

    const nlohmann::json* id = member(reply, "id");
    std::optional<crypto::UUID> created;
    if (id != nullptr && id->is_string()) created = crypto::UUID::parse(id->get<std::string>());
    if (created) {
      // Stored in lower case whatever case the service used; the receipt's meetingID is compared
      // with this text below.
      meetingID_ = created->lowercaseString();
      unknown_ = false;
    } else {
      unknown_ = true;
    }
    if (!current()) co_return NoteEntryOutcome::superseded();
    if (!created) {
      log::warning(log::Domain::account, "a new note's reply carries no note id");
      co_return NoteEntryOutcome::failed(NoteEntryFailure::Kind::createUnknown);
    }
  }

  if (!current() || !meetingID_) co_return NoteEntryOutcome::superseded();
  NoteEntryOutcome outcome = co_await load(*meetingID_);
  if (!current()) co_return NoteEntryOutcome::superseded();

  if (outcome.kind == NoteEntryOutcome::Kind::ready) {
    // The receipt must belong to this entry, this note and the kind RAW. Otherwise a load that
    // reports ready is turned into loadFailed.
    const bool accepted = outcome.receipt && outcome.receipt->operation == token_ &&
                          outcome.receipt->meetingID == *meetingID_ &&
                          outcome.receipt->kind == "RAW";
    if (!accepted) co_return NoteEntryOutcome::failed(NoteEntryFailure::Kind::loadFailed);
    readyDelivered_ = true;
    co_return outcome;
  }
  // An earlier run may have set the flag, so a load that ends otherwise takes it back.
  readyDelivered_ = false;
  co_return outcome;
}

}  // namespace norvale
