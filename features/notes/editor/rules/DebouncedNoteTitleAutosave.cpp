/*
 * Keeps the user's title text as a draft until a write of it is confirmed. An edit enters through
 * receive(), which arms the debounce timer or calls start(); start() freezes the draft into
 * `attempt_` and spawns saveTask(). From there perform() makes the request and hands the reply to
 * complete(), which updates `confirmed_` through observe(). saveTask() then calls start() again
 * for text typed meanwhile. Callers and coroutines share this state, so live() is checked after
 * each request before its outcome is applied.
 */
#include "features/notes/editor/rules/DebouncedNoteTitleAutosave.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/async/CancellationError.h"
#include "base/async/Sleep.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "features/session/http/HTTPFailure.h"

namespace norvale {

namespace {

// projection() carries these sentences to the shell. A non-empty message also keeps saveTask() and
// a released hold from starting the next write on their own.
constexpr char kConflict[] =
    "別の操作でタイトルが更新されました。入力を確認し、タイトルを編集し直してください。";
constexpr char kLatestUnavailable[] =
    "最新のタイトルを確認できませんでした。接続を確認して、もう一度お試しください。";
constexpr char kSaveFailed[] =
    "タイトルを保存できませんでした。もう一度編集するか、Enterキーを押して再試行してください。";

std::string newKey() {
  return crypto::UUID::random().lowercaseString();
}

// Errors of other types give nullopt, so they count neither as a denial nor as a version race.
std::optional<HTTPFailure> httpFailureOf(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<HTTPFailure>(error)) return *failure;
  return std::nullopt;
}

std::string suffixOf(const std::exception_ptr& error) {
  const std::optional<HTTPFailure> failure = httpFailureOf(error);
  return failure ? failure->safePresentationSuffix() : std::string();
}

}  // namespace

// The factory holds a reference to the executor, which must outlive it.
NoteTitleAutosave::Factory DebouncedNoteTitleAutosave::factory(Executor& executor) {
  return [&executor](std::string token, Title confirmed, Title base,
                     std::unique_ptr<NoteTitleAutosaveHost> host) {
    return std::make_unique<DebouncedNoteTitleAutosave>(
        executor, std::move(token), std::move(confirmed), std::move(base), std::move(host));
  };
}

// `scope_` is declared after `host_` and the title state, so it is destroyed before them, while
// what its tasks use still exists.
DebouncedNoteTitleAutosave::DebouncedNoteTitleAutosave(Executor& executor, std::string token,
                                                       Title confirmed, Title base,
                                                       std::unique_ptr<NoteTitleAutosaveHost> host)
    : token_(std::move(token)),
      confirmed_(std::move(confirmed)),
      base_(std::move(base)),
      host_(std::move(host)),
      scope_(executor) {}

DebouncedNoteTitleAutosave::~DebouncedNoteTitleAutosave() {
  // Whoever waits for a save must not wait for an autosave that is gone.
  finishWaiters();
}

bool DebouncedNoteTitleAutosave::isCurrent() const {
  return host_ && host_->current();
}

Task<void> DebouncedNoteTitleAutosave::waitForSave() {
  if (!save_) co_return;
  co_await CompletionAwaiter<void>([this](Completion<void> completion, const TaskContext&) {
    saveWaiters_.push_back(completion);
    return std::function<void()>{};
  });
}

// The list is moved out first, so a waiter that waits again joins a fresh list and not the one
// being walked.
void DebouncedNoteTitleAutosave::finishWaiters() {
  std::vector<Completion<void>> waiters = std::move(saveWaiters_);
  saveWaiters_.clear();
  for (const Completion<void>& waiter : waiters) waiter.resolve();
}

void DebouncedNoteTitleAutosave::cancelTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void DebouncedNoteTitleAutosave::receive(std::string title, std::int64_t revision,
                                         std::int64_t version, bool flush) {
  // With `revision_` at 3, revision 2 is dropped, 3 can only flush the text already shown, and 4
  // is a new edit.
  if (!live() || revision < revision_) return;
  if (revision == revision_) {
    const std::string& shown = draft_ ? *draft_ : confirmed_.text;
    if (flush && title == shown && !conflict_) start();
    return;
  }
  revision_ = revision;
  // The version is compared only when an edit begins a draft. Later edits keep the `base_` that
  // the draft began on.
  if (!draft_) {
    base_ = confirmed_;
    // An older version is still accepted if the text did not change since, or if it is the one our
    // last save was based on: after our write took version 1 to 2, an edit stamped 1 passes.
    const bool recognised = version == confirmed_.version ||
                            (priorObserved_ && priorObserved_->version == version &&
                             priorObserved_->text == confirmed_.text) ||
                            (lastSavedBase_ && lastSavedBase_->version == version);
    if (!recognised) {
      draft_ = std::move(title);
      markConflict("");
      if (host_) host_->didChange();
      return;
    }
  }
  draft_ = std::move(title);
  conflict_ = false;
  message_.clear();
  cancelTimer();
  if (flush)
    start();
  else
    timer_ = scope_.spawn(debounceThenStart());
  if (host_) host_->didChange();
}

Task<void> DebouncedNoteTitleAutosave::debounceThenStart() {
  // A cancelled sleep ends the task quietly.
  co_await sleepFor(ClockKind::continuous, debounce);
  // Cleared first because start() calls cancelTimer(), which would otherwise cancel the task
  // running here.
  timer_.reset();
  start();
}

// An attempt left by a failed write goes out again unchanged, before any newer draft; a new one is
// made only when none is left. While a hold, a save or a conflict blocks the write, the draft
// simply stays.
void DebouncedNoteTitleAutosave::start() {
  cancelTimer();
  if (!live() || !writeHolds_.empty() || save_ || conflict_ || !draft_) return;
  if (!attempt_) {
    if (*draft_ == confirmed_.text) {
      draft_.reset();
      base_ = confirmed_;
      message_.clear();
      if (host_) host_->didChange();
      return;
    }
    attempt_ = Attempt{*draft_, base_, newKey()};
  }
  save_ = scope_.spawn(saveTask(*attempt_));
}

// Takes its own copy of the attempt, since retire() may clear `attempt_` during the write. `save_`
// is reset before waiters and host are told, so saving() is already false for them and the final
// start() is not turned away.
Task<void> DebouncedNoteTitleAutosave::saveTask(Attempt attempt) {
  if (live()) co_await perform(std::move(attempt), true);
  save_.reset();
  finishWaiters();
  if (!live()) co_return;
  if (host_) host_->didChange();
  // A newer draft typed during the write is saved next.
  if (message_.empty() && !timer_) start();
}

Task<void> DebouncedNoteTitleAutosave::perform(Attempt attempt, bool canRebase) {
  std::exception_ptr failure;
  try {
    Task<Title> write = host_->write(attempt.text, attempt.base.version, attempt.key);
    const Title reply = co_await std::move(write);
    if (live()) complete(attempt, reply);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // A write that fails because retire() cancelled it ends here without a message.
  if (!live() || denied(failure)) co_return;
  const std::optional<HTTPFailure> http = httpFailureOf(failure);
  // A 409 with another code is an ordinary failure and keeps its attempt.
  const bool versionRace = http && http->status() == 409 &&
                           (http->safeCode() == "MEETING_VERSION_CONFLICT" ||
                            http->safeCode() == "IDEMPOTENCY_RESULT_SUPERSEDED");
  if (!versionRace) {
    // The attempt stays: the next start() retries it with the same key.
    message_ = kSaveFailed + suffixOf(failure);
    co_return;
  }
  std::optional<Title> latest;
  std::exception_ptr latestFailure;
  try {
    Task<Title> read = host_->latest();
    latest = co_await std::move(read);
  } catch (...) {
    latestFailure = std::current_exception();
  }
  if (!live()) co_return;
  if (latestFailure) {
    if (!denied(latestFailure)) message_ = kLatestUnavailable + suffixOf(latestFailure);
    co_return;
  }
  // If the re-read shows the attempted text, the title is already as wanted and counts as saved.
  // If it shows the old text at version 5 after an attempt on version 1, the write is repeated on
  // 5. The second call passes `canRebase` as false, so another race ends in a conflict, not a
  // loop.
  observe(*latest);
  if (confirmed_.text == attempt.text) {
    complete(attempt, confirmed_);
  } else if (canRebase && confirmed_.text == attempt.base.text) {
    // Only the version moved: one more write on the new version, as a new
    // request.
    Attempt rebased{attempt.text, confirmed_, newKey()};
    attempt_ = rebased;
    co_await perform(std::move(rebased), false);
  } else {
    markConflict(http->safePresentationSuffix());
  }
}

// observe() must run first, because it clears `lastSavedBase_` when the text changes. It ignores a
// reply older than `confirmed_`, and the base is then not remembered.
void DebouncedNoteTitleAutosave::complete(const Attempt& attempt, const Title& title) {
  observe(title);
  attempt_.reset();
  base_ = confirmed_;
  if (confirmed_ == title)
    lastSavedBase_ = attempt.base;
  else
    lastSavedBase_.reset();
  message_.clear();
  if (confirmed_.text != attempt.text) {
    // Another writer's title won. The draft, whether it is the attempted
    // text or newer typing, stays for the user to look at again.
    markConflict("");
  } else if (draft_ == attempt.text) {
    draft_.reset();
  }
  if (host_) host_->didSave();
}

// `base_` stays put while a draft or attempt exists, so a write still names the version the user
// was editing and the service can detect the race.
void DebouncedNoteTitleAutosave::observe(const Title& title) {
  if (title.version < confirmed_.version) return;
  if (title != confirmed_) priorObserved_ = confirmed_;
  if (title.text != confirmed_.text) lastSavedBase_.reset();
  confirmed_ = title;
  if (!draft_ && !attempt_) base_ = confirmed_;
}

// Dropping the attempt gives the next write a new key, and moving `base_` puts it on the version
// now known. Only a newer revision in receive() lifts the conflict.
void DebouncedNoteTitleAutosave::markConflict(const std::string& detail) {
  conflict_ = true;
  attempt_.reset();
  base_ = confirmed_;
  message_ = kConflict + detail;
}

bool DebouncedNoteTitleAutosave::denied(const std::exception_ptr& failure) {
  const std::optional<HTTPFailure> http = httpFailureOf(failure);
  if (!http) return false;
  const std::int64_t status = http->status();
  if (status != 401 && status != 403 && status != 404 && status != 410) return false;
  // Retired before the host is told, so a call back from didDeny() finds nothing left to write.
  retire();
  if (host_) host_->didDeny(*http);
  return true;
}

// Waiters are released here, since the cancelled save may not get to do it. With the holds
// cleared, release functions still held by callers do nothing.
void DebouncedNoteTitleAutosave::retire() {
  retired_ = true;
  cancelTimer();
  if (save_) save_->cancel();
  save_.reset();
  draft_.reset();
  attempt_.reset();
  message_.clear();
  writeHolds_.clear();
  finishWaiters();
}

nlohmann::json DebouncedNoteTitleAutosave::projection() const {
  return {{"token", token_},
          {"title", draft_ ? *draft_ : confirmed_.text},
          {"revision", revision_},
          {"version", confirmed_.version},
          {"message", message_}};
}

Task<std::function<void()>> DebouncedNoteTitleAutosave::suspendWrites() {
  const std::string hold = newKey();
  // The hold is placed before the wait; otherwise saveTask() would start the newer draft as soon
  // as the current write ends.
  writeHolds_.insert(hold);
  // Only the weak reference is used once the wait began.
  WeakPtr<DebouncedNoteTitleAutosave> weak = weak_.weakPtr();
  if (save_) {
    Task<void> wait = waitForSave();
    co_await std::move(wait);
  }
  co_return [weak, hold] {
    DebouncedNoteTitleAutosave* self = weak.get();
    // A second call of the same release finds its hold gone and leaves other holds in force.
    if (self == nullptr || self->writeHolds_.erase(hold) == 0) return;
    if (self->writeHolds_.empty() && !self->save_ && self->message_.empty()) self->start();
  };
}

}  // namespace norvale
