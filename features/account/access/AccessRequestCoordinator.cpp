/*
 * Decides which access page a signed-in account sees, by reading its profile and then its
 * application status, and hands over to the workspace closure once the account is admitted. The
 * public methods check the shared State and either start one status coroutine or pass the action
 * to the invitation coordinator, whose progress comes back through two callbacks. State holds
 * three competing views: the last status read, the invitation and the workspace message; flags
 * choose which one is shown. Each load, close or workspace takeover raises a generation number, so
 * a coroutine that resumes late finds itself stale and stops. Changes are announced through
 * onChange after the fields are set.
 */
#include "features/account/access/AccessRequestCoordinator.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/async/TaskScope.h"
#include "base/check/ExceptionAs.h"
#include "base/check/WeakPtr.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/account/access/AccessFlowHelpers.h"
#include "features/account/access/AccessValues.h"
#include "features/account/access/InvitationCoordinator.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Page = AccessRequestCoordinator::Page;

constexpr char kChecking[] = "利用状況を確認しています…";
constexpr char kResolving[] = "保存先を確認しています…";
constexpr char kLanding[] = "利用申請を送ると、運営が確認します。";
// Counted in graphemes, not bytes, by presentWorkspace.
constexpr std::size_t kMostWorkspaceMessage = 2000;

constexpr char kProfileStage[] = "アカウントの確認";
constexpr char kStatusStage[] = "申請状況の確認";
constexpr char kApplyStage[] = "利用申請の送信";

using access::invalidReply;

using access::notify;

// A missing member arrives as a null pointer and counts as no match. The type is tested first
// because get_ref throws on a value that is not a string.
bool isActorText(const json* value, std::string_view actor) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == actor;
}

// An empty optional equals none of these literals, so a failure without a code gets the general
// advice on the last line.
std::string accessRequestAdvice(const std::optional<std::string>& code) {
  if (code == "PILOT_SUSPENDED") return "利用が停止されています。運営にお問い合わせください。";
  if (code == "GOOGLE_LOGIN_REQUIRED") return "Googleアカウントでログインしてください。";
  if (code == "SESSION_REVOKED" || code == "ACCOUNT_UNAVAILABLE" || code == "UNAUTHENTICATED")
    return "アカウントを変更し、ログインし直してください。";
  if (code == "RATE_LIMITED") return "時間をおいてもう一度お試しください。";
  return "状態をもう一度確認してください。";
}

}  // namespace

// Everything the flow remembers between calls. The queries read it directly, and Flow objects
// change it.
struct AccessRequestCoordinator::State {
  explicit State(Executor& executor) : scope(executor) {}

  Page page = Page::checking;
  bool busy = false;
  std::string email;
  std::string message = kChecking;
  std::string actor;
  std::shared_ptr<InvitationCoordinator> invitation;
  ServiceCall call;
  // Asked before every action and after every wait; false means the screen this flow belongs to is
  // no longer the current one.
  std::function<bool()> current;
  std::function<void()> retryWorkspace;
  bool allowResume = false;
  bool closed = false;
  bool started = false;
  bool resumed = false;
  // True while the invitation owns the page. Status reads then run behind it and do not replace it
  // unless the account turns out to be suspended or admitted.
  bool showingInvitation = false;
  // Identifies the newest load. A coroutine keeps the number it started with and stops when this
  // one has moved on.
  std::int64_t generation = 0;
  // Set while a status read is under way, which is what keeps a second one from starting.
  std::optional<TaskHandle> task;
  // Set by a suspended status. It disables both applying and code entry until a later read clears
  // it.
  bool admissionBlocked = false;
  // Set when presentWorkspace takes over the page. refresh() then retries the workspace instead of
  // reading the status.
  bool workspaceMode = false;
  // The page and message of the last status read, kept apart from the visible ones so that
  // showLanding can return to them without a request.
  Page statusPage = Page::landing;
  std::string statusMessage = kLanding;
  // Declared last so that it is destroyed first: the coroutine frames it owns refer to the fields
  // above.
  TaskScope scope;
};

namespace {

// The flow's algorithms, over its state; the header keeps only the public
// surface.
class Flow {
 public:
  using State = AccessRequestCoordinator::State;

  // Holds only references, so each public call can make its own Flow at no cost and all of them
  // see the same state.
  Flow(AccessRequestCoordinator& owner, State& state) : owner_(owner), s_(state) {}

  bool live() const { return !s_.closed && s_.current(); }

  bool validActor() const { return crypto::UUID::isCanonical(s_.actor); }

  // `code` is appended on its own line. The status coroutine passes none because failure() has
  // already put one into its text.
  void fail(const std::string& message, std::optional<std::string_view> code) {
    s_.page = Page::unavailable;
    s_.busy = false;
    s_.message = message;
    if (code) s_.message += "\n確認コード: " + std::string(*code);
    notify(owner_.onChange);
  }

  void failActor() {
    fail("ログイン中のアカウントを確認できませんでした。再ログインしてください。",
         "ACCESS_ACTOR_INVALID");
  }

  // Copies the invitation's busy flag, message and phase into the visible state. It overwrites the
  // message, so a caller with its own text must set that afterwards.
  void publishInvitation() {
    if (!live()) return;
    const InvitationCoordinator& invitation = *s_.invitation;
    s_.busy = invitation.busy();
    s_.message = invitation.message();
    switch (invitation.phase()) {
      case InvitationCoordinator::Phase::token:
        s_.page = Page::invitation;
        break;
      case InvitationCoordinator::Phase::code:
        s_.page = Page::code;
        break;
      case InvitationCoordinator::Phase::verified:
        s_.page = Page::verified;
        break;
      case InvitationCoordinator::Phase::accepted:
        // Acceptance is not the end for the user: the page shows checking until the workspace is
        // resolved.
        s_.page = Page::checking;
        break;
    }
    notify(owner_.onChange);
  }

  // Starts one status read, preceded by an application when `apply` is true. A call made while a
  // read is running is dropped, not queued.
  void load(bool apply) {
    if (s_.task) return;
    if (!validActor()) {
      failActor();
      return;
    }
    s_.workspaceMode = false;
    const std::int64_t generation = ++s_.generation;
    s_.busy = true;
    // An open invitation page stays in place during the read; only its message and busy flag
    // change.
    if (!s_.showingInvitation) s_.page = Page::checking;
    s_.message = apply ? "利用申請を送っています…" : kChecking;
    s_.task = s_.scope.spawn(status(owner_, s_, generation, apply));
    notify(owner_.onChange);
  }

  // Throws SessionFailure(invalidConfiguration) at the first violation;
  // true when access is admitted.
  bool readStatus(const json& reply) {
    if (!keys(reply, {"user_id", "active", "suspended", "reissue_available", "openai_dispatches",
                      "deepgram_connections", "request_state", "requested_at"}))
      invalidReply();
    // A reply about another user is rejected, so one account's status can never be shown to the
    // one signed in.
    if (!isActorText(member(reply, "user_id"), s_.actor)) invalidReply();
    const std::optional<bool> active = AccessValues::boolean(member(reply, "active"));
    const std::optional<bool> suspended = AccessValues::boolean(member(reply, "suspended"));
    if (!active || !suspended || !AccessValues::boolean(member(reply, "reissue_available")))
      invalidReply();
    // The two counters must be integers from 0 to kMaxSafeInteger, but their values are not used
    // here.
    if (!integer(member(reply, "openai_dispatches"), 0, kMaxSafeInteger) ||
        !integer(member(reply, "deepgram_connections"), 0, kMaxSafeInteger))
      invalidReply();
    // Dereferenced below without a null test, which relies on the key check at the top having run
    // first.
    const json* state = member(reply, "request_state");
    std::string request;
    if (!state->is_null()) {
      if (!state->is_string()) invalidReply();
      request = state->get<std::string>();
      if (request != "PENDING" && request != "APPROVED" && request != "REJECTED") invalidReply();
    }
    // Whether a date is expected depends on whether there is a request state at all.
    if (!AccessValues::validRequestDate(member(reply, "requested_at"), !state->is_null()))
      invalidReply();

    // The two flags contradict each other, so the reply is refused instead of one being preferred.
    if (*active && *suspended) invalidReply();
    if (*active) {
      s_.admissionBlocked = false;
      return true;
    }
    s_.admissionBlocked = *suspended;
    // Suspension outranks the request state: a suspended account whose request is APPROVED still
    // gets the unavailable page, and an open invitation is closed.
    if (*suspended) {
      s_.showingInvitation = false;
      s_.statusPage = Page::unavailable;
      s_.statusMessage =
          "このアカウントの利用は停止されています。運営にお問い合わせください。\n確認コード: "
          "PILOT_SUSPENDED";
    } else if (request == "PENDING") {
      s_.statusPage = Page::pending;
      s_.statusMessage = "利用申請を受け付けました。承認までお待ちください。";
    } else if (request == "APPROVED") {
      s_.statusPage = Page::approved;
      s_.statusMessage = "利用申請が承認されました。招待メールのコードで確認を続けてください。";
    } else if (request == "REJECTED") {
      s_.statusPage = Page::rejected;
      s_.statusMessage = "利用申請は承認されませんでした。運営にお問い合わせください。";
    } else {
      // No request has been made yet. The text depends on the e-mail address, which is why the
      // profile must be read before the status.
      s_.statusPage = Page::landing;
      s_.statusMessage = s_.email.empty()
                             ? "連絡先メールを確認できませんでした。招待コードを使うか、"
                               "アカウントを変更してください。"
                             : kLanding;
    }
    return false;
  }

  // The address is stored only after every check has passed, so a bad reply leaves the earlier one
  // in place. A null address is valid and becomes an empty string, which prevents applying.
  void readProfile(const json& reply) {
    if (!keys(reply, {"user_id", "display_name", "display_email"})) invalidReply();
    if (!isActorText(member(reply, "user_id"), s_.actor)) invalidReply();
    if (!AccessValues::optionalText(member(reply, "display_name"), 200)) invalidReply();
    const json* email = member(reply, "display_email");
    if (!AccessValues::optionalText(email, 254)) invalidReply();
    std::string text = email->is_string() ? email->get<std::string>() : std::string();
    if (!text.empty() && !AccessValues::validEmail(text)) invalidReply();
    s_.email = std::move(text);
  }

  // The scope that owns this frame dies with the state, so `s` is valid
  // whenever the frame runs; the owner lives as long as its state.
  static Task<void> status(AccessRequestCoordinator& owner, State& s, std::int64_t generation,
                           bool apply) {
    Flow flow(owner, s);
    const CancellationToken cancellation = co_await currentCancellation();
    // Must be asked again after every co_await, because close(), presentWorkspace() or a change of
    // screen can happen while the coroutine is suspended.
    auto current = [&] {
      return flow.live() && s.generation == generation && !cancellation.isCancelled();
    };
    if (!current()) co_return;
    std::string stage = kProfileStage;
    bool admitted = false;
    try {
      const json profile =
          co_await s.call("/v1/users/me/profile", "GET", std::nullopt, std::nullopt, {});
      if (!current()) co_return;
      flow.readProfile(profile);
      json reply;
      if (apply) {
        // The profile was just read again, so the address may differ from the one that enabled the
        // button. A throw here is still reported under the profile stage, since `stage` changes on
        // the next line.
        if (!AccessValues::validEmail(s.email)) invalidReply();
        stage = kApplyStage;
        json body = json::object();
        body["email"] = s.email;
        // The application's reply has the same shape as a status read, so readStatus handles both.
        reply =
            co_await s.call("/v1/pilot-access/request", "POST", std::move(body), std::nullopt, {});
      } else {
        stage = kStatusStage;
        reply = co_await s.call("/v1/pilot-access/request", "GET", std::nullopt, std::nullopt, {});
      }
      if (!current()) co_return;
      admitted = flow.readStatus(reply);
    } catch (...) {
      // The failure of an outdated read is dropped silently, because a newer action already owns
      // the page.
      if (!current()) co_return;
      // Cleared before anyone is notified, so a listener can start a new read at once. The scope
      // owns the running frame, so dropping the handle does not end it.
      s.task.reset();
      s.busy = false;
      const std::string text = AccessRequestCoordinator::failure(std::current_exception(), stage);
      if (s.showingInvitation) {
        // Restores the invitation's page and busy flag first, then puts the error text over the
        // invitation's own message.
        flow.publishInvitation();
        s.message = text;
        notify(owner.onChange);
      } else {
        flow.fail(text, std::nullopt);
      }
      co_return;
    }
    s.task.reset();
    s.busy = false;
    if (admitted) {
      s.showingInvitation = false;
      s.page = Page::checking;
      // Stays true after this coroutine ends, since the workspace closure now has to bring the
      // result.
      s.busy = true;
      s.message = kResolving;
      notify(owner.onChange);
      if (!current()) co_return;
      // A local copy is called, so the callable stays alive even if the call tears this flow down.
      if (std::function<void()> retry = s.retryWorkspace) retry();
    } else if (!s.showingInvitation || s.admissionBlocked) {
      s.page = s.statusPage;
      s.message = s.statusMessage;
      notify(owner.onChange);
    } else {
      flow.publishInvitation();
    }
  }

 private:
  AccessRequestCoordinator& owner_;
  State& s_;
};

}  // namespace

AccessRequestCoordinator::AccessRequestCoordinator(
    Executor& executor, std::string actor, std::shared_ptr<InvitationCoordinator> invitation,
    ServiceCall call, std::function<bool()> current, std::function<void()> retryWorkspace,
    bool allowResume)
    : state_(std::make_unique<State>(executor)) {
  State& s = *state_;
  s.actor = std::move(actor);
  s.invitation = std::move(invitation);
  s.call = std::move(call);
  s.current = std::move(current);
  s.retryWorkspace = std::move(retryWorkspace);
  s.allowResume = allowResume;

  // The invitation is shared and may outlive this object, so its callbacks hold a weak pointer and
  // do nothing once the coordinator is gone.
  WeakPtr<AccessRequestCoordinator> weak = weak_.weakPtr();
  s.invitation->onChange = [weak] {
    AccessRequestCoordinator* self = weak.get();
    if (!self) return;
    State& s = *self->state_;
    Flow flow(*self, s);
    // Skipped while a status read runs, so that its progress message is not overwritten. The read
    // publishes the invitation itself when it ends.
    if (flow.live() && s.showingInvitation && !s.task) flow.publishInvitation();
  };
  s.invitation->onAccepted = [weak] {
    AccessRequestCoordinator* self = weak.get();
    if (!self) return;
    State& s = *self->state_;
    Flow flow(*self, s);
    // An acceptance that arrives after the user has left the invitation, or after close(), changes
    // nothing.
    if (!flow.live() || !s.showingInvitation) return;
    s.page = Page::checking;
    s.busy = true;
    s.message = kResolving;
    notify(self->onChange);
    // The listener may have destroyed the coordinator. The weak pointer is tested first because
    // flow.live() reads the state, which would be gone as well.
    if (!weak.get() || !flow.live()) return;
    if (std::function<void()> retry = s.retryWorkspace) retry();
  };
}

// Defined here because State is complete only in this file, and destroying the unique_ptr needs
// the complete type.
AccessRequestCoordinator::~AccessRequestCoordinator() = default;

void AccessRequestCoordinator::start() {
  State& s = *state_;
  Flow flow(*this, s);
  if (!flow.live()) return;
  // A repeated start reads nothing unless a workspace message had taken over; then it returns to
  // the access status.
  if (s.started) {
    if (s.workspaceMode && !s.task) flow.load(false);
    return;
  }
  s.started = true;
  if (!flow.validActor()) {
    flow.failActor();
    return;
  }
  // A pending invitation is either picked up or thrown away, so no leftover from an earlier run
  // stays undecided.
  if (s.allowResume) {
    s.resumed = s.invitation->restorePending();
  } else {
    s.invitation->discardPending();
  }
  // The invitation calls above may have led to close() or a change of screen.
  if (!flow.live()) return;
  s.showingInvitation = s.resumed;
  flow.load(false);
}

// Repeats the conditions of canApply(), because the page may have changed since the button was
// drawn.
void AccessRequestCoordinator::apply() {
  State& s = *state_;
  Flow flow(*this, s);
  if (!flow.live() || s.admissionBlocked || s.busy || s.page != Page::landing ||
      !AccessValues::validEmail(s.email))
    return;
  flow.load(true);
}

// Retries whichever source the page shows: the workspace after presentWorkspace, otherwise the
// status. Before start() the status is not read.
void AccessRequestCoordinator::refresh() {
  State& s = *state_;
  Flow flow(*this, s);
  if (!flow.live() || s.busy) return;
  if (s.workspaceMode) {
    s.page = Page::checking;
    s.busy = true;
    s.message = kResolving;
    notify(onChange);
    if (!flow.live()) return;
    if (std::function<void()> retry = s.retryWorkspace) retry();
    return;
  }
  if (s.started) flow.load(false);
}

void AccessRequestCoordinator::showCodeEntry() {
  State& s = *state_;
  Flow flow(*this, s);
  if (!flow.live() || !s.started || s.workspaceMode || s.admissionBlocked || s.busy) return;
  // The invitation's own phase chooses the page, so a user who already requested a code returns to
  // code entry and not to the token.
  s.showingInvitation = true;
  flow.publishInvitation();
}

// Leaves the invitation's progress untouched; only the view changes, back to the last status.
void AccessRequestCoordinator::showLanding() {
  State& s = *state_;
  Flow flow(*this, s);
  if (!flow.live() || !s.started || s.workspaceMode || s.busy) return;
  s.showingInvitation = false;
  s.page = s.statusPage;
  s.message = s.statusMessage;
  notify(onChange);
}

// One input serves all phases: a link or token first, then the code, then a plain confirmation
// whose text is ignored.
void AccessRequestCoordinator::submit(std::string text) {
  State& s = *state_;
  Flow flow(*this, s);
  if (!flow.live() || !s.showingInvitation || s.busy || s.task) return;
  switch (s.invitation->phase()) {
    case InvitationCoordinator::Phase::token:
      s.invitation->requestCode(std::move(text));
      break;
    case InvitationCoordinator::Phase::code: {
      // Text that cannot be read as Unicode is passed on untrimmed, leaving the verdict to the
      // invitation.
      const std::optional<std::u32string> scalars = unicodeScalars(text);
      s.invitation->verifyCode(scalars ? utf8(trimWhiteSpaceAndNewlines(*scalars)) : text);
      break;
    }
    case InvitationCoordinator::Phase::verified:
      s.invitation->accept();
      break;
    case InvitationCoordinator::Phase::accepted:
      break;
  }
}

void AccessRequestCoordinator::restartInvitation() {
  State& s = *state_;
  Flow flow(*this, s);
  if (!flow.live() || !s.showingInvitation || s.busy || !s.invitation->canRestart()) return;
  s.invitation->reset();
  flow.publishInvitation();
}

// May be called repeatedly. The closed flag and the new generation come first, so neither the
// cancelled read nor a callback raised by closing the invitation can publish anything.
void AccessRequestCoordinator::close() {
  State& s = *state_;
  if (s.closed) return;
  s.closed = true;
  ++s.generation;
  if (s.task) s.task->cancel();
  s.task.reset();
  s.invitation->close();
  s.busy = false;
  s.email.clear();
  s.message.clear();
  onChange = nullptr;
}

// Takes the page away from any status read or invitation. It tests only closed, not the
// current-screen check, and a message that is not busy is shown as unavailable.
void AccessRequestCoordinator::presentWorkspace(std::string message, bool busy) {
  State& s = *state_;
  if (s.closed) return;
  ++s.generation;
  if (s.task) s.task->cancel();
  s.task.reset();
  s.showingInvitation = false;
  s.workspaceMode = true;
  s.busy = busy;
  s.page = busy ? Page::checking : Page::unavailable;
  // Cuts between graphemes, so a long message never ends in half a character.
  s.message = graphemePrefix(message, kMostWorkspaceMessage);
  notify(onChange);
}

AccessRequestCoordinator::Page AccessRequestCoordinator::page() const {
  return state_->page;
}

bool AccessRequestCoordinator::busy() const {
  return state_->busy;
}

const std::string& AccessRequestCoordinator::email() const {
  return state_->email;
}

const std::string& AccessRequestCoordinator::message() const {
  return state_->message;
}

bool AccessRequestCoordinator::closed() const {
  return state_->closed;
}

bool AccessRequestCoordinator::live() const {
  return !state_->closed && state_->current();
}

bool AccessRequestCoordinator::canShowCodeEntry() const {
  const State& s = *state_;
  return live() && s.started && !s.workspaceMode && !s.admissionBlocked && !s.busy;
}

bool AccessRequestCoordinator::canApply() const {
  const State& s = *state_;
  return live() && !s.admissionBlocked && !s.busy && s.page == Page::landing &&
         AccessValues::validEmail(s.email);
}

// Restarting is offered only while the invitation is on screen and idle, and only if the
// invitation itself allows it.
bool AccessRequestCoordinator::canRestartInvitation() const {
  const State& s = *state_;
  return live() && s.showingInvitation && !s.busy && s.invitation->canRestart();
}

// Rounds up, so the countdown reaches 0 only when the wait is over: with resendAfter 100 and now
// 58.4, 41.6 becomes 42. A past or non-finite time gives 0, and the upper bound is applied before
// the cast, which keeps the conversion in range.
std::int64_t AccessRequestCoordinator::resendSeconds() const {
  const State& s = *state_;
  if (!s.showingInvitation) return 0;
  const double remaining = std::ceil(s.invitation->resendAfter() - s.invitation->now());
  if (!std::isfinite(remaining) || remaining < 1) return 0;
  // The invitation flow waits at most a minute; anything larger is capped.
  return remaining > 86400 ? 86400 : static_cast<std::int64_t>(remaining);
}

// Sorts an error into three kinds: an HTTP reply, a reply that broke the rules, or anything else.
// RATE_LIMITED with status 429 gives the stage name, the advice to wait, and then "RATE_LIMITED /
// HTTP 429".
std::string AccessRequestCoordinator::failure(std::exception_ptr error, std::string_view stage) {
  const std::string name(stage);
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) {
    std::string text = name + "に失敗しました。" + accessRequestAdvice(failure->safeCode()) +
                       "\n確認コード: " + failure->safeCode().value_or("ACCESS_REQUEST_FAILED");
    // Values outside the HTTP range are left out of the text instead of being shown as a status.
    if (failure->status() >= 100 && failure->status() <= 599)
      text += " / HTTP " + std::to_string(failure->status());
    if (failure->requestID()) text += "\n問い合わせID: " + *failure->requestID();
    return text;
  }
  // invalidReply() ends here: the service answered, but the reply was not acceptable, so the user
  // is asked to check again.
  if (exceptionIs<SessionFailure>(error)) {
    return name +
           "の応答を確認できませんでした。もう一度確認してください。\n確認コード: "
           "ACCESS_RESPONSE_INVALID";
  }
  return name +
         "に失敗しました。接続を確認してもう一度お試しください。\n確認コード: "
         "ACCESS_REQUEST_UNAVAILABLE";
}

}  // namespace norvale
