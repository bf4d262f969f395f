/*
 * Drives an invitation from token to acceptance through three service calls, each run as one task.
 * A public method checks the phase and the busy flag, then hands Steps::run a coroutine that makes
 * the call, checks the reply and moves the phase on. State holds what they share; its ticket grows
 * with each run, discard and close, so the outcome of an older step is dropped. Progress is
 * written to the resume store after the code request and after the verification, and
 * restorePending can refill State from it. Acceptance, discarding and a lost session remove the
 * record.
 */
#include "features/account/access/InvitationCoordinator.h"

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/async/Executor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "base/text/ASCII.h"
#include "features/account/access/AccessFlowHelpers.h"
#include "features/account/access/InvitationResumeFailure.h"
#include "features/account/access/InvitationResumeKeychainFailure.h"
#include "features/account/access/InvitationToken.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// Both are in seconds. The validity also serves as the one value accepted for expires_in_seconds
// in the challenge reply.
constexpr double kResendCooldown = 60;
constexpr double kCodeValidity = 600;
constexpr char kEnterToken[] = "招待コードを入力してください。";
constexpr char kSessionLost[] =
    "ログインの有効期限が切れました。ログアウトして再ログインしてください。";

using access::invalidReply;

bool isText(const json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool canonicalText(const json* value) {
  return value != nullptr && value->is_string() &&
         crypto::UUID::isCanonical(value->get_ref<const std::string&>());
}

// The key check has to come first, because expires is dereferenced below without a null test. A
// number such as 600.5 fails the comparison with 600, and a JSON true or "600" fails is_number().
void checkChallengeReply(const json& reply) {
  if (!keys(reply, {"challenge_id", "expires_in_seconds", "status"})) invalidReply();
  if (!canonicalText(member(reply, "challenge_id"))) invalidReply();
  const json* expires = member(reply, "expires_in_seconds");
  if (!expires->is_number() || expires->get<double>() != kCodeValidity ||
      integer(expires, 600, 600) != 600)
    invalidReply();
  if (!isText(member(reply, "status"), "ACCEPTED")) invalidReply();
}

// The activated user must be the signed-in actor, so an acceptance recorded for somebody else
// counts as an invalid reply. As above, the key check guards the later dereference of
// invitation_url.
void checkAcceptReply(const json& reply, std::string_view actor) {
  if (!keys(reply, {"invite_id", "status", "activated_user_id", "invitation_url"})) invalidReply();
  if (!canonicalText(member(reply, "invite_id"))) invalidReply();
  if (!isText(member(reply, "status"), "ACTIVE")) invalidReply();
  if (!isText(member(reply, "activated_user_id"), actor)) invalidReply();
  if (!member(reply, "invitation_url")->is_null()) invalidReply();
}

// Counts bytes, not characters: eight full-width digits take 24 bytes in UTF-8 and are refused by
// the length alone.
bool eightDigits(std::string_view code) {
  if (code.size() != 8) return false;
  for (char c : code)
    if (!ascii::isDigit(c)) return false;
  return true;
}

using access::notify;

}  // namespace

struct InvitationCoordinator::State {
  explicit State(Executor& executor) : executor(executor), scope(executor) {}

  // In seconds: the monotonic clock for the cooldown, the wall clock for
  // the stored record's times.
  double now() const { return secondsOn(ClockKind::uptime); }
  // Used for the times in the stored record, which must still mean something after a restart; the
  // uptime clock cannot be compared across one.
  double wallNow() const { return secondsOn(ClockKind::wall); }
  double secondsOn(ClockKind kind) const {
    return std::chrono::duration<double>(executor.clock().now(kind)).count();
  }

  Executor& executor;

  std::string actor;
  std::string origin;
  ProductionAPI api;
  ServiceCall call;
  std::function<bool()> canAct;
  std::function<bool()> contextValid;
  PersistenceFactory persistence;

  Phase phase = Phase::token;
  bool busy = false;
  std::string message = kEnterToken;
  std::string token;
  std::string challenge;
  // Names the current step. A coroutine keeps the number it was started with, and Steps::live
  // compares the two after each wait.
  std::int64_t ticket = 0;
  bool closed = false;
  TaskHandle operation;
  std::string keyScope;
  std::string keyValue;
  // A point on the uptime clock, unlike resendAt below, which is the same moment on the wall clock
  // for the record.
  double resendAfter = 0;
  TaskHandle cooldown;
  // Filled by Steps::store on first use and then kept, so saving, reading and removing go through
  // one store object.
  std::unique_ptr<InvitationResumePersistence> cachedStore;
  double issuedAt = 0;
  double expiresAt = 0;
  double resendAt = 0;
  // Made together with the challenge and stored in the record, so an acceptance repeated after a
  // restart carries the same key as the first attempt.
  std::string acceptKey;
  // Stops restorePending from reading the store again after a discard, a lost session or a failed
  // restore. A new challenge or a successful write clears it.
  bool resumeBlocked = false;
  bool restored = false;
  // Declared last so that it is destroyed first: its tasks hold references to the members above,
  // which must outlive them.
  TaskScope scope;
};

namespace {

// The steps below are members of a small helper so the header keeps only
// the public surface.
class Steps {
 public:
  using State = InvitationCoordinator::State;
  using Phase = InvitationCoordinator::Phase;

  // Holds two references and no state of its own, so each method and coroutine can make a fresh
  // one where it needs it.
  Steps(InvitationCoordinator& owner, State& state) : owner_(owner), s_(state) {}

  // True while the step with this ticket may still touch the state. It leaves out canAct, because
  // a lost session has to be reported and not silently dropped; acting adds that condition for
  // work that needs the session.
  bool live(std::int64_t ticket, bool cancelled) const {
    return !s_.closed && ticket == s_.ticket && s_.contextValid() && !cancelled;
  }
  bool acting(std::int64_t ticket, bool cancelled) const {
    return live(ticket, cancelled) && s_.canAct();
  }

  double remaining() const { return std::ceil(s_.resendAfter - s_.now()); }

  // Returns the same key while the scope stays the same, so a retry of one request repeats its
  // key. One scope is remembered at a time: asking for A, then B, then A again gives A a new key.
  std::string key(const std::string& scope) {
    if (scope != s_.keyScope) {
      s_.keyScope = scope;
      s_.keyValue = crypto::UUID::random().lowercaseString();
    }
    return s_.keyValue;
  }

  void clearKeys() {
    s_.keyScope.clear();
    s_.keyValue.clear();
  }

  // The order of the tests decides the text: status 429 wins over the safe code, and the
  // unavailable code wins over status 401. An error that is no HTTPFailure, such as a reply
  // refused by its shape check, gets the response-invalid text at the end.
  std::string failureMessage(const std::exception_ptr& error, std::string_view name) const {
    if (const auto* failure = exceptionAs<HTTPFailure>(error)) {
      std::string reason;
      const bool unavailable = failure->safeCode() == "VERIFICATION_UNAVAILABLE";
      if (failure->status() == 429) {
        reason = "操作が多いため、しばらく待ってから同じ操作を再試行してください。";
      } else if (unavailable && s_.restored) {
        reason =
            "保存した確認情報をこのログインでは確認できませんでした。招待コードからやり直し、新しい"
            "確認メールをリクエストしてください。";
      } else if (unavailable) {
        reason =
            "コードと招待の有効期限を確認してください。継続できない場合は、招待コードから確認メール"
            "を"
            "リクエストし直してください。";
      } else if (failure->status() == 401) {
        reason = "ログアウトして同じアカウントで再ログインし、招待コードからやり直してください。";
      } else {
        reason =
            "接続を確認して同じ操作を再試行してください。繰り返す場合は確認コードを添えて問い合わせ"
            "て"
            "ください。";
      }
      return std::string(name) + "を完了できませんでした。" + reason +
             failure->safePresentationSuffix();
    }
    return std::string(name) +
           "の応答を確認できませんでした。同じ操作を再試行し、継続できない場合は招待コードからやり"
           "直"
           "してください。（確認コード: INVITATION_RESPONSE_INVALID）";
  }

  // Appends to the message instead of replacing it, so callers must set the step's own text first.
  // The action word also selects the Japanese particle: 保存 takes に, the other two words in use
  // take から.
  void storageMessage(const std::exception_ptr& error, std::string_view action) {
    log::caught(log::Domain::account, "the invitation's resume record failed in the keychain",
                error);
    std::string status;
    if (const auto* failure = exceptionAs<InvitationResumeKeychainFailure>(error))
      status = " / OSStatus " + std::to_string(failure->status());
    s_.message +=
        "\n招待確認の続き情報をキーチェーン" + std::string(action == "保存" ? "に" : "から") +
        std::string(action) +
        "できませんでした。この画面では続けられますが、アプリを閉じた後は招待コードからやり"
        "直してください。（確認コード: INVITATION_RESUME_STORAGE_FAILED" +
        status + "）";
  }

  // Returns the cached store or makes it, and gives null when there is no factory. Throws
  // contextEnded once the ticket is outdated or the context is gone. Cleanup skips the canAct and
  // cancellation tests, since a record must be removable after the session was lost.
  InvitationResumePersistence* store(std::int64_t ticket, bool forCleanup, bool cancelled) {
    auto usable = [&] {
      if (s_.closed || ticket != s_.ticket || !s_.contextValid()) return false;
      return forCleanup || (!cancelled && s_.canAct());
    };
    if (!usable()) throw InvitationResumeFailure(InvitationResumeFailure::Kind::contextEnded);
    if (s_.cachedStore) return s_.cachedStore.get();
    if (!s_.persistence) return nullptr;
    std::unique_ptr<InvitationResumePersistence> made = s_.persistence();
    // The factory is outside code that may have closed or discarded this flow while it ran, so the
    // conditions are tested again before the new store is cached.
    if (!usable()) throw InvitationResumeFailure(InvitationResumeFailure::Kind::contextEnded);
    s_.cachedStore = std::move(made);
    return s_.cachedStore.get();
  }

  // Writes the current progress as a record. It does nothing outside the code and verified phases.
  // A failure becomes a notice in the message and leaves the phase alone, so the user can go on in
  // this window.
  void persistPending(std::int64_t ticket, bool cancelled) {
    if (!s_.persistence || !acting(ticket, cancelled)) return;
    if (s_.phase != Phase::code && s_.phase != Phase::verified) return;
    InvitationResumeRecord record;
    record.origin = s_.origin;
    record.actor = s_.actor;
    record.token = s_.token;
    record.challenge = s_.challenge;
    record.phase = s_.phase == Phase::code ? InvitationResumeRecord::Phase::code
                                           : InvitationResumeRecord::Phase::verified;
    record.issuedAt = s_.issuedAt;
    record.expiresAt = s_.expiresAt;
    record.resendAt = s_.resendAt;
    record.acceptKey = s_.acceptKey;
    try {
      if (!record.valid(s_.wallNow()))
        throw InvitationResumeFailure(InvitationResumeFailure::Kind::invalidRecord);
      InvitationResumePersistence* persistence = store(ticket, false, cancelled);
      if (persistence == nullptr || !acting(ticket, cancelled)) return;
      persistence->write(record);
      // Tested again after the write, so that a flow ended in the meantime does not lift a block
      // set by whoever ended it.
      if (acting(ticket, cancelled)) s_.resumeBlocked = false;
    } catch (...) {
      if (acting(ticket, cancelled)) storageMessage(std::current_exception(), "保存");
    }
  }

  // Needs a current ticket and a valid context but not canAct, which is what lets sessionLost
  // delete the record.
  void removePending(std::int64_t ticket) {
    auto current = [&] { return !s_.closed && ticket == s_.ticket && s_.contextValid(); };
    if (!s_.persistence || !current()) return;
    try {
      InvitationResumePersistence* persistence = store(ticket, true, false);
      if (persistence == nullptr) return;
      persistence->remove();
    } catch (...) {
      if (current()) storageMessage(std::current_exception(), "削除");
    }
  }

  // Returns to the token phase and forgets the secrets of the flow. The message is set before
  // removePending, because a failed removal adds its notice to that text.
  void sessionLost(const std::string& suffix) {
    s_.busy = false;
    s_.operation = {};
    s_.token.clear();
    s_.challenge.clear();
    clearKeys();
    s_.acceptKey.clear();
    s_.phase = Phase::token;
    s_.message = kSessionLost + suffix;
    s_.resumeBlocked = true;
    removePending(s_.ticket);
    notify(owner_.onChange);
  }

  // Cancels the previous ticker first, so a second code request does not leave two tickers
  // publishing each second.
  void startCooldown() {
    s_.cooldown.cancel();
    s_.cooldown = s_.scope.spawn(tick(owner_, s_));
  }

  // The scope that owns these frames dies with the state, so `s` is valid
  // whenever a frame runs; the owner lives as long as its state.
  static Task<void> tick(InvitationCoordinator& owner, State& s) {
    const CancellationToken cancellation = co_await currentCancellation();
    while (!cancellation.isCancelled()) {
      // Each round waits, publishes and then tests for the end. With 60 seconds to go this gives
      // 60 notifications, the last one at zero, which lets a view enable its restart button.
      co_await sleepFor(ClockKind::uptime, std::chrono::seconds(1));
      if (cancellation.isCancelled() || s.closed) co_return;
      notify(owner.onChange);
      if (std::ceil(s.resendAfter - s.now()) <= 0) co_return;
    }
  }

  using Operation = std::function<Task<void>(std::int64_t ticket, CancellationToken cancellation)>;

  // The ticket, the busy flag and the task handle are set before the notification, so a handler
  // that re-enters finds the step under way: another request is refused and a discard can cancel
  // it.
  void run(std::string name, Operation operation) {
    const std::int64_t ticket = ++s_.ticket;
    s_.busy = true;
    s_.operation = s_.scope.spawn(step(owner_, s_, std::move(name), std::move(operation), ticket));
    notify(owner_.onChange);
  }

  // Runs one operation and settles its outcome. An outdated ticket ends it without a trace, a
  // missing session goes to sessionLost, other errors become the message, and success leaves the
  // texts set by the operation.
  static Task<void> step(InvitationCoordinator& owner, State& s, std::string name,
                         Operation operation, std::int64_t ticket) {
    Steps steps(owner, s);
    const CancellationToken cancellation = co_await currentCancellation();
    // The task may start later than run was called, so the ticket and the session are tested
    // before the first request goes out.
    if (!steps.live(ticket, cancellation.isCancelled())) co_return;
    if (!s.canAct()) {
      steps.sessionLost("");
      co_return;
    }
    std::exception_ptr error;
    try {
      // The operation is a parameter and so lives in this frame. That keeps the lambda's captures
      // alive while its coroutine is suspended, since a coroutine lambda reads them from the
      // closure object.
      co_await operation(ticket, cancellation);
    } catch (...) {
      error = std::current_exception();
    }
    if (!steps.live(ticket, cancellation.isCancelled())) co_return;
    if (error) {
      // A failed call may be the very sign that the session ended. The session text then replaces
      // the step's error text but keeps the failure's code as a suffix.
      if (!s.canAct()) {
        std::string suffix;
        if (const auto* failure = exceptionAs<HTTPFailure>(error))
          suffix = failure->safePresentationSuffix();
        steps.sessionLost(suffix);
        co_return;
      }
      log::caught(log::Domain::account, "an invitation step failed", error);
      s.message = steps.failureMessage(error, name);
      if (!steps.live(ticket, cancellation.isCancelled())) co_return;
    }
    // Also reached when the operation returned early because acting was false, which is how a good
    // reply to a lost session ends here.
    if (!s.canAct()) {
      steps.sessionLost("");
      co_return;
    }
    // Cleared before the notification, so a handler may start the next step at once.
    s.busy = false;
    s.operation = {};
    notify(owner.onChange);
    // The onChange handler just called may have closed or discarded the flow, so the ticket is
    // tested again before acceptance is announced.
    if (steps.acting(ticket, cancellation.isCancelled()) && s.phase == Phase::accepted)
      notify(owner.onAccepted);
  }

 private:
  InvitationCoordinator& owner_;
  State& s_;
};

}  // namespace

InvitationCoordinator::InvitationCoordinator(Executor& executor, std::string actor,
                                             std::string origin, ProductionAPI api,
                                             ServiceCall call, std::function<bool()> canAct,
                                             std::function<bool()> contextValid,
                                             PersistenceFactory persistence)
    : state_(std::make_unique<State>(executor)) {
  State& s = *state_;
  s.actor = std::move(actor);
  s.origin = std::move(origin);
  s.api = std::move(api);
  s.call = std::move(call);
  s.canAct = std::move(canAct);
  s.contextValid = std::move(contextValid);
  s.persistence = std::move(persistence);
}

// Defined here because destroying the unique_ptr needs the complete State, which the header merely
// declares.
InvitationCoordinator::~InvitationCoordinator() = default;

InvitationCoordinator::Phase InvitationCoordinator::phase() const {
  return state_->phase;
}

bool InvitationCoordinator::busy() const {
  return state_->busy;
}

const std::string& InvitationCoordinator::message() const {
  return state_->message;
}

// Rounds up, so 0.2 seconds left count as 1 and still block. reset applies the same limit; keep
// the two in step.
bool InvitationCoordinator::canRestart() const {
  return !state_->busy && std::ceil(state_->resendAfter - state_->now()) < 1;
}

double InvitationCoordinator::resendAfter() const {
  return state_->resendAfter;
}

double InvitationCoordinator::now() const {
  return state_->now();
}

bool InvitationCoordinator::closed() const {
  return state_->closed;
}

// A call in the wrong phase or during a step is ignored silently, while an unreadable token gets a
// message. Repeating the request with the same token repeats its key.
void InvitationCoordinator::requestCode(std::string input) {
  State& s = *state_;
  if (s.closed || s.busy || s.phase != Phase::token || !s.canAct()) return;
  std::optional<std::string> token = InvitationToken::parse(input, s.origin, s.api);
  if (!token) {
    s.message = "招待コードを確認してください。";
    notify(onChange);
    return;
  }
  Steps steps(*this, s);
  s.token = *token;
  const std::string key = steps.key("begin:" + s.token);
  // Taken before the call, so the time spent waiting counts against the validity. With a reply
  // after 5 seconds, issuedAt is requestedAt + 5, expiresAt is requestedAt + 600 and resendAt is
  // requestedAt + 65.
  const double requestedAt = s.wallNow();
  steps.run(
      "確認メールの要求",
      [this, key, requestedAt](std::int64_t ticket, CancellationToken cancellation) -> Task<void> {
        State& s = *state_;
        Steps steps(*this, s);
        json body = json::object();
        body["invitation_kind"] = "PILOT";
        body["token"] = s.token;
        const json reply =
            co_await s.call("/v1/invitation-verifications", "POST", std::move(body), key, {});
        // Comes before the shape check and the changes below, so the reply to a discarded request
        // can neither alter the new state nor raise an error about it.
        if (!steps.acting(ticket, cancellation.isCancelled())) co_return;
        checkChallengeReply(reply);
        s.challenge = member(reply, "challenge_id")->get<std::string>();
        s.phase = Phase::code;
        s.resendAfter = s.now() + kResendCooldown;
        steps.startCooldown();
        s.message =
            "有効な招待の場合、招待先メールに確認コードが届きます。有効期限は最大10分です。";
        s.issuedAt = s.wallNow();
        s.expiresAt = requestedAt + kCodeValidity;
        s.resendAt = s.issuedAt + kResendCooldown;
        s.acceptKey = crypto::UUID::random().lowercaseString();
        s.resumeBlocked = false;
        // Runs last because the record is built from the fields set above, and because a storage
        // notice is appended to the message.
        steps.persistPending(ticket, cancellation.isCancelled());
      });
}

void InvitationCoordinator::verifyCode(std::string code) {
  State& s = *state_;
  if (s.closed || s.busy || s.phase != Phase::code || !s.canAct()) return;
  if (!eightDigits(code)) {
    s.message = "8桁の数字を入力してください。";
    notify(onChange);
    return;
  }
  Steps steps(*this, s);
  // The key covers challenge and code: sending the same code again repeats it, while a corrected
  // code counts as a new request.
  const std::string key = steps.key("complete:" + s.challenge + ":" + code);
  steps.run("確認コードの検証",
            [this, key, code](std::int64_t ticket, CancellationToken cancellation) -> Task<void> {
              State& s = *state_;
              Steps steps(*this, s);
              json body = json::object();
              body["challenge_id"] = s.challenge;
              body["code"] = code;
              const json reply = co_await s.call("/v1/invitation-verifications/complete", "POST",
                                                 std::move(body), key, {});
              if (!steps.acting(ticket, cancellation.isCancelled())) co_return;
              // Success is exactly an empty object. is_object is needed as well, since empty() is
              // also true for null and for an empty array.
              if (!reply.is_object() || !reply.empty()) invalidReply();
              s.phase = Phase::verified;
              steps.clearKeys();
              s.message = "メールを確認しました。「招待を受け入れる」でZunkaの利用を開始します。";
              // Replaces the record's phase with verified but keeps the times of the original
              // request, so verifying does not extend the validity.
              steps.persistPending(ticket, cancellation.isCancelled());
            });
}

void InvitationCoordinator::accept() {
  State& s = *state_;
  if (s.closed || s.busy || s.phase != Phase::verified || !s.canAct()) return;
  Steps steps(*this, s);
  // Normally the key stored with the challenge; the scope-based one serves when that is empty.
  const std::string key = s.acceptKey.empty() ? steps.key("accept:" + s.token) : s.acceptKey;
  steps.run("招待の受け入れ",
            [this, key](std::int64_t ticket, CancellationToken cancellation) -> Task<void> {
              State& s = *state_;
              Steps steps(*this, s);
              json body = json::object();
              body["action"] = "ACCEPT";
              body["invite_id"] = nullptr;
              body["invited_email"] = nullptr;
              body["expires_at"] = nullptr;
              body["token"] = s.token;
              body["expected_status"] = "INVITED";
              const json reply =
                  co_await s.call("/v1/pilot-access/commands", "POST", body, key, {});
              if (!steps.acting(ticket, cancellation.isCancelled())) co_return;
              // Throws before anything changes, so a refused reply leaves the verified phase, the
              // token and the key in place for another attempt.
              checkAcceptReply(reply, s.actor);
              s.phase = Phase::accepted;
              s.token.clear();
              s.challenge.clear();
              steps.clearKeys();
              s.acceptKey.clear();
              s.message = "招待を受け入れました。保存先を確認します。";
              // Follows the success text, to which a failed removal adds its notice. step calls
              // onAccepted after this operation returns.
              steps.removePending(ticket);
            });
}

// The guarded way back to the token phase: it waits for the running step and the cooldown.
// discardPending has neither condition.
void InvitationCoordinator::reset() {
  State& s = *state_;
  if (s.closed || s.busy || std::ceil(s.resendAfter - s.now()) >= 1 || !s.canAct()) return;
  discardPending();
}

void InvitationCoordinator::discardPending() {
  State& s = *state_;
  if (s.closed) return;
  // Raised before the cancellation, so a step that still finishes fails the ticket test. The new
  // number is the one passed to removePending, which would ignore the old one.
  const std::int64_t ticket = ++s.ticket;
  s.operation.cancel();
  s.operation = {};
  s.busy = false;
  s.cooldown.cancel();
  s.cooldown = {};
  s.phase = Phase::token;
  s.token.clear();
  s.challenge.clear();
  s.acceptKey.clear();
  Steps steps(*this, s);
  steps.clearKeys();
  s.resendAfter = 0;
  s.resumeBlocked = true;
  s.message = kEnterToken;
  steps.removePending(ticket);
  notify(onChange);
}

// Ends the flow in memory and leaves the stored record for a later coordinator. Phase and message
// keep their last values. A second call does nothing.
void InvitationCoordinator::close() {
  State& s = *state_;
  if (s.closed) return;
  s.closed = true;
  ++s.ticket;
  s.cooldown.cancel();
  s.cooldown = {};
  // Dropped before the operation is cancelled, so nothing that follows can call back into the
  // owner's handlers.
  onChange = nullptr;
  onAccepted = nullptr;
  s.operation.cancel();
  s.operation = {};
  s.busy = false;
  s.token.clear();
  s.challenge.clear();
  Steps(*this, s).clearKeys();
  s.acceptKey.clear();
}

// Returns true when a stored record has been taken over. No record gives a silent false. A record
// that is outdated, invalid or another user's is removed where possible and blocks further
// attempts on this object.
bool InvitationCoordinator::restorePending() {
  State& s = *state_;
  if (s.closed || s.busy || s.phase != Phase::token || s.resumeBlocked || !s.contextValid() ||
      !s.canAct() || !s.persistence)
    return false;
  const std::int64_t ticket = s.ticket;
  Steps steps(*this, s);
  // Separates a failure to obtain the store from one met while using it; the handler below tries
  // to remove the record in the second case.
  bool storeMade = false;
  try {
    InvitationResumePersistence* persistence = steps.store(ticket, false, false);
    if (persistence == nullptr) return false;
    storeMade = true;
    const std::optional<InvitationResumeRecord> record = persistence->read();
    if (!record) return false;
    if (!steps.acting(ticket, false)) return false;
    // Thrown to the handler below, so a record for another origin or user is treated like a
    // damaged one and removed.
    if (record->origin != s.origin || record->actor != s.actor)
      throw InvitationResumeFailure(InvitationResumeFailure::Kind::invalidRecord);
    if (record->valid(s.wallNow())) {
      s.token = record->token;
      s.challenge = record->challenge;
      s.acceptKey = record->acceptKey;
      s.issuedAt = record->issuedAt;
      s.expiresAt = record->expiresAt;
      s.resendAt = record->resendAt;
      s.phase =
          record->phase == InvitationResumeRecord::Phase::code ? Phase::code : Phase::verified;
      // Changes the text for an unavailable verification, which for a restored flow points to the
      // stored details.
      s.restored = true;
      // The cooldown left runs on the monotonic clock from here, whatever the
      // wall clock does later.
      s.resendAfter = std::max(0.0, s.resendAt - s.wallNow()) + s.now();
      // A record restored 40 seconds after its issue ticks 20 times. One whose cooldown is already
      // over still ticks once, a second from now, because the ticker publishes before it tests.
      steps.startCooldown();
      s.message = s.phase == Phase::code
                      ? "メールの8桁の確認コードを入力してください。有効期限は最大10分です。"
                      : "メールの確認は完了しています。「招待を受け入れる」で利用を開始します。";
      notify(onChange);
      // The handler may have closed or discarded the flow, so the answer is worked out again
      // instead of being a plain true.
      return steps.live(ticket, false) && s.canAct();
    }
    // Set before the removal, so a store that throws there still leaves the restore blocked.
    s.resumeBlocked = true;
    s.message =
        "保存した確認情報の期限またはPCの時刻を確認できませんでした。招待コードから確認メールを"
        "もう一度リクエストしてください。";
    persistence->remove();
    if (steps.acting(ticket, false)) notify(onChange);
    return false;
  } catch (const InvitationResumeFailure& failure) {
    if (!steps.acting(ticket, false)) return false;
    s.resumeBlocked = true;
    if (storeMade && s.cachedStore) {
      try {
        // If this removal fails too, the storage notice is shown and the text about an invalid
        // record is skipped.
        s.cachedStore->remove();
      } catch (...) {
        steps.storageMessage(std::current_exception(), "削除");
        notify(onChange);
        return false;
      }
    }
    s.message =
        "保存した招待情報を確認できませんでした。招待コードから確認メールをもう一度リクエストしてく"
        "ださい。（確認コード: INVITATION_RESUME_INVALID）";
  } catch (...) {
    if (!steps.acting(ticket, false)) return false;
    // Reached for errors other than a bad record, such as a keychain refusal. Nothing is removed
    // here, as the record itself may be sound.
    s.resumeBlocked = true;
    steps.storageMessage(std::current_exception(), "読み込み");
  }
  notify(onChange);
  return false;
}

}  // namespace norvale
