#include "app/lifecycle/TerminationController.h"

#include "base/check/Verify.h"
#include "base/log/Log.h"

namespace norvale {

namespace {

constexpr log::Domain kLifecycleLogDomain = log::Domain::lifecycle;

}  // namespace

TerminationController::TerminationController(Executor& executor, Hooks hooks,
                                             Nanoseconds signalGrace)
    : executor_(executor), hooks_(std::move(hooks)), signalGrace_(signalGrace) {
  VERIFY(hooks_.shouldTerminate && hooks_.willTerminate && hooks_.leaveLoop);
}

TerminationController::~TerminationController() {
  cancelGrace();
}

void TerminationController::request(QuitSource source) {
  if (terminated_) return;
  if (answerOwed_) {
    log::info(kLifecycleLogDomain, "quit request ignored: an answer is still owed");
    return;
  }
  const TerminateReply reply = hooks_.shouldTerminate();
  if (terminated_) return;
  switch (reply) {
    case TerminateReply::now:
      terminate();
      return;
    case TerminateReply::cancel:
      if (source == QuitSource::signal)
        log::info(kLifecycleLogDomain, "quit after a signal refused");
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
  cancelGrace();
  if (quit) terminate();
}

void TerminationController::signalReceived() {
  if (terminated_) return;
  if (++signals_ > 1) {
    force();
    return;
  }
  // The grace period runs from the signal, not from the guard's answer: the
  // guard may ask the person in an alert whose nested loop holds request()
  // until someone answers, and nobody may be there to.
  asking_ = true;
  graceTimer_.start(executor_, ClockKind::uptime, signalGrace_, [this] {
    if (!terminated_ && (answerOwed_ || asking_)) {
      log::warning(kLifecycleLogDomain, "no quit answer within the grace period after a signal");
      force();
    }
  });
  request(QuitSource::signal);
  asking_ = false;
  if (!terminated_ && !answerOwed_) cancelGrace();
}

void TerminationController::force() {
  if (terminated_) return;
  log::info(kLifecycleLogDomain, "quitting without asking again");
  // Open alerts answer their keep-work button, so no nested loop holds the
  // teardown; their handlers re-read the state afterwards.
  if (hooks_.dismissModals) hooks_.dismissModals();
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
    if (self->hooks_.willTerminate) self->hooks_.willTerminate();
    if (self->hooks_.leaveLoop) self->hooks_.leaveLoop();
  });
}

void TerminationController::cancelGrace() {
  graceTimer_.cancel();
}

}  // namespace norvale
