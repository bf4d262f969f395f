/*
 * Carries a proposed rewrite of the open note through the editor page: review, preparation,
 * publication, release and undo. Small questions go through direct(), which calls the page and
 * checks its answer, while whole notes go through transferText() in slices and wait for one
 * receipt. The state's rewriteIdentity marks a rewrite that the page may hold input for, and
 * rewritePreparedToken proves which one. A rewrite runs target(), prepare() and then publish(), or
 * ends through release() or abandonUnprepared(). Every wait may outlive this object or its
 * session, so both are checked again before the state is used.
 */
#include "features/notes/editor/host/EditorNoteRewrite.h"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "base/async/TaskScope.h"
#include "base/crypto/Base64.h"
#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/editor/host/EditorHostPageHelpers.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorNoteImages.h"
#include "features/notes/editor/host/EditorNoteRewriteHost.h"
#include "features/notes/editor/host/EditorPage.h"
#include "features/notes/editor/host/NoteRewriteCoordinator.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/notes/rewrite/NoteRewriteUndoTarget.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "platform/web/PageCall.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Requests and replies of the direct calls.
constexpr std::size_t kRewriteDirectLimit = EditorPage::kDirectAnswerLimit;
// The review carries a whole proposed note.
constexpr std::size_t kReviewRequestLimit = 33554432;
// The user's decision: an action and the chosen block ids.
constexpr std::size_t kDecisionLimit = 1024;
// The page table's read limit of the decision's text is larger: anything
// above this is refused anyway.
static_assert(EditorPage::kReviewDecisionLimit == 4 * kDecisionLimit);

using editor_host::kPageAnswerLimit;
using editor_host::sessionIs;

// A rewrite's payload goes to the page in slices that keep each frame small
// for the page's bridge; the whole is at most a review's size.
constexpr std::size_t kRewriteTransferLimit = kReviewRequestLimit;
// The largest allowed payload, 33554432 bytes, makes exactly 512 slices of this size. Slices are
// cut from the raw bytes and encoded afterwards, so a frame's base64 text is about a third longer
// than this.
constexpr std::size_t kRewriteChunkBytes = 65536;
// How long a transfer waits for the page's receipt.
constexpr Nanoseconds kRewriteReceiptWait = std::chrono::seconds(8);

// Never returns, so the lines after a failed check may dereference what the check tested.
[[noreturn]] void refuseRewrite(SummaryInputFailure::Kind kind) {
  throw SummaryInputFailure(kind);
}

// A value that cannot be written has no size. Callers refuse it just as they refuse one that is
// too large, and no JSON exception leaves them.
std::optional<std::size_t> rewriteCanonicalSize(const json& value) {
  try {
    return canonicalJSONSize(value);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Zero is a valid number here, so callers must test whether the optional holds a value, not the
// value itself.
std::optional<std::int64_t> boundedInteger(const json* value) {
  return integer(value, 0, kMaxSafeInteger);
}

// The identity and reply carry the same operation: equal strings, or no
// string on either side.
bool sameRewriteOperation(const json& reply, const json& identity) {
  const std::string* left = stringAt(reply, "operation_id");
  const std::string* right = stringAt(identity, "operation_id");
  if (left == nullptr || right == nullptr) return left == right;
  return *left == *right;
}

// The same local revision, or none readable on either side.
bool sameRewriteLocalRevision(const json& reply, const json& identity) {
  return boundedInteger(member(reply, "local_revision")) ==
         boundedInteger(member(identity, "local_revision"));
}

// Exactly 64 lower-case hexadecimal digits.
bool lowerHexDigest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A member the page left out arrives as a null pointer. Only true or false counts as an answer,
// not 0 or a string.
bool isJSONBoolean(const json* value) {
  return value != nullptr && value->is_boolean();
}

}  // namespace

// Only references are kept: the executor, the state and the host must outlive this object.
EditorNoteRewrite::EditorNoteRewrite(Executor& executor, EditorHostState& state,
                                     EditorNoteRewriteHost& host)
    : executor_(executor), state_(state), host_(host) {}

// --- the review ---

void EditorNoteRewrite::showReview(const json& candidate, const json& witness,
                                   std::int64_t remainingMS,
                                   std::function<void(std::optional<json>)> completion) {
  // The witness says what the proposal was made against. It must name the current binding and the
  // draft's latest local revision, otherwise the user would be asked to judge a proposal for a
  // text that has since changed.
  EditorHostState& s = state_;
  // Hands the empty answer to the executor instead of calling back from inside showReview. It
  // moves the completion away, so it can be used once only and each use must return at once.
  auto unavailable = [this, &completion] {
    executor_.post([completion = std::move(completion)] { completion(std::nullopt); });
  };
  if (!host_.summaryReady() || s.pendingChatUndo || host_.hasEditorDraft() || !s.binding || !s.web)
    return unavailable();
  const Binding binding = *s.binding;
  auto bindingText = [&witness](std::string_view key, const std::string& expected) {
    const std::string* value = stringAt(witness, key);
    return value != nullptr && *value == expected;
  };
  const auto local = boundedInteger(member(witness, "local_revision"));
  const auto selection = boundedInteger(member(witness, "selection_revision"));
  const auto revision = boundedInteger(member(witness, "revision"));
  const auto order = boundedInteger(member(witness, "order_version"));
  const json* proposed = member(candidate, "proposed_note");
  if (local != s.draftState.latestRevision() || !selection || !revision || !order ||
      !bindingText("session_id", binding.sessionID()) ||
      !bindingText("document_handle", binding.handle()) || !bindingText("nonce", binding.nonce()) ||
      proposed == nullptr || !proposed->is_object() || remainingMS <= 0)
    return unavailable();

  // A fresh id for each review lets the answer to an earlier one be recognised as stale.
  const std::string id = crypto::UUID::random().lowercaseString();
  const json request = {{"id", id},
                        {"session", binding.sessionID()},
                        {"handle", binding.handle()},
                        {"nonce", binding.nonce()},
                        {"localRevision", *local},
                        {"selectionRevision", *selection},
                        {"revision", *revision},
                        {"orderVersion", *order},
                        {"remainingMs", remainingMS},
                        {"proposed", *proposed}};
  std::string text;
  try {
    text = canonicalJSONData(request);
  } catch (const json::exception&) {
    return unavailable();
  }
  if (text.size() > kReviewRequestLimit) return unavailable();

  // Only now, with the new request known to be sendable, is an earlier review taken down. A
  // request refused above leaves the review on screen untouched.
  closeReview();
  // Closing calls into the page and may change the state, so the web view is looked up again
  // before it is used.
  EditorHostState& now = state_;
  if (!now.web) return unavailable();
  now.rewriteReviewID = id;
  const std::uint64_t asked = now.webIdentity;
  callPage<EditorNoteRewrite>(
      *now.web, EditorPage::showRewriteReview(std::move(request)), weakFactory_.weakPtr(),
      [id, asked, binding, completion = std::move(completion)](EditorNoteRewrite* self,
                                                               const PageCallResult& result) {
        // A review that was closed or replaced ends here without calling its completion, because
        // closeReview has already taken the id out of the state.
        if (self == nullptr || self->state_.rewriteReviewID != id) return;
        EditorHostState& held = self->state_;
        // Cleared before the completion runs, so the completion may open the next review without
        // this one being closed first.
        held.rewriteReviewID.reset();
        std::optional<json> decision;
        // The decision counts only if the same web view and binding are still in place. A failed
        // call, a reply that is not an object or one above 1024 bytes gives an empty decision, so
        // the caller is still answered.
        if (held.webIdentity == asked && held.binding == binding && !held.stopped &&
            result.succeeded && result.value.is_object()) {
          const std::optional<std::size_t> size = rewriteCanonicalSize(result.value);
          if (size && *size <= kDecisionLimit) decision = result.value;
        }
        completion(std::move(decision));
      });
}

void EditorNoteRewrite::focusReview() {
  EditorHostState& s = state_;
  // Needs an open review and does nothing otherwise. The page's answer is not waited for.
  if (!s.rewriteReviewID || !s.binding || !s.web) return;
  callPage(*s.web, EditorPage::focusRewriteReview(s.binding->sessionID(), *s.rewriteReviewID),
           nullptr);
}

void EditorNoteRewrite::closeReview() {
  EditorHostState& s = state_;
  if (!s.rewriteReviewID) return;
  // The id leaves the state before the page is called and even when there is no page left to call.
  // From then on the review's pending answer no longer matches and is ignored.
  const std::string id = *std::exchange(s.rewriteReviewID, std::nullopt);
  if (!s.binding || !s.web) return;
  callPage(*s.web, EditorPage::hideRewriteReview(s.binding->sessionID(), id), nullptr);
}

// --- the page's account of the rewrite ---

Task<json> EditorNoteRewrite::pageAccount() {
  const EditorHostState& s = state_;
  if (!s.rewriteIdentity) refuseRewrite(SummaryInputFailure::Kind::blocked);
  // A copy, because the state may hold another identity, or none, by the time the page answers.
  // The reply is judged against the rewrite that was asked about.
  const json identity = *s.rewriteIdentity;
  const json token = s.rewritePreparedToken ? json(*s.rewritePreparedToken) : json(nullptr);
  Task<json> asked =
      direct(EditorPage::noteRewriteStatus, {{"identity", identity}, {"prepared_token", token}});
  WeakPtr<EditorNoteRewrite> alive = weakFactory_.weakPtr();
  json reply = co_await std::move(asked);
  // Comes before any use of state_: the object may have gone during the wait.
  if (!alive) refuseRewrite(SummaryInputFailure::Kind::changed);
  const std::string* reported = stringAt(reply, "state");
  if (!keys(reply, {"state", "operation_id", "prepared_token", "local_revision", "composing",
                    "ordinary_blocked"}) ||
      !sameRewriteOperation(reply, identity) || !sameRewriteLocalRevision(reply, identity) ||
      !isJSONBoolean(member(reply, "composing")) ||
      !isJSONBoolean(member(reply, "ordinary_blocked")) || reported == nullptr ||
      (*reported != "ABSENT" && *reported != "PREPARED" && *reported != "APPLIED" &&
       *reported != "UNCONFIRMED"))
    refuseRewrite(SummaryInputFailure::Kind::blocked);
  EditorHostState& now = state_;
  // When the page is prepared but the host has no token, for instance because the receipt did not
  // arrive in time, the token is learned here. publish() and release() refuse without one, so this
  // is what makes such a rewrite releasable.
  if (!now.rewritePreparedToken && *reported == "PREPARED" &&
      NoteRewriteWire::uuid(member(reply, "prepared_token")))
    now.rewritePreparedToken = reply["prepared_token"].get<std::string>();
  co_return reply;
}

Task<json> EditorNoteRewrite::direct(const PageFunction<1>& function, json request) {
  // The common gate for short questions to the page. It throws instead of returning an error:
  // blocked when the question cannot be asked, timedOut when the same view stayed silent, and
  // changed when the answer no longer belongs to the session that asked.
  const EditorHostState& s = state_;
  if (!s.binding || s.stopped || !s.ready || !s.applied || !s.web)
    refuseRewrite(SummaryInputFailure::Kind::blocked);
  const std::optional<std::size_t> size = rewriteCanonicalSize(request);
  if (!size || *size > kRewriteDirectLimit) refuseRewrite(SummaryInputFailure::Kind::blocked);
  // The binding and the view's identity are remembered so that an answer can be matched to them. A
  // reloaded page or another note may answer in perfect form and still mean something else.
  const Binding binding = *s.binding;
  const std::uint64_t asked = s.webIdentity;
  PageFunctionCall call = function(std::move(request));
  WeakPtr<EditorNoteRewrite> alive = weakFactory_.weakPtr();
  const PageCallResult answer = co_await callPage(s.web, std::move(call), kPageAnswerLimit);
  if (!alive) refuseRewrite(SummaryInputFailure::Kind::changed);
  const EditorHostState& now = state_;
  // No answer from a view that is still the one asked: the page let the
  // time run out.
  if (!answer.answered)
    refuseRewrite(now.webIdentity == asked && now.web ? SummaryInputFailure::Kind::timedOut
                                                      : SummaryInputFailure::Kind::changed);
  if (now.webIdentity != asked || now.binding != binding || now.stopped || !answer.succeeded)
    refuseRewrite(SummaryInputFailure::Kind::changed);
  // Measured inside a small object, so the wrapper's own bytes count against the limit as well.
  const std::optional<std::size_t> replySize = rewriteCanonicalSize(json{{"value", answer.value}});
  if (!replySize || *replySize > kRewriteDirectLimit)
    refuseRewrite(SummaryInputFailure::Kind::changed);
  co_return answer.value;
}

// --- the rewrite's road through the page ---

namespace {

// A reason not known here is treated as blocked, so a new word from the page still refuses the
// rewrite.
SummaryInputFailure::Kind refusalKind(const std::string& refused) {
  if (refused == "COMPOSING") return SummaryInputFailure::Kind::composing;
  if (refused == "CHANGED") return SummaryInputFailure::Kind::changed;
  return SummaryInputFailure::Kind::blocked;
}

}  // namespace

Task<json> EditorNoteRewrite::target(std::string operation, std::function<bool()> isCurrent) {
  // A rewrite already held: the page answers for that one first.
  if (state_.rewriteIdentity) refuseRewrite(SummaryInputFailure::Kind::blocked);
  // The input is admitted as a summary's is: typing not yet saved, or a
  // save still on its way, is waited for rather than turned into a failed
  // rewrite; its refusals pass on as they are.
  Task<SummaryInputReceipt> admitted = host_.prepareSummaryInput(operation, isCurrent);
  WeakPtr<EditorNoteRewrite> alive = weakFactory_.weakPtr();
  const SummaryInputReceipt receipt = co_await std::move(admitted);
  // Tests alive first, since everything after it reads members of this object. It is asked twice,
  // after the input is admitted and after the page has answered, because ownership, the binding or
  // a composition can change during either wait.
  const auto stillOwned = [&] {
    return alive && isCurrent() && host_.ownsSummaryInput(receipt) && state_.binding &&
           host_.summaryReady() && !state_.composition;
  };
  if (!stillOwned()) refuseRewrite(SummaryInputFailure::Kind::changed);
  const Binding binding = *state_.binding;
  Task<json> asked = direct(EditorPage::noteRewriteTarget,
                            {{"session", binding.sessionID()}, {"operation_id", operation}});
  json reply = co_await std::move(asked);
  if (!alive || !isCurrent()) refuseRewrite(SummaryInputFailure::Kind::changed);
  // A refusal is an object with this one key. A reply that carries anything more is not taken as a
  // refusal and has to pass the full check below.
  if (const std::string* refused = stringAt(reply, "refused"); refused && reply.size() == 1)
    refuseRewrite(refusalKind(*refused));
  const EditorHostState& now = state_;
  auto text = [&reply](std::string_view key, const std::string& expected) {
    const std::string* value = stringAt(reply, key);
    return value != nullptr && *value == expected;
  };
  // The target is accepted only at the revisions the input was admitted with. If the receipt says
  // local revision 12 and the page answers 13, the user typed in between and the target's place in
  // the text may have moved.
  if (!keys(reply, {"session_id", "document_handle", "nonce", "local_revision",
                    "selection_revision", "revision", "order_version", "target"}) ||
      now.binding != binding || !text("session_id", binding.sessionID()) ||
      !text("document_handle", binding.handle()) || !text("nonce", binding.nonce()) ||
      !NoteRewriteWire::target(member(reply, "target")) ||
      !boundedInteger(member(reply, "selection_revision")) ||
      boundedInteger(member(reply, "local_revision")) != receipt.localRevision ||
      boundedInteger(member(reply, "revision")) != receipt.revision ||
      boundedInteger(member(reply, "order_version")) != receipt.orderVersion || !stillOwned())
    refuseRewrite(SummaryInputFailure::Kind::changed);
  co_return reply;
}

// --- the rewrite's payloads into the page ---

Task<std::optional<json>> EditorNoteRewrite::transfer(json payload, RewriteTransferStage stage) {
  // Writes the payload as text and leaves the sending to transferText(). prepare() calls that one
  // directly with text it has put together itself, which is why both make the same check.
  const EditorHostState& s = state_;
  if (!s.rewriteIdentity || s.rewriteReceiptWaiter)
    refuseRewrite(SummaryInputFailure::Kind::blocked);
  std::string text;
  try {
    text = canonicalJSONData(payload);
  } catch (const json::exception&) {
    refuseRewrite(SummaryInputFailure::Kind::blocked);
  }
  Task<std::optional<json>> sent = transferText(std::move(text), stage);
  co_return co_await std::move(sent);
}

Task<std::optional<json>> EditorNoteRewrite::transferText(std::string payloadText,
                                                          RewriteTransferStage stage) {
  const EditorHostState& s = state_;
  // One transfer at a time: there is a single waiter in the state, and a second transfer would
  // overwrite it and leave the first without its receipt.
  if (!s.rewriteIdentity || s.rewriteReceiptWaiter)
    refuseRewrite(SummaryInputFailure::Kind::blocked);
  // Shared, so that copying the callback below copies a pointer and not a text of up to 32 MiB.
  auto text = std::make_shared<const std::string>(std::move(payloadText));
  if (text->empty() || text->size() > kRewriteTransferLimit)
    refuseRewrite(SummaryInputFailure::Kind::blocked);
  const json& identity = *s.rewriteIdentity;
  const std::string* operation = stringAt(identity, "operation_id");
  const json* candidateID = member(identity, "candidate_id");
  const json* candidateVersion = member(identity, "candidate_version");
  if (operation == nullptr || candidateID == nullptr || candidateVersion == nullptr)
    refuseRewrite(SummaryInputFailure::Kind::blocked);
  // Announces size, digest and slice count up front, so the page can tell a complete transfer from
  // a broken one. The count is rounded up: 200000 bytes give (200000 + 65535) / 65536 = 4 slices,
  // the last holding 3392 bytes. The identity's values are copied in here, before the wait, as the
  // reference into the state may not outlast it.
  const json begin = {{"operation_id", *operation},
                      {"transfer", crypto::UUID::random().lowercaseString()},
                      {"stage", wireName(stage)},
                      {"candidate_id", *candidateID},
                      {"candidate_version", *candidateVersion},
                      {"bytes", text->size()},
                      {"sha256", crypto::sha256Hex(*text)},
                      {"chunks", (text->size() + kRewriteChunkBytes - 1) / kRewriteChunkBytes}};
  WeakPtr<EditorNoteRewrite> alive = weakFactory_.weakPtr();
  co_return co_await CompletionAwaiter<std::optional<json>>(
      [alive, begin, text, stage](Completion<std::optional<json>> completion,
                                  const TaskContext&) -> std::function<void()> {
        EditorNoteRewrite* self = alive.get();
        if (self == nullptr) {
          completion.resolve(std::nullopt);
          return {};
        }
        const std::string transfer = begin["transfer"].get<std::string>();
        const std::string operation = begin["operation_id"].get<std::string>();
        // Registered before the first frame goes out, so a receipt that arrives while a send is
        // still running finds its waiter.
        self->state_.rewriteReceiptWaiter = EditorHostState::RewriteReceiptWaiter{
            transfer, stage,
            [completion](std::optional<json> receipt) { completion.resolve(std::move(receipt)); }};
        // The page may never answer: the waiter ends by itself, unless a
        // receipt or a revocation ended it first.
        self->executor_.postAfter(ClockKind::uptime, kRewriteReceiptWait, [alive, transfer] {
          EditorNoteRewrite* host = alive.get();
          if (host == nullptr) return;
          auto& waiter = host->state_.rewriteReceiptWaiter;
          // The timer is not cancelled when a receipt comes, so it may fire during a later
          // transfer. Comparing the id keeps it from ending that one.
          if (!waiter || waiter->transfer != transfer) return;
          // Taken out of the state before it is called, so whoever resumes may start the next
          // transfer at once.
          auto taken = std::exchange(waiter, std::nullopt);
          if (taken->done) taken->done(std::nullopt);
        });
        self->host_.send("REWRITE_TRANSFER_BEGIN", begin);
        const std::string_view bytes = *text;
        const std::size_t chunks = begin["chunks"].get<std::size_t>();
        // Each send may re-enter the host and destroy this object, so alive is tested before every
        // slice and again before the end frame.
        for (std::size_t index = 0; index < chunks && alive; ++index) {
          alive->host_.send("REWRITE_TRANSFER_CHUNK",
                            {{"operation_id", operation},
                             {"transfer", transfer},
                             {"index", index},
                             {"base64", crypto::base64(bytes.substr(index * kRewriteChunkBytes,
                                                                    kRewriteChunkBytes))}});
        }
        if (alive)
          alive->host_.send("REWRITE_TRANSFER_END",
                            {{"operation_id", operation}, {"transfer", transfer}});
        // A waiting call cancelled with its task no longer blocks the next
        // transfer.
        return [alive, transfer, completion] {
          if (EditorNoteRewrite* host = alive.get()) {
            auto& waiter = host->state_.rewriteReceiptWaiter;
            if (waiter && waiter->transfer == transfer) waiter.reset();
          }
          // A cancelled wait ends with an exception and not with an empty receipt, which would
          // look like a page that stayed silent.
          completion.reject(std::make_exception_ptr(CancellationError()));
        };
      });
}

Task<json> EditorNoteRewrite::prepare(json identity, json candidate, json target) {
  EditorHostState& s = state_;
  auto sameText = [&identity](std::string_view key, const std::string& expected) {
    const std::string* value = stringAt(identity, key);
    return value != nullptr && *value == expected;
  };
  const json* proposed = member(candidate, "proposed_note");
  // All of this is checked before the state is touched, so a refusal here leaves no rewrite
  // behind. Every refusal further down does leave the identity set, and the rewrite must then be
  // ended with abandonUnprepared() or, once a token is known, release().
  if (s.rewriteIdentity || !host_.summaryReady() || s.composition || !s.binding ||
      !sameText("session_id", s.binding->sessionID()) ||
      !sameText("document_handle", s.binding->handle()) || !sameText("nonce", s.binding->nonce()) ||
      boundedInteger(member(identity, "local_revision")) != s.draftState.latestRevision() ||
      proposed == nullptr || !proposed->is_object())
    refuseRewrite(SummaryInputFailure::Kind::changed);
  // From here the page may hold its input for this rewrite: the identity
  // stays until the page confirms it let go.
  s.rewriteIdentity = identity;
  // A token left from an earlier rewrite must not pass for this one's.
  s.rewritePreparedToken.reset();
  const json* expectedRevision = member(candidate, "expected_note_revision");
  const json* expectedOrder = member(candidate, "expected_order_version");
  if (expectedRevision == nullptr || expectedOrder == nullptr)
    refuseRewrite(SummaryInputFailure::Kind::blocked);
  // The proposal's text is written once: the payload's canonical text holds
  // it as is (its keys in byte order), and its digest is what the page must
  // answer with.
  std::string proposalText = canonicalJSONData(*proposed);
  std::string text;
  try {
    // The keys are written by hand in byte order, because this text has to equal what
    // canonicalJSONData would give for the whole object. For revision 5 and order 2 it starts
    // {"expected_note_revision":5,"expected_order_version":2,"identity": and a new key must go in
    // at its sorted place.
    text = R"({"expected_note_revision":)" + canonicalJSONData(*expectedRevision) +
           R"(,"expected_order_version":)" + canonicalJSONData(*expectedOrder) + R"(,"identity":)" +
           canonicalJSONData(identity) + R"(,"proposed_note":)" + proposalText + R"(,"target":)" +
           canonicalJSONData(target) + "}";
  } catch (const json::exception&) {
    refuseRewrite(SummaryInputFailure::Kind::blocked);
  }
  // The page confirms it holds exactly this proposal by its digest.
  const std::string prospective = crypto::sha256Hex(proposalText);
  // The payload already contains the proposal, so this copy is given up before the wait instead of
  // being kept in memory for up to eight seconds.
  proposalText = std::string();
  std::optional<json> receipt =
      co_await transferText(std::move(text), RewriteTransferStage::prepare);
  // From here only local values are read, so no check that the object still exists is needed. One
  // must be added before any use of the state. No receipt, another disposition and a different
  // digest are all refused alike.
  const std::string* disposition = receipt ? stringAt(*receipt, "disposition") : nullptr;
  const std::string* digest = receipt ? stringAt(*receipt, "prospective_sha256") : nullptr;
  if (disposition == nullptr || *disposition != "PREPARED" || digest == nullptr ||
      *digest != prospective)
    refuseRewrite(SummaryInputFailure::Kind::blocked);
  co_return *receipt;
}

Task<bool> EditorNoteRewrite::publish(json note, std::string applyHash) {
  const EditorHostState& s = state_;
  // Without an identity, a token or a well-formed digest nothing is sent and the answer is a plain
  // false, not an exception. Failures of the transfer itself still throw.
  if (!s.rewriteIdentity || !s.rewritePreparedToken || !lowerHexDigest(applyHash)) co_return false;
  json payload = {{"identity", *s.rewriteIdentity},
                  {"prepared_token", *s.rewritePreparedToken},
                  {"apply_request_sha256", std::move(applyHash)},
                  {"note", note}};
  // The note is needed twice, so the payload holds a copy and the original is moved on as the note
  // the host expects.
  Task<bool> shown = publishCommitted(std::move(payload), std::move(note));
  co_return co_await std::move(shown);
}

Task<bool> EditorNoteRewrite::publishHistory(json note, json metadata, std::string applyHash) {
  const EditorHostState& s = state_;
  if (!s.rewriteIdentity || !s.rewritePreparedToken) co_return false;
  json payload = {{"type", "HISTORY"},
                  {"identity", *s.rewriteIdentity},
                  {"prepared_token", *s.rewritePreparedToken},
                  {"apply_request_sha256", std::move(applyHash)},
                  {"note", note},
                  {"history", std::move(metadata)}};
  Task<bool> shown = publishCommitted(std::move(payload), std::move(note));
  co_return co_await std::move(shown);
}

Task<bool> EditorNoteRewrite::publishCommitted(json payload, json note) {
  // The receipt's admission makes this note the host's once the page shows
  // it.
  state_.rewriteExpectedNote = std::move(note);
  // False also covers a receipt that never came, so it does not prove that the page left the note
  // unchanged. The identity and token stay in the state, and pageAccount() can still ask what
  // happened.
  std::optional<json> receipt =
      co_await transfer(std::move(payload), RewriteTransferStage::committed);
  const std::string* disposition = receipt ? stringAt(*receipt, "disposition") : nullptr;
  co_return disposition != nullptr&&* disposition == "APPLIED";
}

Task<bool> EditorNoteRewrite::release(std::string reason) {
  const EditorHostState& s = state_;
  // Gives the held input back in two steps, first asking what the page holds and then asking it to
  // let go. False means the rewrite is still regarded as held; only a confirmed release clears it
  // from the state.
  if (!s.rewriteIdentity || !s.rewritePreparedToken) co_return false;
  const json identity = *s.rewriteIdentity;
  const std::string token = *s.rewritePreparedToken;
  WeakPtr<EditorNoteRewrite> alive = weakFactory_.weakPtr();
  // The page gives the input back only for the rewrite it holds, and not
  // while a composition is open.
  Task<json> asked = pageAccount();
  const json status = co_await std::move(asked);
  if (!alive) co_return false;
  const std::string* held = stringAt(status, "prepared_token");
  const json* composingNow = member(status, "composing");
  // Compared with the JSON value false, so a missing or odd "composing" refuses as well. An
  // UNCONFIRMED rewrite is kept, since the page cannot say whether it was applied.
  if (held == nullptr || *held != token || composingNow == nullptr || *composingNow != false ||
      oneOf(member(status, "state"), {"UNCONFIRMED"}))
    co_return false;
  Task<json> released =
      direct(EditorPage::noteRewriteRelease,
             {{"identity", identity}, {"prepared_token", token}, {"reason", reason}});
  const json reply = co_await std::move(released);
  if (!alive) co_return false;
  const json* composing = member(reply, "composing");
  const json* blocked = member(reply, "ordinary_blocked");
  const json* confirmed = member(reply, "released");
  if (!keys(reply, {"released", "operation_id", "prepared_token", "local_revision", "composing",
                    "ordinary_blocked"}) ||
      !sameRewriteOperation(reply, identity) || !sameRewriteLocalRevision(reply, identity) ||
      stringAt(reply, "prepared_token") == nullptr || *stringAt(reply, "prepared_token") != token ||
      confirmed == nullptr || *confirmed != true || composing == nullptr || *composing != false ||
      !isJSONBoolean(blocked))
    co_return false;
  // Another save failure still holds the page: nothing is let go.
  if (*blocked == true) co_return false;
  EditorHostState& now = state_;
  // Two waits have passed since the start. If another rewrite has taken the place, its identity
  // and token must not be cleared on the strength of this answer.
  if (now.rewriteIdentity != identity || now.rewritePreparedToken != token) co_return false;
  now.rewriteIdentity.reset();
  now.rewritePreparedToken.reset();
  now.rewriteExpectedNote.reset();
  // The page has let go and the state is cleared, so the result is true even when the host goes
  // away while telling the user.
  if (!host_.status(host_.hasEditorDraft() ? "未保存" : "保存済み") || !alive) co_return true;
  // Server copies are held back while a rewrite identity is set, so the held copy can be shown
  // only after the reset above.
  host_.drainRemote();
  co_return true;
}

Task<bool> EditorNoteRewrite::abandonUnprepared() {
  const EditorHostState& s = state_;
  // With no rewrite held there is nothing to drop, which counts as success. Once a token is known
  // the page has prepared its input, and only release() may end the rewrite.
  if (!s.rewriteIdentity) co_return true;
  if (s.rewritePreparedToken) co_return false;
  const json identity = *s.rewriteIdentity;
  WeakPtr<EditorNoteRewrite> alive = weakFactory_.weakPtr();
  std::optional<json> status;
  try {
    Task<json> asked = pageAccount();
    status = co_await std::move(asked);
  } catch (const CancellationError&) {
    // Cancellation has to reach the task's owner. Any other failure means the page gave no usable
    // account, so the identity is kept.
    throw;
  } catch (...) {
    co_return false;
  }
  if (!alive) co_return false;
  // Only a page that holds nothing for the rewrite lets it be dropped.
  const json* composing = member(*status, "composing");
  // If the page reports PREPARED instead, pageAccount() has stored its token when it was readable,
  // and release() can then finish what this call could not.
  if (!oneOf(member(*status, "state"), {"ABSENT"}) || composing == nullptr || *composing != false)
    co_return false;
  EditorHostState& now = state_;
  if (now.rewriteIdentity != identity) co_return false;
  now.rewriteIdentity.reset();
  host_.drainRemote();
  co_return true;
}

bool EditorNoteRewrite::canUndo(const NoteRewriteUndoTarget& target) const {
  const EditorHostState& s = state_;
  // Nothing else may hold the document (a save recovery, a history
  // comparison, a modal surface, a summary), the user must see the pane,
  // the rewrite's history must still have its owner, and the page must
  // still be at the draft and the note the rewrite left.
  return host_.summaryReady() && s.binding && s.web && s.note && !s.rewriteIdentity &&
         !s.pendingChatUndo && !host_.hasEditorDraft() && !s.recoveryHold &&
         !s.releaseRecoveryCommit && !s.historyComparisonProof && !s.pendingComparison &&
         !s.modalInputInhibited && !host_.summaryUnderway() && s.presentationRequestedVisible &&
         !host_.viewHidden() && s.rewriteHistoryOwners.contains(target.candidateID) &&
         s.draftState.latestRevision() == target.localRevision &&
         boundedInteger(member(*s.note, "revision")) == target.revision &&
         boundedInteger(member(*s.note, "order_version")) == target.orderVersion;
}

void EditorNoteRewrite::undo(const NoteRewriteUndoTarget& target) {
  EditorHostState& s = state_;
  // Asked again at the moment of use, as the note may have moved on since the undo was offered. If
  // the rewrite left local revision 12 and the user has typed up to 13, nothing is sent.
  if (!canUndo(target)) return;
  // The page prepares the undo and hands it back as a history request
  // carrying this operation; that request comes from the chat.
  const std::string operation = crypto::UUID::random().lowercaseString();
  // Set before the page is called, so that the answer can be matched to it. While it is set
  // canUndo() is false, which keeps a second undo from starting, and server copies are held back.
  s.pendingChatUndo = operation;
  const std::string session = s.binding->sessionID();
  const std::string candidateID = target.candidateID;
  const json request = {{"operation_id", operation},
                        {"session_id", session},
                        {"document_handle", s.binding->handle()},
                        {"nonce", s.binding->nonce()},
                        {"candidate_id", candidateID},
                        {"candidate_version", target.candidateVersion},
                        {"revision", target.revision},
                        {"order_version", target.orderVersion},
                        {"local_revision", target.localRevision}};
  WeakPtr<EditorNoteRewrite> weak = weakFactory_.weakPtr();
  callPage(*s.web, EditorPage::undoRewrite(request),
           [weak, session, operation, candidateID](const PageCallResult& answer) {
             if (EditorNoteRewrite* host = weak.get())
               host->undoAnswered(session, operation, candidateID, answer);
           });
  // Lets the owner's listeners see that the undo is now pending. The call into the page may have
  // ended this object, hence the check.
  if (weak) tellHistoryOwner(candidateID);
}

void EditorNoteRewrite::undoAnswered(const std::string& session, const std::string& operation,
                                     const std::string& candidateID, const PageCallResult& answer) {
  EditorHostState& s = state_;
  // An answer for another session or for an undo already settled must not clear the one pending
  // now.
  if (!sessionIs(s.binding, session) || s.pendingChatUndo != operation) return;
  // The page took the undo: its history request follows and settles it.
  if (answer.succeeded && answer.value == true) return;
  // Refused (unsaved typing the host had not heard of yet, a hold of its
  // own, another history) or lost: nothing was undone and nothing is held
  // for it, so the note must not stay marked as waiting.
  s.pendingChatUndo.reset();
  // The pending undo is cleared first, because it would keep the server copy from being shown.
  // Each of the following steps can end the host, so each is checked before the next.
  WeakPtr<EditorNoteRewrite> weak = weakFactory_.weakPtr();
  host_.drainRemote();
  if (!weak) return;
  if (!host_.status("変更を元に戻せませんでした。現在のノートを確認してください。")) return;
  tellHistoryOwner(candidateID);
}

void EditorNoteRewrite::tellHistoryOwner(const std::string& candidateID) {
  const auto& owners = state_.rewriteHistoryOwners;
  const auto found = owners.find(candidateID);
  if (found == owners.end() || !found->second) return;
  // A copy: the owner's listeners may change the table.
  const std::shared_ptr<NoteRewriteCoordinator> owner = found->second;
  owner->notifyChange();
}

Task<void> EditorNoteRewrite::releaseDeclinedHistory(json identity, std::string token) {
  WeakPtr<EditorNoteRewrite> alive = weakFactory_.weakPtr();
  // Read out before the identity is moved into the request below. The operation id must be a
  // string, or the read throws before the page is asked.
  const std::string operation = identity["operation_id"].get<std::string>();
  const std::optional<std::string> candidate =
      identity["candidate_id"].is_string()
          ? std::optional<std::string>(identity["candidate_id"].get<std::string>())
          : std::nullopt;
  bool released = false;
  try {
    Task<json> asked =
        direct(EditorPage::noteRewriteRelease, {{"identity", std::move(identity)},
                                                {"prepared_token", token},
                                                {"reason", "CANCELED_BEFORE_DISPATCH"}});
    const json reply = co_await std::move(asked);
    const json* answered = member(reply, "released");
    // Anything but a plain true counts as not released, just like a failed or unanswered call.
    released = answered != nullptr && *answered == true;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // Not given back: handled as a page that would not.
  }
  if (!alive) co_return;
  EditorHostState& s = state_;
  // Tells an undo begun in undo() from one the user started in the page's own history. It decides
  // which message is shown and whether a rewrite's owner is told, and has to be read before the
  // reset.
  const bool fromChat = s.pendingChatUndo == operation;
  if (fromChat) s.pendingChatUndo.reset();
  // Input the page keeps held for a request no one will send leaves the
  // note unusable: the editor starts over.
  if (!released) {
    host_.fail();
    co_return;
  }
  // Runs after the pending undo is cleared, for the same reason as in undoAnswered(), and the
  // object is checked again before the user is told.
  host_.drainRemote();
  if (!alive) co_return;
  if (fromChat) {
    if (!host_.status("変更を元に戻せませんでした。現在のノートを確認してください。")) co_return;
    if (candidate) tellHistoryOwner(*candidate);
    co_return;
  }
  host_.status("編集履歴の操作を受け付けられませんでした。本文と履歴を保持しています。");
}

void EditorNoteRewrite::registerHistoryOwner(const std::string& candidateID,
                                             std::shared_ptr<NoteRewriteCoordinator> owner) {
  // A null owner is ignored and does not remove an existing entry, while a new owner for the same
  // candidate replaces the old one. The table shares ownership, and canUndo() refuses any
  // candidate without an entry here.
  if (owner) state_.rewriteHistoryOwners[candidateID] = std::move(owner);
}

}  // namespace norvale
