/*
 * Runs each read or change as a coroutine under a random ticket. begin() takes the single
 * operation slot, read() or send() awaits the service, and the reply is used only if owns() still
 * accepts the ticket; finish() then frees the slot. state_ holds the last accepted reply, pending_
 * the change still waiting for its confirmation, and snapshot_ what publish() hands to the view. A
 * load() has to succeed before change() or copyLink() does anything, and retry() needs a pending
 * change in phase unknown.
 */
#include "features/sharing/rules/PublicLinkCoordinator.h"

#include <nlohmann/json.hpp>

#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/log/Log.h"
#include "features/session/http/HTTPFailure.h"
#include "features/sharing/rules/PublicLinkInvalid.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using Phase = PublicLinkSnapshot::Phase;

constexpr char kReadAgain[] = "共有範囲を読み直してください。";
constexpr char kLinkOff[] = "リンクによる共有は無効です。";
constexpr char kNoLinkText[] = "現在のリンクを取得できません。リンクを再発行してください。";
constexpr char kLinkReady[] = "現在の設定でリンクを共有できます。";
constexpr char kReadWhilePending[] =
    "現在の設定を取得しました。送信した操作の結果は「結果を再確認」で確認してください。";
constexpr char kUpdating[] = "リンクの共有範囲を更新しています…";
constexpr char kLinkRemoved[] = "リンクによる共有を解除しました。";
constexpr char kCopied[] = "リンクをコピーしました。";
constexpr char kCopyFailed[] = "リンクをコピーできませんでした。もう一度お試しください。";
constexpr char kLinkDenied[] =
    "リンク共有を管理する権限を確認できません。ノートを開き直してください。";
constexpr char kLinkConflict[] = "共有設定が変更されています。現在の設定を読み直してください。";
constexpr char kRefused[] = "共有範囲を更新できませんでした。現在の設定を読み直してください。";
constexpr char kReadFailed[] = "リンクの共有範囲を取得できませんでした。設定を読み直してください。";
constexpr char kOutcomeUnknown[] =
    "送信した操作の結果を確認できません。「結果を再確認」で同じ操作の結果を確認してください。";

// Builds on a default snapshot, so the audience, version, link and pending audience shown before
// are gone as well.
PublicLinkSnapshot reset(Phase phase, std::string status) {
  PublicLinkSnapshot snapshot;
  snapshot.phase = phase;
  snapshot.status = std::move(status);
  return snapshot;
}

}  // namespace

PublicLinkCoordinator::PublicLinkCoordinator(Executor& executor, std::string meetingID,
                                             std::vector<std::string> linkOrigins,
                                             std::function<bool()> canAct, Call call, Copy copy)
    : meetingID_(std::move(meetingID)),
      linkOrigins_(std::move(linkOrigins)),
      canAct_(std::move(canAct)),
      call_(std::move(call)),
      copy_(std::move(copy)),
      tasks_(executor) {}

PublicLinkCoordinator::~PublicLinkCoordinator() {
  close();
}

std::optional<std::string> PublicLinkCoordinator::begin(Phase phase) {
  if (!alive_ || !canAct_ || !canAct_() || operationID_) return std::nullopt;
  const std::string ticket = crypto::UUID::random().lowercaseString();
  operationID_ = ticket;
  snapshot_.phase = phase;
  publish();
  // publish() calls out to onUpdate, which may have closed the coordinator; the ticket is tested
  // again so that no work starts for it.
  if (!owns(ticket)) return std::nullopt;
  return ticket;
}

bool PublicLinkCoordinator::owns(const std::string& ticket) const {
  return alive_ && canAct_ && canAct_() && operationID_ == ticket;
}

void PublicLinkCoordinator::finish(const std::string& ticket) {
  // A stale ticket changes nothing, so a late coroutine cannot free the slot of a newer operation.
  if (operationID_ != ticket) return;
  operationID_.reset();
  task_ = {};
}

std::function<void()> PublicLinkCoordinator::check(const std::string& ticket) {
  // Holds a weak pointer because the transport may run the check after the coordinator is gone;
  // that case throws just like a lost ticket.
  return [weak = weakFactory_.weakPtr(), ticket] {
    PublicLinkCoordinator* self = weak.get();
    if (self == nullptr || !self->owns(ticket))
      throw PublicLinkInvalid(PublicLinkInvalid::Kind::context);
  };
}

void PublicLinkCoordinator::publish() {
  // Derived anew at each publish, so a link shown while ready disappears from the snapshot as soon
  // as a load or change begins.
  snapshot_.canCopy = alive_ && canAct_ && canAct_() && snapshot_.phase == Phase::ready && state_ &&
                      state_->url && state_->audience != PublicLinkAudience::privateOnly;
  snapshot_.url = snapshot_.canCopy ? state_->url : std::nullopt;
  if (!alive_ || !canAct_ || !canAct_() || !onUpdate) return;
  // Both are copied because the callback may re-enter: close() clears onUpdate and replaces
  // snapshot_ while the callback is still running.
  const auto update = onUpdate;
  const PublicLinkSnapshot copy = snapshot_;
  update(copy);
}

std::string PublicLinkCoordinator::currentNotice() const {
  if (!state_) return kReadAgain;
  // Tested before the link, since a private note without a link is simply off and needs no new
  // link issued.
  if (state_->audience == PublicLinkAudience::privateOnly) return kLinkOff;
  if (!state_->url) return kNoLinkText;
  return kLinkReady;
}

void PublicLinkCoordinator::load() {
  const std::optional<std::string> ticket = begin(Phase::loading);
  if (!ticket) return;
  task_ = tasks_.spawn(read(*ticket));
}

Task<void> PublicLinkCoordinator::read(std::string ticket) {
  std::exception_ptr error;
  json reply;
  try {
    reply = co_await call_(PublicLinkWire::path(meetingID_), "GET", std::nullopt, std::nullopt,
                           check(ticket));
  } catch (...) {
    // Kept rather than handled here, so a failed call and a reply that does not parse take the
    // same path below.
    error = std::current_exception();
  }
  if (owns(ticket)) {
    std::optional<PublicLinkState> state;
    if (!error) {
      try {
        state = PublicLinkWire::parse(reply, false, linkOrigins_);
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (error) {
      failed(error, false);
    } else {
      adopt(std::move(*state));
      if (pending_) {
        // The read cannot tell whether the sent change caused what it found. State and version are
        // refreshed, but the change stays pending and retry() remains the way to settle it.
        snapshot_.phase = Phase::unknown;
        snapshot_.status = kReadWhilePending;
      } else {
        snapshot_.phase = Phase::ready;
        snapshot_.status = currentNotice();
      }
      publish();
    }
  }
  // Runs for a dropped reply too, which frees the slot when canAct_ turned false during the read.
  // It follows publish(), so an operation started from within onUpdate finds the slot taken.
  finish(ticket);
}

void PublicLinkCoordinator::adopt(PublicLinkState state) {
  // Fills in the facts only; phase, status and publishing are left to the caller, which knows
  // whether a change is pending.
  snapshot_.loaded = true;
  snapshot_.audience = state.audience;
  snapshot_.version = state.version;
  state_ = std::move(state);
}

void PublicLinkCoordinator::change(PublicLinkAudience audience) {
  if (!alive_ || !canAct_ || !canAct_() || snapshot_.phase != Phase::ready || operationID_ ||
      pending_ || !state_)
    return;
  // Turning off what is off is skipped, while workspace to workspace goes through because it
  // issues a fresh link.
  if (audience == PublicLinkAudience::privateOnly &&
      state_->audience == PublicLinkAudience::privateOnly)
    return;
  // Version and key are fixed once here, so a retry repeats the same request. With state version 7
  // the body expects version 7, even if a later read finds another.
  pending_ = PublicLinkIntent{state_->id, audience, state_->version,
                              crypto::UUID::random().lowercaseString()};
  snapshot_.pendingAudience = audience;
  submit();
}

void PublicLinkCoordinator::retry() {
  if (!alive_ || !canAct_ || !canAct_() || snapshot_.phase != Phase::unknown || !pending_ ||
      operationID_)
    return;
  submit();
}

void PublicLinkCoordinator::submit() {
  if (!pending_) return;
  // Copied before begin(), whose publish may re-enter and clear pending_.
  const PublicLinkIntent intent = *pending_;
  const std::optional<std::string> ticket = begin(Phase::saving);
  if (!ticket) return;
  snapshot_.status = kUpdating;
  // begin() already published the saving phase with the old status; this second publish brings the
  // text.
  publish();
  task_ = tasks_.spawn(send(*ticket, intent));
}

Task<void> PublicLinkCoordinator::send(std::string ticket, PublicLinkIntent intent) {
  std::exception_ptr error;
  json reply;
  try {
    reply = co_await call_(PublicLinkWire::path(meetingID_), "PUT", intent.body(), intent.key,
                           check(ticket));
  } catch (...) {
    error = std::current_exception();
  }
  if (owns(ticket)) {
    std::optional<PublicLinkState> state;
    if (!error) {
      try {
        // Compares the reply with the intent and throws if it does not confirm it. Expecting
        // version 0, a reply with version 1 is accepted, while version 2 leaves the change pending
        // in phase unknown.
        state = PublicLinkWire::acceptChange(reply, intent, linkOrigins_);
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (error) {
      failed(error, true);
    } else {
      pending_.reset();
      snapshot_.pendingAudience.reset();
      // Read before the state is moved away. The text for a link just removed differs from that
      // for one found off.
      const bool off = state->audience == PublicLinkAudience::privateOnly;
      adopt(std::move(*state));
      snapshot_.phase = Phase::ready;
      snapshot_.status = off ? kLinkRemoved : currentNotice();
      publish();
    }
  }
  finish(ticket);
}

void PublicLinkCoordinator::copyLink() {
  if (!alive_ || !canAct_ || !canAct_() || snapshot_.phase != Phase::ready || operationID_ ||
      pending_ || !state_ || state_->audience == PublicLinkAudience::privateOnly || !state_->url)
    return;
  // A missing copy function counts as a failed copy. The phase stays ready, so the user can try
  // again.
  const bool copied = copy_ && copy_(*state_->url);
  snapshot_.status = copied ? kCopied : kCopyFailed;
  publish();
}

void PublicLinkCoordinator::failed(std::exception_ptr error, bool writing) {
  log::caught(log::Domain::sharing,
              writing ? "the public link change was not accepted" : "the public link was not read",
              error);
  const auto* failure = exceptionAs<HTTPFailure>(error);
  // An error that is not an HTTPFailure, such as a lost connection or a malformed reply, gets
  // status 0 and falls through to the last two branches.
  const std::int64_t status = failure ? failure->status() : 0;
  if (status == 401 || status == 403 || status == 404 || status == 410) {
    state_.reset();
    pending_.reset();
    snapshot_ = reset(Phase::denied, kLinkDenied);
  } else if (status == 409) {
    state_.reset();
    pending_.reset();
    snapshot_ = reset(Phase::error, kLinkConflict);
  } else if (status >= 400 && status <= 499) {
    // Any other 4xx is a definite refusal, so the pending change is dropped instead of being
    // offered for a retry.
    state_.reset();
    pending_.reset();
    snapshot_ = reset(Phase::error, kRefused);
  } else if (!writing && !pending_) {
    state_.reset();
    // Audience and version stay in the snapshot as last read; loaded is what marks them as no
    // longer current.
    snapshot_.loaded = false;
    snapshot_.phase = Phase::error;
    snapshot_.status = kReadFailed;
  } else {
    // A write may have taken effect despite the error, so pending_ is kept for retry(). A failed
    // read lands here too while a change is pending.
    snapshot_.phase = Phase::unknown;
    snapshot_.status = kOutcomeUnknown;
  }
  if (failure) snapshot_.status += failure->safePresentationSuffix();
  publish();
}

void PublicLinkCoordinator::close() {
  // Cleared before the cancel, so a coroutine or check that still runs fails owns() and leaves the
  // emptied state alone.
  alive_ = false;
  operationID_.reset();
  task_.cancel();
  task_ = {};
  state_.reset();
  pending_.reset();
  snapshot_ = PublicLinkSnapshot{};
  onUpdate = nullptr;
}

}  // namespace norvale
