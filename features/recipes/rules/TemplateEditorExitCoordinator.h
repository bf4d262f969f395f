#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "base/async/Clock.h"
#include "base/async/Executor.h"
#include "base/async/OneShotTimer.h"
#include "base/check/WeakPtr.h"

namespace norvale {

// Runs one guarded exit of an editor window at a time: the page hands over a
// close ticket (`prepare`), the service accepts it (`validates`), the native
// side completes its hand-over (`release`), and only then is the close
// committed (`finish`). Every failure after the start goes through cancel(),
// so `cancelNative`, `rollback` and `completion(false)` run exactly once and
// in that order; a commit reports `completion(true)`. Answers for an older
// request or after a cancel are ignored.
//
// A request left without an answer (a silent editor page) is cancelled once
// `deadline` of uptime has passed, so it cannot block later exits for the
// rest of the run; while the exit asks the person instead, the deadline is
// held.
//
// Generic over the ticket; knows nothing about editors. Main thread only;
// callbacks hold the coordinator weakly, and may start a new request (the
// coordinator is idle again before any completion runs).
template <class Ticket>
class TemplateEditorExitCoordinator {
 public:
  using TicketCallback = std::function<void(std::optional<Ticket>)>;
  using ReleaseCallback = std::function<void(bool)>;

  static constexpr Nanoseconds kDeadline = std::chrono::seconds(10);

  explicit TemplateEditorExitCoordinator(Executor& executor, Nanoseconds deadline = kDeadline)
      : executor_(executor), deadline_(deadline) {}
  ~TemplateEditorExitCoordinator() { clearDeadline(); }
  TemplateEditorExitCoordinator(const TemplateEditorExitCoordinator&) = delete;
  TemplateEditorExitCoordinator& operator=(const TemplateEditorExitCoordinator&) = delete;

  // False when refused before anything happened (one is pending, or
  // `current` is false); `completion` is not called then. True when started:
  // the outcome then always arrives through `completion`, possibly already
  // inside this call.
  bool request(std::function<bool()> current, std::function<bool(TicketCallback)> prepare,
               std::function<bool(const Ticket&)> validates,
               std::function<void(ReleaseCallback)> release,
               std::function<bool(const Ticket&)> finish, std::function<void()> cancelNative,
               std::function<void()> rollback, std::function<void(bool)> completion) {
    if (pending_) return false;
    if (!current()) return false;
    const std::uint64_t id = ++serial_;
    pending_ = id;
    abort_ = [cancelNative, rollback, completion] {
      cancelNative();
      rollback();
      completion(false);
    };
    armDeadline(id);

    WeakPtr<TemplateEditorExitCoordinator> weak = weak_.weakPtr();
    TicketCallback onTicket = [weak, id, current, validates, release, finish,
                               completion](std::optional<Ticket> ticket) {
      TemplateEditorExitCoordinator* self = weak.get();
      if (self == nullptr || self->pending_ != id) return;
      if (!ticket || !current() || !validates(*ticket)) {
        self->cancel();
        return;
      }
      ReleaseCallback onRelease = [weak, id, current, validates, finish, completion,
                                   ticket = *ticket](bool released) {
        TemplateEditorExitCoordinator* self = weak.get();
        if (self == nullptr || self->pending_ != id) return;
        if (!released || !current() || !validates(ticket) || !finish(ticket)) {
          self->cancel();
          return;
        }
        if (self->pending_ != id) return;
        self->settle();
        completion(true);
      };
      release(std::move(onRelease));
    };
    const bool issued = prepare(std::move(onTicket));
    if (!issued && weak.get() != nullptr && pending_ == id) cancel();
    return true;
  }

  bool isPending() const { return pending_.has_value(); }

  // The request in progress waits on the person (a question the exit
  // asks), not on an editor page: its deadline stops until
  // resumeDeadline() starts it afresh.
  void holdDeadline() { clearDeadline(); }
  void resumeDeadline() {
    if (pending_) armDeadline(*pending_);
  }

  // Abandons the request in progress, if any: the state is cleared first,
  // then `cancelNative`, `rollback` and `completion(false)` run.
  void cancel() {
    if (!pending_) return;
    std::function<void()> abort = std::move(abort_);
    settle();
    if (abort) abort();
  }

 private:
  void settle() {
    pending_.reset();
    abort_ = nullptr;
    clearDeadline();
  }

  void armDeadline(std::uint64_t id) {
    clearDeadline();
    deadlineTimer_.start(executor_, ClockKind::uptime, deadline_, [this, id] {
      if (pending_ == id) cancel();
    });
  }

  void clearDeadline() { deadlineTimer_.cancel(); }

  Executor& executor_;
  Nanoseconds deadline_;
  std::optional<std::uint64_t> pending_;
  std::function<void()> abort_;
  std::uint64_t serial_ = 0;
  OneShotTimer deadlineTimer_;
  WeakPtrFactory<TemplateEditorExitCoordinator> weak_{this};
};

}  // namespace norvale
