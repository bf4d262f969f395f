/*
 * Holds the page's input while a saved note is delivered to it, and gives the input back once the
 * page proves the release. `prepareDelivery` and `prepareLatest` record a hold in the shared
 * `EditorHostState`, ask the page for it through `direct` and mark it confirmed on a true answer;
 * `releaseInput` and `observeAuthoring` end it. The state can change while the page answers, so
 * values are copied before the wait and compared after it. When the answer to a hold request is
 * lost, `unconfirmed` is thrown and the hold stays recorded, so that `ownedHeld` can ask about it
 * later.
 */
#include "features/notes/editor/host/EditorSaveRecovery.h"

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/editor/host/EditorHostPageHelpers.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorPage.h"
#include "features/notes/editor/host/EditorSaveRecoveryHost.h"
#include "features/session/failures/NoteSaveDeliveryFailure.h"
#include "platform/web/PageCall.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

using editor_host::kPageAnswerLimit;
// Requests and replies of the hold, status and release calls.
constexpr std::size_t kDirectLimit = EditorPage::kDirectAnswerLimit;
// The preflight carries the server's note; it may be no larger than a
// snapshot could carry it to the page afterwards.
constexpr std::size_t kSnapshotTextLimit = 33554432;
constexpr double kDeliveryDeadlineSeconds = 8.0;

// Both kinds of hold request built below carry these six entries. They tell whether a reply, or
// the hold now in the state, is still the one that was asked about.
constexpr std::array<std::string_view, 6> kIdentityKeys = {
    "hold_id", "operation", "purpose", "session_id", "document_handle", "nonce"};

[[noreturn]] void unconfirmed() {
  throw NoteSaveDeliveryFailure(NoteSaveDeliveryFailure::Kind::unconfirmed);
}

std::optional<std::int64_t> readInteger(const json* value) {
  return integer(value, 0, kMaxSafeInteger);
}

using editor_host::noteInteger;

using editor_host::genuineBool;
using editor_host::sessionIs;

// A missing or non-boolean value is not false, so a reply that leaves out `composing` cannot pass
// for one that says nobody is composing.
bool isFalse(const json* value) {
  return value && value->is_boolean() && !value->get<bool>();
}

// The entries of a hold request that name the hold.
json holdIdentity(const json& request) {
  json identity = json::object();
  for (std::string_view key : kIdentityKeys)
    if (const json* value = member(request, key)) identity[std::string(key)] = *value;
  return identity;
}

// A key that reads as a string on neither side counts as equal, while one that reads on a single
// side makes the two differ. A reply without the `nonce` its request had is therefore a different
// hold.
bool sameRecoveryIdentity(const json& a, const json& b) {
  for (std::string_view key : kIdentityKeys) {
    const std::string* left = stringAt(a, key);
    const std::string* right = stringAt(b, key);
    if ((left == nullptr) != (right == nullptr)) return false;
    if (left && *left != *right) return false;
  }
  return true;
}

// Two values are the same when their canonical texts are.
bool sameValue(const json& a, const json& b) {
  return canonicalJSONData(json{{"v", a}}) == canonicalJSONData(json{{"v", b}});
}

// The canonical size of `value`, or none when it cannot be written as JSON.
std::optional<std::size_t> canonicalSize(const json& value) {
  // Callers treat a value that cannot be written like one that is too large: `direct` throws and
  // `preflightCommit` answers false.
  try {
    return canonicalJSONData(value).size();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

EditorSaveRecovery::EditorSaveRecovery(Executor& executor, EditorHostState& state,
                                       EditorSaveRecoveryHost& host)
    : executor_(executor), state_(state), host_(host) {}

// The weaker of the two gates. It leaves out composition and transfers, so `direct` can still ask
// for a hold's status or release it while the user is composing.
bool EditorSaveRecovery::writableOwner() const {
  const EditorHostState& s = state_;
  return !s.remoteFailureTerminal && s.binding && !s.stopped && s.ready && s.applied && !s.readOnly;
}

bool EditorSaveRecovery::latestReady() const {
  const EditorHostState& s = state_;
  if (!writableOwner() || s.composition || s.transfer || s.pendingComparison ||
      s.summary.operation || s.settingsObscured || s.modalInputInhibited)
    return false;
  // One outstanding snapshot is tolerated: the COMMIT that belongs to the prepared delivery. With
  // a prepared transfer T, a COMMIT snapshot with id T passes, while a REMOTE one or a COMMIT with
  // another id does not. Callers that need no snapshot at all test for that themselves.
  return !s.outstandingSnapshot ||
         (s.outstandingSnapshot->reason == "COMMIT" && s.preparedRecoveryCommit &&
          s.preparedRecoveryCommit->transfer == s.outstandingSnapshot->id);
}

// Makes one size-limited call to the page and returns its value only if the same web view and
// binding are still in place. Every failure, before or after the call, ends in `unconfirmed`, so a
// caller never mistakes a lost answer for a refusal.
Task<json> EditorSaveRecovery::direct(const PageFunction<1>& function, json request) {
  const EditorHostState& s = state_;
  if (!s.binding || s.stopped || !writableOwner() || !s.web) unconfirmed();
  const std::optional<std::size_t> size = canonicalSize(request);
  if (!size || *size > kDirectLimit) unconfirmed();
  // A copy, because the state may be bound to another session while the page answers; a reference
  // would then compare the new binding with itself.
  const Binding binding = *s.binding;
  const std::uint64_t asked = s.webIdentity;
  PageFunctionCall call = function(std::move(request));
  WeakPtr<EditorSaveRecovery> alive = weakFactory_.weakPtr();
  const PageCallResult answer = co_await callPage(s.web, std::move(call), kPageAnswerLimit);
  // Comes before the next line because `state_` is reached through this object, which may have
  // been destroyed during the wait.
  if (!alive) unconfirmed();
  const EditorHostState& now = state_;
  if (now.webIdentity != asked || now.binding != binding || now.stopped || !answer.succeeded)
    unconfirmed();
  // The reply is measured inside its `result` wrapper, so the wrapper's own characters count
  // towards the limit.
  const std::optional<std::size_t> replySize = canonicalSize(json{{"result", answer.value}});
  if (!replySize || *replySize > kDirectLimit) unconfirmed();
  co_return answer.value;
}

// Asks the page whether it would take the server's note, without recording or holding anything.
// Since no hold can be left behind, a lost answer is simply false here, where the hold calls
// throw.
Task<bool> EditorSaveRecovery::preflightCommit(const json& note, std::string operation,
                                               std::string editID, std::int64_t localRevision,
                                               std::string session) {
  const EditorHostState& s = state_;
  // These are the revisions of the note on show, which the page can compare with its own; the
  // server's new ones travel inside `note`.
  const std::optional<std::int64_t> revision = noteInteger(s.note, "revision");
  const std::optional<std::int64_t> order = noteInteger(s.note, "order_version");
  if (!sessionIs(s.binding, session) || !writableOwner() || s.composition || s.transfer ||
      s.outstandingSnapshot || s.summary.operation || !revision || !order || !s.web)
    co_return false;
  // A note no snapshot could carry is not offered to the page at all.
  const std::optional<std::size_t> noteSize = canonicalSize(json{{"note", note}});
  if (!noteSize || *noteSize > kSnapshotTextLimit) co_return false;
  const Binding binding = *s.binding;
  // May be ahead of the submitted revision: if the edit was saved at 4 and the user typed on to 6,
  // the request carries 4 as submitted and 6 as local.
  const std::int64_t local = s.draftState.latestRevision();
  const std::uint64_t asked = s.webIdentity;
  json request = {{"operation", std::move(operation)},
                  {"session_id", binding.sessionID()},
                  {"document_handle", binding.handle()},
                  {"nonce", binding.nonce()},
                  {"edit_id", std::move(editID)},
                  {"submitted_local_revision", localRevision},
                  {"local_revision", local},
                  {"revision", *revision},
                  {"order_version", *order},
                  {"note", note}};
  // A named call: GCC cannot keep a braced temporary of string literals
  // across the suspension.
  PageFunctionCall call = EditorPage::recoveryPreflight(std::move(request));
  WeakPtr<EditorSaveRecovery> alive = weakFactory_.weakPtr();
  const PageCallResult answer = co_await callPage(s.web, std::move(call), kPageAnswerLimit);
  if (!alive) co_return false;
  const EditorHostState& now = state_;
  // The page's yes holds for the draft and session it was asked about. Typing, a composition, a
  // transfer or a snapshot that began during the wait makes the answer worthless, even if it is
  // true.
  const bool unmoved = now.webIdentity == asked && now.binding == binding && writableOwner() &&
                       now.draftState.latestRevision() == local && !now.composition &&
                       !now.transfer && !now.outstandingSnapshot && !now.summary.operation;
  co_return unmoved&& answer.isTrue();
}

// Gets the page held for the delivery of one saved edit and then records the commit to deliver. A
// hold already on record is reused if it belongs to the same edit; otherwise a new DELIVERY hold
// is requested. True means that the hold is confirmed and `preparedRecoveryCommit` is set.
Task<bool> EditorSaveRecovery::prepareDelivery(const json& note, std::string operation,
                                               std::string editID, std::int64_t localRevision,
                                               std::string session) {
  EditorHostState& s = state_;
  const std::optional<std::int64_t> revision = noteInteger(s.note, "revision");
  const std::optional<std::int64_t> order = noteInteger(s.note, "order_version");
  const std::optional<std::int64_t> serverRevision = readInteger(member(note, "revision"));
  const std::optional<std::int64_t> serverOrder = readInteger(member(note, "order_version"));
  if (!sessionIs(s.binding, session) || !latestReady() || s.outstandingSnapshot || !revision ||
      !order || !serverRevision || !serverOrder)
    co_return false;
  const std::int64_t observed = s.draftState.latestRevision();
  // Becomes the `transfer` of the prepared commit, by which `latestReady` recognises the
  // delivery's own snapshot and `armDelivery` its own deadline.
  const std::string transfer = crypto::UUID::random().lowercaseString();
  WeakPtr<EditorSaveRecovery> alive = weakFactory_.weakPtr();
  // Stricter than `latestReady`, which would let the delivery's own snapshot through: at this
  // point none may be outstanding.
  auto unmoved = [&] {
    const EditorHostState& now = state_;
    return sessionIs(now.binding, session) && now.draftState.latestRevision() == observed &&
           latestReady() && !now.outstandingSnapshot;
  };

  if (s.recoveryHold) {
    const json& recorded = *s.recoveryHold->request;
    const std::string* purpose = stringAt(recorded, "purpose");
    // The owning edit sits at the top of a DELIVERY request but under `pending_edit` in a LATEST
    // one. These pointers lead into the recorded request and are used up before the wait below.
    const json* owner = nullptr;
    if (purpose && *purpose == "DELIVERY") owner = &recorded;
    if (purpose && *purpose == "LATEST") {
      const json* pending = member(recorded, "pending_edit");
      if (pending && pending->is_object()) owner = pending;
    }
    const std::string* ownerEdit = owner ? stringAt(*owner, "edit_id") : nullptr;
    const std::optional<std::int64_t> ownerLocal =
        owner ? readInteger(member(*owner, "submitted_local_revision")) : std::nullopt;
    // Both id and revision must match. A LATEST hold pending on edit E at 4 serves the delivery of
    // E at 4, but not of E at 5; one whose `pending_edit` is null serves no delivery.
    if (!ownerEdit || *ownerEdit != editID || ownerLocal != localRevision) co_return false;
    if (!co_await ownedHeld()) co_return false;
    if (!unmoved()) co_return false;
  } else {
    json request = {{"hold_id", crypto::UUID::random().lowercaseString()},
                    {"operation", std::move(operation)},
                    {"purpose", "DELIVERY"},
                    {"session_id", s.binding->sessionID()},
                    {"document_handle", s.binding->handle()},
                    {"nonce", s.binding->nonce()},
                    {"edit_id", editID},
                    {"submitted_local_revision", localRevision},
                    {"local_revision", observed},
                    {"revision", *revision},
                    {"order_version", *order},
                    {"transfer_id", transfer},
                    {"server_revision", *serverRevision},
                    {"server_order_version", *serverOrder}};
    // Recorded before the page is asked. If the answer is lost, the page may be holding its input
    // all the same, and the unconfirmed record sends the next attempt through the status check
    // above. The copy has to be made first, as the next line moves `request` away.
    s.recoveryHold = NoteEditorHost::RecoveryHold{std::make_shared<const json>(request), false};
    const json answer = co_await direct(EditorPage::recoveryDeliveryHold, std::move(request));
    if (!unmoved()) unconfirmed();
    const std::optional<bool> held = genuineBool(&answer);
    if (!held) unconfirmed();
    // An outright false means that the page holds nothing, so the record goes. A reply that is no
    // boolean threw above and kept it.
    if (!*held) {
      state_.recoveryHold.reset();
      co_return false;
    }
    state_.recoveryHold->confirmed = true;
  }
  if (!alive) co_return false;
  // Keeps two local revisions apart: the one submitted with the edit and the latest one seen when
  // the hold was asked for, such as 4 and 6. `observeAuthoring` weighs new input against both.
  state_.preparedRecoveryCommit = EditorRecoveryCommit{
      transfer, editID, session, localRevision, *serverRevision, *serverOrder, observed};
  co_return true;
}

// Holds the page at its newest draft, with no commit to deliver. A hold the page still confirms is
// enough, whatever its purpose or edit; if it is not confirmed, a new LATEST hold takes its place
// in the state.
Task<bool> EditorSaveRecovery::prepareLatest(std::string operation,
                                             std::optional<std::string> editID,
                                             std::optional<std::int64_t> submittedLocalRevision) {
  const EditorHostState& s = state_;
  if (!latestReady() || !s.binding || !noteInteger(s.note, "revision") ||
      !noteInteger(s.note, "order_version"))
    co_return false;
  const std::string session = s.binding->sessionID();
  if (s.recoveryHold) {
    if (co_await ownedHeld()) co_return latestReady();
  }
  EditorHostState& now = state_;
  // `latestReady` may have let the prepared delivery's own COMMIT snapshot pass. That is fine for
  // keeping an existing hold, but a new one is not requested over it.
  if (now.outstandingSnapshot) unconfirmed();
  const std::optional<std::int64_t> revision = noteInteger(now.note, "revision");
  const std::optional<std::int64_t> order = noteInteger(now.note, "order_version");
  if (!sessionIs(now.binding, session) || !revision || !order) unconfirmed();
  const std::int64_t observed = now.draftState.latestRevision();
  json pending = nullptr;
  // Id and revision go together; if either is missing, `pending_edit` stays null. The difference
  // matters later: `observeAuthoring` does not end a LATEST hold whose `pending_edit` is null.
  if (editID && submittedLocalRevision)
    pending = {{"edit_id", *editID}, {"submitted_local_revision", *submittedLocalRevision}};
  json request = {{"hold_id", crypto::UUID::random().lowercaseString()},
                  {"operation", std::move(operation)},
                  {"purpose", "LATEST"},
                  {"session_id", now.binding->sessionID()},
                  {"document_handle", now.binding->handle()},
                  {"nonce", now.binding->nonce()},
                  {"local_revision", observed},
                  {"revision", *revision},
                  {"order_version", *order},
                  {"pending_edit", std::move(pending)}};
  now.recoveryHold = NoteEditorHost::RecoveryHold{std::make_shared<const json>(request), false};
  const json answer = co_await direct(EditorPage::recoveryDeliveryHold, std::move(request));
  EditorHostState& after = state_;
  // The page was asked to hold this exact draft. If it moved on meanwhile, even a true answer
  // speaks of an older one, so the outcome counts as unknown and the record stays.
  if (!sessionIs(after.binding, session) || after.draftState.latestRevision() != observed ||
      !latestReady())
    unconfirmed();
  const std::optional<bool> held = genuineBool(&answer);
  if (!held) unconfirmed();
  if (!*held) {
    after.recoveryHold.reset();
    co_return false;
  }
  after.recoveryHold->confirmed = true;
  co_return true;
}

// Asks the page whether it still has the recorded hold, and marks it confirmed if so. A no leaves
// the record as it was, for the caller to decide about.
Task<bool> EditorSaveRecovery::ownedHeld() {
  const EditorHostState& s = state_;
  if (!s.recoveryHold) co_return false;
  // Shares ownership of the request, so it can still be compared below if the state drops or
  // replaces its hold during the wait.
  const std::shared_ptr<const json> remembered = s.recoveryHold->request;
  const json reply = co_await direct(EditorPage::recoveryDeliveryStatus, holdIdentity(*remembered));
  EditorHostState& now = state_;
  if (!now.recoveryHold || !sameRecoveryIdentity(*now.recoveryHold->request, *remembered))
    co_return false;
  const std::string* state = stringAt(reply, "state");
  const json* composing = member(reply, "composing");
  const json* ordinaryBlocked = member(reply, "ordinary_blocked");
  const json* receipt = member(reply, "receipt");
  // The reply must name this hold, be HELD without a receipt, match the latest draft and report no
  // composition. `ordinary_blocked` only has to be a boolean: the test is whether the optional has
  // a value, so false passes as well as true.
  const bool held =
      keys(reply, {"hold_id", "operation", "purpose", "session_id", "document_handle", "nonce",
                   "state", "receipt", "local_revision", "composing", "ordinary_blocked"}) &&
      state && *state == "HELD" && sameRecoveryIdentity(reply, *remembered) &&
      readInteger(member(reply, "local_revision")) == now.draftState.latestRevision() &&
      isFalse(composing) && genuineBool(ordinaryBlocked) && receipt && receipt->is_null();
  if (held) now.recoveryHold->confirmed = true;
  co_return held;
}

// Passes a note the server has stored to the host's ordinary commit path, then checks the effect.
// True means that a COMMIT snapshot for this very edit is now outstanding, not merely that the
// call returned.
bool EditorSaveRecovery::recoveredCommit(const json& note, std::string editID,
                                         std::int64_t localRevision, std::string session) {
  const EditorHostState& s = state_;
  if (!sessionIs(s.binding, session) || s.remoteFailureTerminal || s.stopped || !s.ready ||
      !s.applied || s.readOnly || s.outstandingSnapshot || s.transfer)
    return false;
  // A stored note without its revisions could never be acknowledged.
  if (!readInteger(member(note, "revision")) || !readInteger(member(note, "order_version")))
    return false;
  WeakPtr<EditorSaveRecovery> alive = weakFactory_.weakPtr();
  host_.committed(note, editID, localRevision, session);
  // The host may destroy this object inside `committed`, so the state is not read again before
  // this check.
  if (!alive) return false;
  const EditorHostState& now = state_;
  return !now.stopped && now.outstandingSnapshot && now.outstandingSnapshot->reason == "COMMIT" &&
         now.outstandingSnapshot->editID == editID;
}

// Starts the time limit for a delivery, replacing the one before, so that at most one cancel
// function is kept. The field is emptied before the old function runs.
void EditorSaveRecovery::armDelivery(const EditorRecoveryCommit& commit) {
  EditorHostState& s = state_;
  if (auto cancel = std::exchange(s.deliveryDeadlineCancel, nullptr)) cancel();
  WeakPtr<EditorSaveRecovery> alive = weakFactory_.weakPtr();
  auto action = [alive, commit] {
    EditorSaveRecovery* recovery = alive.get();
    if (recovery == nullptr) return;
    const EditorHostState& now = recovery->state_;
    // A deadline that fires late must not touch a newer delivery. If transfer A was armed and B is
    // prepared by now, the ids differ and nothing happens.
    if (now.preparedRecoveryCommit && now.preparedRecoveryCommit->transfer == commit.transfer &&
        sessionIs(now.binding, commit.session))
      recovery->markDeliveryUncertain();
  };
  if (s.recoveryDeadlineScheduler) {
    s.deliveryDeadlineCancel = s.recoveryDeadlineScheduler(kDeliveryDeadlineSeconds, action);
    return;
  }
  // The default: a timer on the main executor, which outlives the host.
  auto timer = std::make_shared<OneShotTimer>();
  timer->start(executor_, ClockKind::uptime,
               std::chrono::duration_cast<Nanoseconds>(
                   std::chrono::duration<double>(kDeliveryDeadlineSeconds)),
               std::move(action));
  // The cancel function shares ownership of the timer, which would otherwise be destroyed at the
  // end of this scope, before its 8 seconds are over.
  s.deliveryDeadlineCancel = [timer] { timer->cancel(); };
}

// Reports a delivery whose outcome is unknown, and takes the prepared commit before the one
// awaiting release. Both records and the hold are left as they are. The commit is a copy, so the
// host may change the state while it is being told.
void EditorSaveRecovery::markDeliveryUncertain() {
  EditorHostState& s = state_;
  const std::optional<EditorRecoveryCommit> commit =
      s.preparedRecoveryCommit ? s.preparedRecoveryCommit : s.releaseRecoveryCommit;
  if (!commit || !sessionIs(s.binding, commit->session) || s.stopped) return;
  if (auto cancel = std::exchange(s.deliveryDeadlineCancel, nullptr)) cancel();
  host_.saveDeliveryUncertain(commit->edit, commit->local, commit->session);
}

// Asks the page to give the input back and believes it only on a receipt that repeats the whole
// request. The hold and its commit are dropped once the page is neither composing nor blocked;
// until then they stay, and the caller learns from the result what is in the way.
Task<NoteInputReleaseObservation> EditorSaveRecovery::releaseInput(std::string outcome) {
  const EditorHostState& s = state_;
  if (!s.releaseRecoveryCommit || !s.recoveryHold ||
      !sessionIs(s.binding, s.releaseRecoveryCommit->session) ||
      (outcome != "APPLIED" && outcome != "REJECTED" && outcome != "LATEST_FAILED"))
    unconfirmed();
  const EditorRecoveryCommit commit = *s.releaseRecoveryCommit;
  const std::shared_ptr<const json> remembered = s.recoveryHold->request;
  json request = holdIdentity(*remembered);
  request["edit_id"] = commit.edit;
  request["submitted_local_revision"] = commit.local;
  request["transfer_id"] = commit.transfer;
  request["server_revision"] = commit.revision;
  request["server_order_version"] = commit.order;
  request["outcome"] = std::move(outcome);
  // Passed as a copy, because the receipt is checked against `request` afterwards.
  const json reply = co_await direct(EditorPage::recoveryDeliveryRelease, request);

  EditorHostState& now = state_;
  if (!now.releaseRecoveryCommit || now.releaseRecoveryCommit->transfer != commit.transfer ||
      !now.recoveryHold || !sameRecoveryIdentity(*now.recoveryHold->request, *remembered) ||
      !keys(reply, {"state", "receipt", "local_revision", "composing", "ordinary_blocked"}))
    unconfirmed();
  const std::string* state = stringAt(reply, "state");
  const json& receipt = reply.at("receipt");
  std::vector<std::string_view> receiptKeys = {"state", "released_local_revision"};
  // The request has six identity entries and six from the commit and outcome, so with the two
  // named above the receipt is checked for 14 keys. The views point at the key strings inside
  // `request`, which must not change while they are in use.
  for (const auto& item : request.items()) receiptKeys.push_back(item.key());
  const std::string* receiptState = stringAt(receipt, "state");
  if (!state || *state != "RELEASED" || !keys(receipt, receiptKeys) || !receiptState ||
      *receiptState != "RELEASED")
    unconfirmed();
  // Each entry must come back with an equal value; a receipt for another edit, transfer or outcome
  // proves nothing about this release.
  for (const auto& item : request.items())
    if (!sameValue(receipt.at(item.key()), item.value())) unconfirmed();
  const std::optional<std::int64_t> local = readInteger(member(reply, "local_revision"));
  const std::optional<bool> composing = genuineBool(member(reply, "composing"));
  const std::optional<bool> ordinaryBlocked = genuineBool(member(reply, "ordinary_blocked"));
  if (!readInteger(member(receipt, "released_local_revision")) || !local || !composing ||
      !ordinaryBlocked)
    unconfirmed();
  // With `composing` true, for example, the page has released the hold but the user is in
  // mid-composition. Clearing the records and draining the remote copy now would put a snapshot in
  // the way of that input.
  if (!*composing && !*ordinaryBlocked) {
    now.recoveryHold.reset();
    now.releaseRecoveryCommit.reset();
    host_.drainRemote();
  }
  co_return NoteInputReleaseObservation{true, *ordinaryBlocked, *composing, *local};
}

// Ends the recovery when the page authors something newer than the delivered edit. With an edit
// submitted at 4 and a draft observed at 6, plain input counts from 7 on, since up to 6 it was
// known when the hold was made. A validated new edit on the note's current base counts from 6 on.
void EditorSaveRecovery::observeAuthoring(std::int64_t local,
                                          std::optional<std::string> validatedEditID,
                                          const json* request) {
  EditorHostState& s = state_;
  if (!s.releaseRecoveryCommit || !sessionIs(s.binding, s.releaseRecoveryCommit->session) ||
      s.stopped || s.preparedRecoveryCommit)
    return;
  const EditorRecoveryCommit& commit = *s.releaseRecoveryCommit;
  std::int64_t threshold = commit.observedLocal;
  bool validated = false;
  if (validatedEditID && *validatedEditID != commit.edit && request) {
    // A pair is the same when both sides read and are equal, or neither reads.
    auto samePair = [&](std::string_view requestKey, std::string_view noteKey) {
      return readInteger(member(*request, requestKey)) == noteInteger(s.note, noteKey);
    };
    if (samePair("base_revision", "revision") && samePair("base_order_version", "order_version")) {
      // With 4 submitted and 6 observed, an edit at 5 is older than the draft already seen, so it
      // stops here although it is above the lowered threshold of 4.
      if (local < commit.observedLocal) return;
      threshold = commit.local;
      validated = true;
    }
  }
  if (local <= threshold) return;
  if (s.recoveryHold) {
    const json& hold = *s.recoveryHold->request;
    const std::string* purpose = stringAt(hold, "purpose");
    const json* pending = member(hold, "pending_edit");
    // Such a hold was taken for the draft as a whole and waits for no edit, so newer input does
    // not end it.
    if (purpose && *purpose == "LATEST" && pending && pending->is_null()) return;
  }
  // `commit` refers into this optional and must not be used from here on. Both records are cleared
  // before the host is told, so a call that re-enters finds the recovery already over.
  s.releaseRecoveryCommit.reset();
  s.recoveryHold.reset();
  WeakPtr<EditorSaveRecovery> alive = weakFactory_.weakPtr();
  host_.recoveryAuthoring(local, validated);
  if (alive) host_.drainRemote();
}

// Takes a LATEST hold with no pending edit once a departure has been acknowledged, and returns a
// receipt naming the session, the hold and the draft revision. The conditions are tested again
// after the wait, as the acknowledgement, the commit or the session may have gone meanwhile.
Task<std::optional<RecoveryDepartureReceipt>> EditorSaveRecovery::prepareDeparture(
    std::string operation) {
  const EditorHostState& s = state_;
  if (!s.acknowledgedRecoveryDeparture || !s.releaseRecoveryCommit || !latestReady() || !s.binding)
    co_return std::nullopt;
  const std::string session = s.binding->sessionID();
  const bool prepared = co_await prepareLatest(std::move(operation), std::nullopt, std::nullopt);
  const EditorHostState& now = state_;
  const std::string* holdID =
      now.recoveryHold ? stringAt(*now.recoveryHold->request, "hold_id") : nullptr;
  if (!prepared || !now.acknowledgedRecoveryDeparture || !now.releaseRecoveryCommit ||
      !sessionIs(now.binding, session) || !holdID)
    co_return std::nullopt;
  co_return RecoveryDepartureReceipt{session, *holdID, now.draftState.latestRevision()};
}

// Tells whether a receipt from `prepareDeparture` still describes the present state. A receipt
// made at local revision 6 is void as soon as the draft reaches 7, or when another hold has
// replaced the one it names.
bool EditorSaveRecovery::ownsDeparture(const RecoveryDepartureReceipt& receipt) const {
  const EditorHostState& s = state_;
  const std::string* holdID =
      s.recoveryHold ? stringAt(*s.recoveryHold->request, "hold_id") : nullptr;
  return s.acknowledgedRecoveryDeparture && s.releaseRecoveryCommit &&
         sessionIs(s.binding, receipt.session) && s.recoveryHold && s.recoveryHold->confirmed &&
         holdID && *holdID == receipt.holdID &&
         s.draftState.latestRevision() == receipt.localRevision && !s.composition && !s.transfer &&
         !s.outstandingSnapshot;
}

// Forgets the hold and both commits without asking the page to release anything. The deadline is
// cancelled as well, so no timer is left running for a delivery that is no longer on record.
void EditorSaveRecovery::reset() {
  EditorHostState& s = state_;
  s.acknowledgedRecoveryDeparture = false;
  if (auto cancel = std::exchange(s.deliveryDeadlineCancel, nullptr)) cancel();
  s.recoveryHold.reset();
  s.preparedRecoveryCommit.reset();
  s.releaseRecoveryCommit.reset();
}

}  // namespace norvale
