/*
 * Takes a chosen target through a lease, a draft request and a polled job to a checked candidate.
 * targetChosen must come first: it fixes the witness, the lease body and its key, against which
 * later replies are compared. reserveAndGenerate then obtains the lease and passes on to generate,
 * which polls until the job ends and fetches the candidate. The attempted flags, saved bodies and
 * keys record how far this got, so that resolveIntentVersion can repeat the request whose answer
 * was lost and learn the intent's version.
 */
#include "features/notes/rewrite/coordinator/RewriteGeneration.h"

#include <chrono>

#include "base/async/Sleep.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/rewrite/NoteRewriteDomainFailure.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"

namespace norvale {

namespace {

using nlohmann::json;

// A reply or precondition that fails its check.
[[noreturn]] void invalidReply() {
  throw HTTPFailure(0);
}

// Builds a path only from an id that passes both checks, so no unchecked text reaches a URL. The
// UUID check goes first because get_ref throws its own error on a value that is not a string.
std::string idPath(std::string_view prefix, const json* id, std::string_view suffix = {}) {
  if (!NoteRewriteWire::uuid(id) || !ServicePath::canonicalID(id->get_ref<const std::string&>()))
    invalidReply();
  return std::string(prefix) + id->get<std::string>() + std::string(suffix);
}

std::optional<std::int64_t> count(const json& object, std::string_view key, std::int64_t minimum) {
  return integer(member(object, key), minimum, kMaxSafeInteger);
}

// Two absent values count as equal.
bool sameCount(const json& a, std::string_view aKey, const json& b, std::string_view bKey) {
  return count(a, aKey, 0) == count(b, bKey, 0);
}

// A missing member does not match, not even an empty expected text.
bool sameText(const json& object, std::string_view key, std::string_view expected) {
  const std::string* text = stringAt(object, key);
  return text != nullptr && *text == expected;
}

// Unlike sameCount, a target missing on either side is a mismatch. The comparison is on canonical
// JSON, so two targets match when their canonical forms do.
bool sameTarget(const json& a, const json& b) {
  const json* left = member(a, "target");
  const json* right = member(b, "target");
  return left != nullptr && right != nullptr &&
         canonicalJSONData(*left) == canonicalJSONData(*right);
}

Nanoseconds milliseconds(std::int64_t value) {
  return std::chrono::milliseconds(value);
}

}  // namespace

// The body and key are made here once and reused by each send of the lease request, so a repeat is
// the same request. Members missing from the intent or witness become null in the body.
void RewriteGeneration::targetChosen(json witness, const Hooks& hooks) {
  witness_ = std::move(witness);
  leaseBody_ = json{{"expected_intent_version", intent_.value("version", json())},
                    {"meeting_id", meeting_},
                    {"kind", kind_},
                    {"expected_note_revision", witness_->value("revision", json())},
                    {"expected_order_version", witness_->value("order_version", json())},
                    {"target", witness_->value("target", json())}};
  leaseKey_ = hooks.newKey();
  // Taken before the request goes out, so time spent waiting for the answer counts against the
  // lease and the local deadline errs on the early side.
  leaseStarted_ = hooks.clock->now(ClockKind::continuous);
}

Task<RewriteGeneration::Outcome> RewriteGeneration::reserveAndGenerate(Hooks hooks) {
  // Everything targetChosen sets must be present, and the intent needs a version of at least 1;
  // otherwise this throws before any request.
  const std::optional<std::int64_t> intentVersion = count(intent_, "version", 1);
  if (!leaseBody_ || !leaseKey_ || !leaseStarted_ || !witness_ || !intentVersion) invalidReply();
  const std::string path =
      idPath("/v1/chat/rewrite-intents/", member(intent_, "id"), "/target-lease");
  hooks.set(NoteRewritePhase::preparing, "書き換え対象の準備結果を確認しています。", "TARGET");
  // Set before the await: if the call throws, the service may still have granted the lease, and
  // resolveIntentVersion relies on this flag to ask again.
  leaseAttempted_ = true;
  const json lease = co_await hooks.call(path, "POST", *leaseBody_, *leaseKey_, {});
  if (!hooks.live()) invalidReply();
  // The lease may leave the intent's version alone or raise it, but a lower version than the one
  // stored is refused.
  const std::optional<std::int64_t> leaseVersion =
      integer(member(lease, "intent_version"), *intentVersion, kMaxSafeInteger);
  if (!NoteRewriteWire::targetLease(lease) ||
      !sameText(lease, "intent_id", intent_["id"].get<std::string>()) || !leaseVersion ||
      !sameText(lease, "meeting_id", meeting_) || !sameText(lease, "kind", kind_) ||
      !sameCount(lease, "expected_note_revision", *witness_, "revision") ||
      !sameCount(lease, "expected_order_version", *witness_, "order_version"))
    invalidReply();
  const std::int64_t remaining = *integer(member(lease, "remaining_ms"), 0, 30000);
  // The remaining time is counted from leaseStarted_, not from the reply. With 30000 ms left, a
  // reply that arrives 31 seconds after the start is already too late, and so is one at exactly
  // 30.
  if (remaining <= 0 ||
      *leaseStarted_ + milliseconds(remaining) <= hooks.clock->now(ClockKind::continuous))
    throw NoteRewriteDomainFailure(
        "REWRITE_TARGET_LEASE_EXPIRED",
        "書き換え対象の準備の有効時間が過ぎました。現在のノートで新しく依頼してください。");
  // Checked after expiry, and reported with its own code instead of HTTPFailure(0), since the
  // reply itself is well formed.
  if (!sameTarget(lease, *witness_))
    throw NoteRewriteDomainFailure("REWRITE_TARGET_CHANGED", "書き換え対象が変わりました。");
  intentVersion_ = *leaseVersion;
  // The draft body and key are made once. A later pass keeps the first pair, so the draft is
  // repeated as the same request and not as a second one.
  if (!draftBody_) {
    draftBody_ = json{{"intent_id", intent_["id"]},
                      {"expected_intent_version", intentVersion_},
                      {"target_lease_id", lease["id"]},
                      {"targeted", true},
                      {"bulk_review", true}};
    draftKey_ = hooks.newKey();
  }
  co_return co_await generate(std::move(hooks));
}

// Needs the draft body and key that reserveAndGenerate prepares. Called again with them in place,
// it sends the same draft request and then polls the job named in the answer.
Task<RewriteGeneration::Outcome> RewriteGeneration::generate(Hooks hooks) {
  if (!draftBody_ || !draftKey_) invalidReply();
  hooks.set(NoteRewritePhase::generating,
            "書き換え候補を作成しています。停止すると候補を破棄します。", "GENERATION");
  // Set before the await for the same reason as leaseAttempted_: a thrown call does not prove that
  // no draft was made.
  draftAttempted_ = true;
  const json created =
      co_await hooks.call("/v1/chat/rewrite-candidates", "POST", *draftBody_, *draftKey_, {});
  if (!hooks.live()) invalidReply();
  if (!keys(created, {"intent_id", "job_id", "intent_version"}) ||
      !sameText(created, "intent_id", intent_["id"].get<std::string>()) ||
      !NoteRewriteWire::uuid(member(created, "job_id")) || !count(created, "intent_version", 1))
    invalidReply();
  // Stored before polling starts, so a failure during the polls leaves the job id and the newer
  // version behind, and resolveIntentVersion has no need to repeat the draft.
  jobID_ = created["job_id"].get<std::string>();
  intentVersion_ = *count(created, "intent_version", 1);
  const std::string jobPath = idPath("/v1/jobs/", member(created, "job_id"));

  for (int polls = 0;;) {
    // Going stale between polls ends quietly with Outcome::stale, while going stale during a call
    // throws below.
    if (!hooks.live()) co_return Outcome::stale;
    const json job = co_await hooks.call(jobPath, "GET", std::nullopt, std::nullopt, {});
    if (!hooks.live()) invalidReply();
    if (!NoteRewriteWire::rewriteJob(job) || !sameText(job, "id", *jobID_)) invalidReply();
    const std::string& state = job["state"].get_ref<const std::string&>();
    // These states mean the job is still open. The one-second wait comes before the count, so with
    // a limit of 3 the third open answer would be followed by one more wait and then the timeout.
    // Time spent in the calls is not counted.
    if (state == "QUEUED" || state == "RUNNING" || state == "RETRY_WAIT") {
      co_await sleepFor(ClockKind::uptime, std::chrono::seconds(1));
      if (++polls == maximumPolls)
        throw NoteRewriteDomainFailure("REWRITE_PROVIDER_TIMEOUT",
                                       "書き換え候補の生成が時間内に完了しませんでした。元の依頼の"
                                       "結果を確認してください。");
      continue;
    }
    // The service's code is passed on only if it is one of the presentation codes; a missing or
    // other code becomes CONNECTION_RESPONSE_INVALID.
    if (state == "FAILED") {
      const std::string* code = stringAt(job, "error_code");
      throw NoteRewriteDomainFailure(
          code && NoteRewriteWire::isPresentationErrorCode(*code) ? *code
                                                                  : "CONNECTION_RESPONSE_INVALID",
          "書き換え候補を作成できませんでした。原因を確認して、現在のノートで新しく依頼してくださ"
          "い。");
    }
    if (state == "INVALIDATED")
      throw NoteRewriteDomainFailure("REWRITE_DEPENDENCY_UNAVAILABLE",
                                     "参照元または権限が変わったため、書き換え候補を作成できませ"
                                     "ん。現在の内容を確認してください。");
    if (state == "UNKNOWN")
      throw NoteRewriteDomainFailure(
          "REWRITE_OUTCOME_UNKNOWN",
          "書き換え候補の生成結果を確認できません。元の依頼の結果を確認してください。");
    // A canceled job is a normal end, so it sets the phase and returns an outcome, where the
    // failed, invalidated and unknown states throw.
    if (state == "CANCELED") {
      hooks.set(NoteRewritePhase::canceled, "書き換えを停止しました。本文は変更していません。",
                std::nullopt);
      co_return Outcome::canceled;
    }
    // Past this point the job has succeeded; a state not handled above is treated as an invalid
    // reply.
    if (state != "SUCCEEDED") invalidReply();
    const json& rewrite = job["rewrite"];
    const std::optional<std::int64_t> version = count(rewrite, "candidate_version", 1);
    if (!sameText(rewrite, "intent_id", intent_["id"].get<std::string>()) ||
        !NoteRewriteWire::uuid(member(rewrite, "candidate_id")) || !version)
      invalidReply();
    const std::string candidateID = rewrite["candidate_id"].get<std::string>();
    // Read before the fetch, so a slow reply shortens the local lifetime. Asked at 1000 s with
    // 600000 ms remaining, the deadline is 1600 s however late the answer came.
    const Nanoseconds asked = hooks.clock->now(ClockKind::continuous);
    const json candidate =
        co_await hooks.call(idPath("/v1/chat/rewrite-candidates/", member(rewrite, "candidate_id")),
                            "GET", std::nullopt, std::nullopt, {});
    if (!hooks.live()) invalidReply();
    const std::optional<std::int64_t> remaining =
        integer(member(candidate, "remaining_ms"), 0, 600000);
    if (!validCandidate(candidate, candidateID, *version, *jobID_) || !remaining) invalidReply();
    candidate_ = candidate;
    candidateDeadline_ = asked + milliseconds(*remaining);
    // Zero operations is a valid candidate with nothing to apply. It is dropped again so that no
    // proposal is left behind for an outcome of noChange.
    if (candidate["operation_count"] == 0) {
      candidate_.reset();
      hooks.set(NoteRewritePhase::canceled, "変更する箇所は見つかりませんでした。", std::nullopt);
      co_return Outcome::noChange;
    }
    hooks.set(NoteRewritePhase::proposed, "変更案を用意しました。ノート上で確認できます。",
              std::nullopt);
    co_return Outcome::proposed;
  }
}

// Repeats the one request whose answer may have been lost, with its original body and key, and
// takes the intent's version from the reply. The draft is considered first because it comes later
// in the sequence. If neither case holds, nothing is sent and the version stays as it was.
Task<void> RewriteGeneration::resolveIntentVersion(Hooks hooks) {
  const std::string* intentID = stringAt(intent_, "id");
  if (draftAttempted_ && !jobID_ && draftBody_ && draftKey_) {
    const json created =
        co_await hooks.call("/v1/chat/rewrite-candidates", "POST", *draftBody_, *draftKey_, {});
    if (!hooks.live()) invalidReply();
    const std::string* createdIntent = stringAt(created, "intent_id");
    const bool sameIntent = createdIntent != nullptr && intentID != nullptr
                                ? *createdIntent == *intentID
                                : createdIntent == nullptr && intentID == nullptr;
    if (!keys(created, {"intent_id", "job_id", "intent_version"}) || !sameIntent ||
        !NoteRewriteWire::uuid(member(created, "job_id")) || !count(created, "intent_version", 1))
      invalidReply();
    // Having the job id makes the condition above false, so another call does not send the draft
    // again.
    jobID_ = created["job_id"].get<std::string>();
    intentVersion_ = *count(created, "intent_version", 1);
    co_return;
  }
  // No draft body means that no lease reply has been accepted yet. Only the version is wanted
  // here, so expiry and target are not examined and no draft is prepared.
  if (leaseAttempted_ && !draftBody_ && leaseBody_ && leaseKey_ && intentID != nullptr) {
    const json lease = co_await hooks.call(
        idPath("/v1/chat/rewrite-intents/", member(intent_, "id"), "/target-lease"), "POST",
        *leaseBody_, *leaseKey_, {});
    if (!hooks.live()) invalidReply();
    const std::optional<std::int64_t> version = count(lease, "intent_version", 1);
    if (!NoteRewriteWire::targetLease(lease) || !sameText(lease, "intent_id", *intentID) ||
        !sameText(lease, "meeting_id", meeting_) || !sameText(lease, "kind", kind_) || !version)
      invalidReply();
    intentVersion_ = *version;
  }
}

// Accepts a candidate only if it belongs to this intent, job, meeting and kind and was made for
// the note the witness describes. It returns false instead of throwing, and leaves remaining_ms to
// the caller, which needs the number for the deadline.
bool RewriteGeneration::validCandidate(const json& candidate, const std::string& id,
                                       std::int64_t version, const std::string& job) const {
  if (!keys(candidate, {"id", "version", "job_id", "intent_id", "meeting_id", "kind",
                        "expected_note_revision", "expected_order_version", "target", "state",
                        "expires_at", "remaining_ms", "input_sha256", "operation_sha256",
                        "operation_count", "proposed_note", "intent_version"}))
    return false;
  // A missing version reads as an empty optional, which differs from every number, so it is
  // refused too.
  if (!witness_ || !sameText(candidate, "id", id) || count(candidate, "version", 0) != version ||
      !sameText(candidate, "job_id", job))
    return false;
  const std::string* intentID = stringAt(intent_, "id");
  if (intentID == nullptr || !sameText(candidate, "intent_id", *intentID)) return false;
  if (!sameText(candidate, "meeting_id", meeting_) || !sameText(candidate, "kind", kind_) ||
      !sameText(candidate, "state", "AVAILABLE"))
    return false;
  // Ties the candidate to the note as it was when the target was chosen: with a witness at
  // revision 7 and order 3, a candidate made for revision 8 is refused.
  if (!sameCount(candidate, "expected_note_revision", *witness_, "revision") ||
      !sameCount(candidate, "expected_order_version", *witness_, "order_version"))
    return false;
  if (!NoteRewriteWire::target(member(candidate, "target")) ||
      !NoteRewriteWire::hash(member(candidate, "input_sha256")) ||
      !NoteRewriteWire::hash(member(candidate, "operation_sha256")))
    return false;
  // Both ends are allowed. Zero passes here, and generate turns it into noChange.
  if (!integer(member(candidate, "operation_count"), 0, 2000) ||
      !count(candidate, "intent_version", 1))
    return false;
  // Only the form of the date is checked; the local deadline is worked out from remaining_ms, so
  // it does not depend on the two wall clocks agreeing.
  const std::string* expires = stringAt(candidate, "expires_at");
  if (expires == nullptr || !NoteRewriteWire::date(*expires)) return false;
  const json* note = member(candidate, "proposed_note");
  if (note == nullptr || !note->is_object() ||
      !NoteRewriteWire::canonicalNote(*note, meeting_, kind_))
    return false;
  return sameTarget(candidate, *witness_);
}

}  // namespace norvale
