/*
 * Settles close and navigation requests through one queue of pending asks. ask() gives a request
 * an id, schedules the scripted answer and a timeout, and stores it; complete() removes the entry
 * with that id and runs its completion. Whichever of answer, timeout or releaseNavigation() comes
 * first settles the ask, and the later ones find no entry and do nothing.
 */
#include "features/chat/rules/FakeChatHost.h"

#include <algorithm>

namespace norvale {

namespace {

// The default lateBy of 300 ms beats this limit; with lateBy at 600 ms the timeout would win and
// the ask would complete with none.
constexpr std::chrono::milliseconds kAnswerTimeout{500};

}  // namespace

FakeChatHost::FakeChatHost(Executor& executor) : executor_(executor) {}

FakeChatHost::~FakeChatHost() = default;

void FakeChatHost::show(bool home, bool activate) {
  calls.push_back(std::string("show ") + (home ? "home" : "note") + (activate ? " active" : ""));
}

void FakeChatHost::close() {
  closed = true;
  calls.push_back("close");
}

void FakeChatHost::prepareClose(ChatReceiptCompletion completion) {
  calls.push_back("prepareClose");
  ask(std::move(completion));
}

void FakeChatHost::prepareNavigation(const std::string& operation, bool allowSelectedJob,
                                     ChatReceiptCompletion completion) {
  calls.push_back(std::string("prepareNavigation") + (allowSelectedJob ? " selected" : ""));
  // A page that is not ready gets neither a barrier nor a queue entry, so pendingAnswers() stays
  // as it was.
  if (!ready) {
    executor_.post([alive = weak_.weakPtr(), completion = std::move(completion)] {
      if (alive) completion(std::nullopt);
    });
    return;
  }
  barrier = operation;
  ask(std::move(completion));
}

void FakeChatHost::ask(ChatReceiptCompletion completion) {
  const std::uint64_t id = nextID_++;
  Pending pending{id, std::move(completion)};
  // The receipt is copied here, so changing it later does not alter this ask. The posted job may
  // outlive the fake, hence the weak pointer.
  const auto answerNow = [alive = weak_.weakPtr(), id, value = receipt] {
    if (alive) alive->complete(id, value);
  };
  if (answer == Answer::atOnce)
    executor_.post(answerNow);
  else if (answer == Answer::late)
    pending.answerTimer->start(executor_, ClockKind::uptime,
                               std::chrono::duration_cast<Nanoseconds>(lateBy), answerNow);
  // The timers belong to the pending ask: they need no tie to the fake.
  pending.timeout->start(executor_, ClockKind::uptime,
                         std::chrono::duration_cast<Nanoseconds>(kAnswerTimeout),
                         [this, id] { complete(id, std::nullopt); });
  // Moving the entry leaves its heap-held timers where they are, so they keep running.
  pending_.push_back(std::move(pending));
}

void FakeChatHost::complete(std::uint64_t id, std::optional<ChatNavigationReceipt> value) {
  const auto it = std::find_if(pending_.begin(), pending_.end(),
                               [id](const Pending& pending) { return pending.id == id; });
  if (it == pending_.end()) return;
  // The entry leaves the queue before its completion runs, so a completion that starts another ask
  // cannot invalidate the iterator or be run twice.
  Pending pending = std::move(*it);
  pending_.erase(it);
  pending.completion(std::move(value));
}

void FakeChatHost::releaseNavigation(const std::string& operation) {
  calls.push_back("releaseNavigation");
  // A release for another operation is recorded but leaves the barrier and the waiting asks alone.
  if (barrier != operation) return;
  barrier.reset();
  // A request still waiting for the page completes with none.
  std::vector<std::uint64_t> waiting;
  // The ids are copied first because complete() erases from pending_ while this list is walked.
  // Asks from prepareClose are ended here too.
  for (const Pending& pending : pending_) waiting.push_back(pending.id);
  for (std::uint64_t id : waiting) complete(id, std::nullopt);
}

void FakeChatHost::suspendHome() {
  homeSuspended = true;
  calls.push_back("suspendHome");
}

void FakeChatHost::resumeHome(bool activate) {
  homeSuspended = false;
  calls.push_back(std::string("resumeHome") + (activate ? " active" : ""));
}

void FakeChatHost::setHomeLayout(bool sidebar, bool obscured) {
  homeSidebar = sidebar;
  if (obscured) calls.push_back("setHomeLayout obscured");
}

void FakeChatHost::setSettingsObscured(bool obscured) {
  if (obscured) calls.push_back("setSettingsObscured");
}

bool FakeChatHost::dismissNoteChat(bool) {
  calls.push_back("dismissNoteChat");
  if (mayDismiss) disengaged = true;
  return mayDismiss;
}

}  // namespace norvale
