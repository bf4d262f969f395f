#include "app/lifecycle/TerminationController.h"

#include <algorithm>

#include "base/check/Verify.h"
#include "base/log/Log.h"

namespace norvale {

namespace {

constexpr log::Domain kLifecycleLogDomain = log::Domain::lifecycle;

}  // namespace

TerminationController::TerminationController(Executor& executor,
                                             std::unique_ptr<TerminationHost> host,
                                             Nanoseconds signalGrace, Nanoseconds signalAnswer)
    : executor_(executor),
      host_(std::move(host)),
      signalGrace_(signalGrace),
      signalAnswer_(std::min(signalAnswer, signalGrace)) {
  VERIFY(host_ != nullptr);
}

TerminationController::~TerminationController() {
  cancelGrace();
}

void TerminationController::request(QuitSource) {
  if (terminated_) return;
  if (answerOwed_) {
    log::info(kLifecycleLogDomain, "quit request ignored: an answer is still owed");
    return;
  }
  // A request made while the guard still asks (an alert's nested loop) is
  // that request's: a second question would stack on the first. A signal's
  // deadline still runs.
  if (requesting_) {
    log::info(kLifecycleLogDomain, "quit request ignored: the quit is being asked about");
    return;
  }
  requesting_ = true;
  const TerminateReply reply = host_->shouldTerminate();
  requesting_ = false;
  if (terminated_) return;
  switch (reply) {
    case TerminateReply::now:
      terminate();
      return;
    case TerminateReply::cancel:
      if (ending())
        log::info(kLifecycleLogDomain, "quit after a signal refused; it ends at the deadline");
      return;
    case TerminateReply::later:
      answerOwed_ = true;
      return;
  }
}

void TerminationController::reply(bool quit) {
  if (!answerOwed_ || terminated_) {
    log::warning(kLifecycleLogDomain, "a quit answer arrived when none was owed; ignored");
    return;
  }
  answerOwed_ = false;
  if (quit)
    terminate();
  else if (ending())
    log::info(kLifecycleLogDomain, "quit after a signal refused; it ends at the deadline");
}

void TerminationController::signalReceived() {
  if (terminated_) return;
  if (++signals_ > 1) {
    force();
    return;
  }
  // Both times run from the signal, not from the guard's answer: the guard
  // may ask the person in an alert whose nested loop holds request() until
  // someone answers, and nobody may be there to.
  answerTimer_.start(executor_, ClockKind::uptime, signalAnswer_, [this] { answerPoint(); });
  graceTimer_.start(executor_, ClockKind::uptime, signalGrace_, [this] {
    if (terminated_) return;
    log::warning(kLifecycleLogDomain, "the grace period after a signal ended");
    force();
  });
  request(QuitSource::signal);
}

void TerminationController::answerPoint() {
  if (terminated_) return;
  if (answerOwed_ || requesting_) {
    log::warning(kLifecycleLogDomain,
                 "no answer to the quit after a signal: its questions keep the work");
    host_->dismissModals();
    return;
  }
  // Refused since the signal: the work a question keeps (a recording ended
  // rather than cut off) is kept all the same. The question is asked again
  // and answered at once from inside its nested loop.
  log::warning(kLifecycleLogDomain, "the quit after a signal was refused: asking again");
  WeakPtr<TerminationController> weak = weak_.weakPtr();
  executor_.post([weak] {
    TerminationController* self = weak.get();
    if (self != nullptr && !self->terminated_ && (self->answerOwed_ || self->requesting_))
      self->host_->dismissModals();
  });
  request(QuitSource::signal);
}

void TerminationController::force() {
  if (terminated_) return;
  log::info(kLifecycleLogDomain, "quitting without asking again");
  // Open alerts answer their keep-work button, so no nested loop holds the
  // teardown; their handlers re-read the state afterwards.
  host_->dismissModals();
  answerOwed_ = false;
  terminate();
}

void TerminationController::terminate() {
  if (terminated_) return;
  terminated_ = true;
  cancelGrace();
  WeakPtr<TerminationController> weak = weak_.weakPtr();
  executor_.post([weak] {
    TerminationController* self = weak.get();
    if (self == nullptr) return;
    self->host_->willTerminate();
    self->host_->leaveLoop();
  });
}

void TerminationController::cancelGrace() {
  answerTimer_.cancel();
  graceTimer_.cancel();
}

}  // namespace norvale
