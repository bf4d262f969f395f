/*
 * Builds, watches and dismantles a system-audio tap on the control queue. start() posts
 * startSteps(), which records each platform object in a member as soon as it exists;
 * cleanupSteps() later reads those members to learn what is left to release. retire() can run on
 * another thread at any moment, so the start steps call admissionFence() between HAL calls to
 * notice it. Once running, a configuration change leads to stillMatches(), and a mismatch retires
 * the session and reports the failure to the ingress.
 */
#include "features/recording/capture/SystemAudioTapSession.h"

#include <cmath>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "features/recording/capture/CaptureSessionFailures.h"
#include "features/recording/capture/SystemAudioTapSink.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/AudioIngressPort.h"
#include "platform/audio/SystemAudioTapHAL.h"

namespace norvale {

namespace {

using capture::fail;

// Exceptions thrown on the control queue cannot reach the awaiting coroutine by themselves, so
// they travel through the completion. The posted job owns the session until the steps finish.
CompletionAwaiter<void> runStart(Executor& controlQueue,
                                 std::shared_ptr<SystemAudioTapSession> session,
                                 std::function<void(SystemAudioTapSession&)> steps) {
  return CompletionAwaiter<void>(
      [&controlQueue, session = std::move(session), steps = std::move(steps)](
          Completion<void> completion, const TaskContext&) -> std::function<void()> {
        controlQueue.post([session, steps, completion] {
          try {
            steps(*session);
            completion.resolve();
          } catch (...) {
            completion.reject(std::current_exception());
          }
        });
        return {};
      });
}

}  // namespace

std::shared_ptr<SystemAudioTapSession> SystemAudioTapSession::make(
    std::shared_ptr<SystemAudioTapHAL> hal, AudioIngressPort& ingress, Executor& controlQueue) {
  return std::shared_ptr<SystemAudioTapSession>(
      new SystemAudioTapSession(std::move(hal), ingress, controlQueue));
}

std::shared_ptr<SystemAudioTapSession> SystemAudioTapSession::make(
    std::shared_ptr<SystemAudioTapHAL> hal, std::shared_ptr<AudioIngressPort> ingress,
    Executor& controlQueue) {
  auto session = make(std::move(hal), *ingress, controlQueue);
  // The session already refers to this object by reference; storing the pointer adds ownership
  // without changing which ingress is used.
  session->ingressOwner_ = std::move(ingress);
  return session;
}

// The route revision is read once here, so a later failure is reported against the route this
// session was created for.
SystemAudioTapSession::SystemAudioTapSession(std::shared_ptr<SystemAudioTapHAL> hal,
                                             AudioIngressPort& ingress, Executor& controlQueue)
    : ownerID_(crypto::UUID::random()),
      controlQueue_(controlQueue),
      hal_(std::move(hal)),
      ingress_(ingress),
      revision_(ingress.systemRouteRevision()) {}

SystemAudioTapSession::~SystemAudioTapSession() = default;

void SystemAudioTapSession::validate(const AudioFormat& format) {
  if (!std::isfinite(format.sampleRate) || format.sampleRate <= 0 || format.sampleRate > 384'000 ||
      format.channelCount < 1 || format.channelCount > 2)
    fail(AudioCaptureFailure::Kind::invalidPCM);
}

bool SystemAudioTapSession::isRetired() const {
  std::lock_guard guard(lock_);
  return retired_;
}

// Retirement is tested first, so a session that is both retired and inactive fails with
// interrupted rather than staleEpoch.
void SystemAudioTapSession::admissionFence() {
  if (isRetired()) fail(AudioCaptureFailure::Kind::interrupted);
  if (!ingress_.isActive()) fail(AudioCaptureFailure::Kind::staleEpoch);
  (void)ingress_.remainingLeaseNS();
}

std::uint64_t SystemAudioTapSession::recoveryBudgetNS() {
  if (!ingress_.isActive()) fail(AudioCaptureFailure::Kind::staleEpoch);
  return ingress_.remainingLeaseNS();
}

void SystemAudioTapSession::retire() {
  std::shared_ptr<SystemAudioTapSink> sink;
  {
    std::lock_guard guard(lock_);
    retired_ = true;
    // The sink is copied under the lock and deactivated after its release, so lock_ is never held
    // while calling into the sink.
    sink = sink_;
  }
  if (sink) sink->deactivate();
  retirementObservers_.retire();
}

SystemAudioOwnedSession::Cancel SystemAudioTapSession::observeRetirement(
    std::function<void()> callback) {
  return retirementObservers_.observe(std::move(callback));
}

Task<void> SystemAudioTapSession::start() {
  auto self = shared_from_this();
  std::function<void(SystemAudioTapSession&)> steps = [](SystemAudioTapSession& session) {
    try {
      session.startSteps();
    } catch (...) {
      // A partial start is retired at once, which stops the sink; the platform objects stay
      // recorded for performCleanup().
      session.retire();
      throw;
    }
  };
  co_await runStart(controlQueue_, std::move(self), std::move(steps));
}

void SystemAudioTapSession::startSteps() {
  admissionFence();
  std::uint32_t process = hal_->ownProcess();
  admissionFence();
  // Storing the result before the next fence matters: if the fence throws, cleanup still finds the
  // tap. The aggregate below follows the same rule.
  tap_ = hal_->createTap(process);
  admissionFence();
  // Zero is treated as no tap, and the member is cleared so that cleanup does not try to destroy
  // it.
  if (*tap_ == 0) {
    tap_.reset();
    fail(AudioCaptureFailure::Kind::systemCaptureFailed);
  }
  admissionFence();
  uid_ = hal_->tapUID(*tap_);
  admissionFence();
  AudioFormat format = hal_->tapFormat(*tap_);
  validate(format);
  // This format becomes the reference that the aggregate's input and later re-validations must
  // equal.
  frozen_ = format;
  admissionFence();
  aggregate_ = hal_->createAggregate(*uid_);
  admissionFence();
  if (*aggregate_ == 0) {
    aggregate_.reset();
    fail(AudioCaptureFailure::Kind::systemCaptureFailed);
  }
  admissionFence();
  if (hal_->isAlive(*aggregate_) != 1) fail(AudioCaptureFailure::Kind::systemCaptureFailed);
  admissionFence();
  if (!(hal_->inputFormat(*aggregate_) == *frozen_))
    fail(AudioCaptureFailure::Kind::systemCaptureFailed);
  auto sink = std::make_shared<SystemAudioTapSink>(*frozen_, ingress_, revision_);
  {
    // Publishing the sink lets retire() deactivate it. A retire() that came earlier found no sink,
    // and the fence below then throws before IO is installed.
    std::lock_guard guard(lock_);
    sink_ = sink;
  }
  admissionFence();
  hal_->installIO(*aggregate_,
                  [sink](std::span<const AudioBufferView> buffers,
                         const AudioTimestamp& timestamp) { sink->receive(buffers, timestamp); });
  io_ = true;
  admissionFence();
  // Set before the call, unlike io_, so an installation that throws is still followed by
  // removeListeners(). started_ is likewise set ahead of startIO().
  listeners_ = true;
  std::weak_ptr<SystemAudioTapSession> weakSelf = weak_from_this();
  Executor& controlQueue = controlQueue_;
  // The listener holds a weak pointer, so it does not keep the session alive, and it posts to the
  // control queue so that re-validation cannot overlap start or cleanup.
  hal_->installListeners(*tap_, *aggregate_, [weakSelf, &controlQueue] {
    controlQueue.post([weakSelf] {
      if (auto self = weakSelf.lock()) self->configurationChanged();
    });
  });
  admissionFence();
  started_ = true;
  hal_->startIO(*aggregate_);
  admissionFence();
}

bool SystemAudioTapSession::stillMatches() {
  try {
    return hal_->isAlive(*aggregate_) == 1 && hal_->tapUID(*tap_) == *uid_ &&
           hal_->tapFormat(*tap_) == *frozen_ && hal_->inputFormat(*aggregate_) == *frozen_;
  } catch (...) {
    // A device that cannot be read no longer matches: the session is retired.
    return false;
  }
}

void SystemAudioTapSession::configurationChanged() {
  try {
    admissionFence();
  } catch (...) {
    // A session retired by its owner ends quietly; other fence failures are reported, with
    // systemCaptureFailed when the error carries no kind.
    if (isRetired()) return;
    const std::exception_ptr error = std::current_exception();
    const AudioCaptureFailure failure(AudioCaptureFailure::kindOf(error).value_or(
        AudioCaptureFailure::Kind::systemCaptureFailed));
    retire();
    ingress_.failSystemCapture(failure, revision_);
    return;
  }
  // stillMatches() dereferences all four values, so they must be present.
  if (!tap_ || !aggregate_ || !frozen_ || !uid_) return;
  if (stillMatches()) return;
  // retire() may have run on another thread during the HAL reads; a mismatch is then no longer
  // news and is not reported.
  if (isRetired()) return;
  retire();
  ingress_.failSystemCapture(AudioCaptureFailure(AudioCaptureFailure::Kind::systemCaptureFailed),
                             revision_);
}

void SystemAudioTapSession::performCleanup(std::uint64_t deadline,
                                           std::function<std::uint64_t()> now,
                                           CleanupCompletion completion) {
  // Retiring before posting stops the sink immediately, without waiting for earlier work on the
  // control queue.
  retire();
  auto self = shared_from_this();
  controlQueue_.post([self, deadline, now = std::move(now), completion = std::move(completion)] {
    try {
      self->cleanupSteps(deadline, now);
    } catch (...) {
      // Whatever went wrong, the completion receives systemCleanupPending; a null pointer means
      // that everything was released.
      completion(std::make_exception_ptr(
          AudioCaptureFailure(AudioCaptureFailure::Kind::systemCleanupPending)));
      return;
    }
    completion(nullptr);
  });
}

// Releases in the reverse of the order of creation. A flag or id is cleared after its call
// returns, so a throw leaves it set for the next attempt. If destroyAggregate() throws, the next
// run skips IO and listeners and resumes at the aggregate.
void SystemAudioTapSession::cleanupSteps(std::uint64_t deadline,
                                         const std::function<std::uint64_t()>& now) {
  auto checkClock = [&] {
    // Reaching the deadline already counts as late: with a deadline of 100, a clock of 99
    // continues and 100 fails. The check precedes each release, so a call under way is not
    // interrupted.
    if (now() >= deadline) fail(AudioCaptureFailure::Kind::systemCleanupPending);
  };
  if (started_ && aggregate_) {
    checkClock();
    hal_->stopIO(*aggregate_);
    started_ = false;
  }
  if (listeners_) {
    checkClock();
    hal_->removeListeners();
    listeners_ = false;
  }
  if (io_ && aggregate_) {
    checkClock();
    hal_->destroyIO(*aggregate_);
    io_ = false;
  }
  if (aggregate_) {
    checkClock();
    hal_->destroyAggregate(*aggregate_);
    aggregate_.reset();
  }
  if (tap_) {
    checkClock();
    hal_->destroyTap(*tap_);
    tap_.reset();
  }
  // Declared before the guard, so it is destroyed after the guard unlocks; if this was the last
  // reference, the sink is destroyed outside lock_.
  std::shared_ptr<SystemAudioTapSink> sink;
  std::lock_guard guard(lock_);
  sink.swap(sink_);
}

bool SystemAudioTapSession::holdsResourcesForTesting() const {
  return tap_ || aggregate_ || io_ || listeners_ || started_;
}

}  // namespace norvale
