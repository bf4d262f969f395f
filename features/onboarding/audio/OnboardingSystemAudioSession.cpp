/*
 * Builds a system-audio tap and its capture device one fenced stage at a time, and takes them down
 * again in a separate cleanup. start() posts the stages to the control queue and races them
 * against a deadline alarm and task cancellation; the first result reaches the caller. A failing
 * stage retires the session but destroys nothing. performCleanup() does that later on the same
 * queue, guided by the fields in which staging recorded what exists. Retirement can come from
 * other threads, and staging notices it at its next admissionFence().
 */
#include "features/onboarding/audio/OnboardingSystemAudioSession.h"

#include <limits>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "base/async/Executor.h"
#include "features/onboarding/audio/OnboardingAudioPermissionFailure.h"
#include "features/onboarding/audio/OnboardingSystemAudioWitness.h"
#include "features/onboarding/audio/OnboardingTestSound.h"
#include "features/recording/capture/SystemAudioTapSession.h"
#include "platform/audio/AudioCaptureFailure.h"
#include "platform/audio/NativeSystemAudioHALFailure.h"
#include "platform/audio/SystemAudioTapHAL.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;

[[noreturn]] void refusePermission(const char* code, const char* message) {
  throw OnboardingAudioPermissionFailure(code, message);
}

// Compares against the room left above `a`, which cannot itself overflow. With a = 5 and b = 2^64
// - 1 the room is 2^64 - 6, so the result is the maximum; a plain sum would wrap to 4 and put the
// deadline in the past.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

OnboardingAudioPermissionFailure cleanupStepFailure(const char* step, std::int32_t status) {
  return OnboardingAudioPermissionFailure(
      std::string("SYSTEM_AUDIO_") + step + "_FAILED",
      std::string("アプリ音声チェックの終了処理（") + step + "）を完了できませんでした。", status);
}

// Runs one cleanup step, giving a platform status failure its step's code;
// other errors pass unchanged.
template <class Body>
void cleanupStep(const char* step, Body body) {
  try {
    body();
  } catch (const NativeSystemAudioHALFailure& failure) {
    throw cleanupStepFailure(step, failure.status());
  }
}

}  // namespace

// Joins the staging, the deadline alarm and task cancellation into the one
// outcome of start(): the first finish wins; later ones do nothing. Any
// thread.
class OnboardingSystemAudioSession::StartWaiter {
 public:
  explicit StartWaiter(Completion<void> completion) : completion_(std::move(completion)) {}

  // Takes the function that cancels the alarm. The alarm can fire before its disposer has been
  // handed over; finish() then found nothing to dispose of, so it is run here instead, outside the
  // lock.
  void own(std::function<void()> dispose) {
    {
      std::lock_guard guard(lock_);
      if (!finished_) {
        dispose_ = std::move(dispose);
        return;
      }
    }
    if (dispose) dispose();
  }

  void finish(std::exception_ptr outcome) {
    std::function<void()> dispose;
    {
      std::lock_guard guard(lock_);
      if (finished_) return;
      finished_ = true;
      // Emptying the field also breaks a reference cycle: the alarm's callback holds this waiter,
      // and the waiter holds the alarm's disposer. Disposal and completion follow after the lock
      // is released, so code they trigger may call back into the waiter.
      dispose.swap(dispose_);
    }
    if (dispose) dispose();
    if (outcome)
      completion_.reject(std::move(outcome));
    else
      completion_.resolve();
  }

 private:
  std::mutex lock_;
  bool finished_ = false;
  std::function<void()> dispose_;
  Completion<void> completion_;
};

std::shared_ptr<OnboardingSystemAudioSession> OnboardingSystemAudioSession::make(
    std::shared_ptr<SystemAudioTapHAL> hal, SystemAudioCleanupClock clock, std::uint64_t budgetNS,
    std::unique_ptr<OnboardingTestSound> sound, Executor& queue) {
  return std::shared_ptr<OnboardingSystemAudioSession>(new OnboardingSystemAudioSession(
      std::move(hal), std::move(clock), budgetNS, std::move(sound), queue));
}

// The deadline is fixed at construction, so time spent before start() counts against the budget.
// It is computed from the member `clock_` because the parameter has been moved from by then, which
// relies on `clock_` being declared before `deadline_` in the class.
OnboardingSystemAudioSession::OnboardingSystemAudioSession(
    std::shared_ptr<SystemAudioTapHAL> hal, SystemAudioCleanupClock clock, std::uint64_t budgetNS,
    std::unique_ptr<OnboardingTestSound> sound, Executor& queue)
    : ownerID_(crypto::UUID::random()),
      queue_(queue),
      hal_(std::move(hal)),
      clock_(std::move(clock)),
      deadline_(saturatingAdd(clock_.now(), budgetNS)),
      sound_(std::move(sound)) {}

// Defined here because the header only forward-declares OnboardingTestSound, and destroying the
// unique_ptr needs the complete type.
OnboardingSystemAudioSession::~OnboardingSystemAudioSession() = default;

bool OnboardingSystemAudioSession::isRetired() const {
  std::lock_guard guard(lock_);
  return retired_;
}

std::shared_ptr<OnboardingSystemAudioWitness> OnboardingSystemAudioSession::witness() const {
  std::lock_guard guard(lock_);
  return witness_;
}

// Retirement is tested first, so a retired session reports "interrupted" even when its deadline
// has passed too. The deadline itself is already too late: a 1 s budget is refused at exactly 1 s.
void OnboardingSystemAudioSession::admissionFence() {
  if (isRetired()) throw AudioCaptureFailure(Kind::interrupted);
  if (clock_.now() >= deadline_)
    refusePermission(
        "SYSTEM_AUDIO_ACCESS_UNCONFIRMED",
        "アプリ音声の取得を確認できませんでした。システムの許可を確認し、「テスト音を鳴らす」で"
        "音声を再生して、もう一度お試しください。");
}

std::uint64_t OnboardingSystemAudioSession::recoveryBudgetNS() {
  admissionFence();
  const std::uint64_t now = clock_.now();
  // The clock is read again after the fence and may have reached the deadline in between. Without
  // this test the unsigned subtraction could wrap to an enormous budget.
  if (now >= deadline_) throw AudioCaptureFailure(Kind::interrupted);
  return deadline_ - now;
}

void OnboardingSystemAudioSession::retire() {
  std::shared_ptr<OnboardingSystemAudioWitness> witness;
  {
    std::lock_guard guard(lock_);
    retired_ = true;
    soundReady_ = false;
    // Swapping under the lock means that one caller at most gets this witness to deactivate; a
    // repeated retire() finds the field empty.
    witness.swap(witness_);
  }
  if (witness) witness->deactivate();
  retirementObservers_.retire();
}

SystemAudioOwnedSession::Cancel OnboardingSystemAudioSession::observeRetirement(
    std::function<void()> callback) {
  return retirementObservers_.observe(std::move(callback));
}

void OnboardingSystemAudioSession::playTestSound() {
  // The checks and the launch share one hold of the lock, so retire() cannot fall between them. A
  // cleanup, which retires before it queues its work, therefore stops the player only after a
  // launch in progress has ended.
  std::lock_guard guard(lock_);
  if (retired_ || !soundReady_ || clock_.now() >= deadline_)
    throw AudioCaptureFailure(Kind::interrupted);
  sound_->play();
}

namespace {

// The awaiter of start(): hands the completion to `begin`, and on task
// cancellation runs `cancel` (which retires and finishes the waiter).
CompletionAwaiter<void> awaitStart(std::function<std::function<void()>(Completion<void>)> begin) {
  return CompletionAwaiter<void>(
      [begin = std::move(begin)](Completion<void> completion,
                                 const TaskContext&) -> std::function<void()> {
        return begin(std::move(completion));
      });
}

}  // namespace

Task<void> OnboardingSystemAudioSession::start() {
  auto self = shared_from_this();
  if ((co_await currentCancellation()).isCancelled()) {
    retire();
    throw CancellationError();
  }
  std::weak_ptr<OnboardingSystemAudioSession> weakSelf = self;
  std::function<std::function<void()>(Completion<void>)> begin =
      [self, weakSelf](Completion<void> completion) -> std::function<void()> {
    auto waiter = std::make_shared<StartWaiter>(std::move(completion));
    self->startStaging(waiter);
    // Retires before finishing the waiter, so the caller resumes with a session that is already
    // retired and staging still in the queue stops at its first fence.
    return [weakSelf, waiter] {
      if (auto session = weakSelf.lock()) session->retire();
      waiter->finish(std::make_exception_ptr(AudioCaptureFailure(Kind::interrupted)));
    };
  };
  co_await awaitStart(std::move(begin));
}

void OnboardingSystemAudioSession::startStaging(const std::shared_ptr<StartWaiter>& waiter) {
  // The alarm only ends the caller's wait and does not retire the session. Staging that is queued
  // or under way stops at its next fence, which refuses from the same deadline on, and the job's
  // error path then retires.
  waiter->own(clock_.alarm(deadline_, [waiter] {
    waiter->finish(std::make_exception_ptr(
        OnboardingAudioPermissionFailure("SYSTEM_AUDIO_REQUEST_TIMEOUT",
                                         "アプリ音声の許可確認が時間内に終わりませんでした。"
                                         "音声出力を確認し、もう一度お試しください。")));
  }));
  auto self = shared_from_this();
  queue_.post([self, waiter] {
    try {
      self->stageSteps();
    } catch (...) {
      auto error = std::current_exception();
      // Retired first, so the caller that receives the error finds the session closed to playing
      // and further stages. If the alarm or a cancellation has already finished the waiter, this
      // error is dropped.
      self->retire();
      waiter->finish(error);
      return;
    }
    waiter->finish(nullptr);
  });
}

// The fence stands outside the `try`, so its refusals keep their own codes. Inside, a platform
// failure takes the stage's name and keeps its status: "TAP" with status 5 becomes
// SYSTEM_AUDIO_TAP_FAILED with 5. A systemCaptureFailed gets the same code without a status, other
// capture failures go through system(), and further exception types pass unchanged.
void OnboardingSystemAudioSession::stage(const std::string& name,
                                         const std::function<void()>& body) {
  admissionFence();
  try {
    body();
  } catch (const NativeSystemAudioHALFailure& failure) {
    throw OnboardingAudioPermissionFailure(
        "SYSTEM_AUDIO_" + name + "_FAILED",
        "アプリ音声チェックの準備（" + name +
            "）を完了できませんでした。システムの許可と音声出力を確認し、もう一度お試しください。",
        failure.status());
  } catch (const AudioCaptureFailure& failure) {
    if (failure.kind() == Kind::systemCaptureFailed)
      throw OnboardingAudioPermissionFailure(
          "SYSTEM_AUDIO_" + name + "_FAILED",
          "アプリ音声チェックの準備（" + name +
              "）を確認できませんでした。音声出力を確認し、もう一度お試しください。");
    throw OnboardingAudioPermissionFailure::system(std::current_exception());
  }
}

void OnboardingSystemAudioSession::stageSteps() {
  std::uint32_t process = 0;
  stage("PROCESS", [&] { process = hal_->ownProcess(); });
  if (process == 0)
    refusePermission(
        "SYSTEM_AUDIO_PROCESS_UNAVAILABLE",
        "このアプリの音声プロセスを確認できませんでした。音声出力を確認し、もう一度お試しくださ"
        "い。");

  std::uint32_t tap = 0;
  stage("TAP", [&] { tap = hal_->createTap(process); });
  // Object 0 names nothing: there is nothing to destroy later, and recording
  // it would make every later cleanup fail.
  if (tap == 0)
    refusePermission(
        "SYSTEM_AUDIO_TAP_INVALID",
        "アプリ音声の入力を準備できませんでした。音声出力を確認し、もう一度お試しください。");
  // Recorded before the next stage can throw, because cleanup destroys only what these fields
  // name.
  tap_ = tap;

  std::string uid;
  stage("TAP_ID", [&] { uid = hal_->tapUID(tap); });
  tapUID_ = uid;
  AudioFormat format;
  stage("FORMAT", [&] { format = hal_->tapFormat(tap); });
  stage("FORMAT_VALIDATION", [&] { SystemAudioTapSession::validate(format); });
  tapFormat_ = format;

  std::uint32_t aggregate = 0;
  stage("DEVICE", [&] { aggregate = hal_->createAggregate(uid); });
  if (aggregate == 0)
    refusePermission(
        "SYSTEM_AUDIO_DEVICE_INVALID",
        "アプリ音声用デバイスを準備できませんでした。音声出力を確認し、もう一度お試しください。");
  aggregate_ = aggregate;

  constexpr const char* kDeviceUnavailable =
      "アプリ音声用デバイスの状態・形式を確認できませんでした。音声出力を確認し、もう一度お試しくだ"
      "さい。";
  bool alive = false;
  stage("DEVICE_STATE", [&] { alive = hal_->isAlive(aggregate) == 1; });
  if (!alive) refusePermission("SYSTEM_AUDIO_DEVICE_UNAVAILABLE", kDeviceUnavailable);
  AudioFormat deviceFormat;
  stage("DEVICE_FORMAT", [&] { deviceFormat = hal_->inputFormat(aggregate); });
  // The witness is built with the tap's format but is fed the device's buffers, so the two formats
  // must be equal.
  if (!(deviceFormat == format))
    refusePermission("SYSTEM_AUDIO_DEVICE_UNAVAILABLE", kDeviceUnavailable);

  // The IO callback shares ownership of the witness, so a buffer that arrives after retire() has
  // cleared the session's pointer still finds a live object.
  auto witness = std::make_shared<OnboardingSystemAudioWitness>(format);
  {
    std::lock_guard guard(lock_);
    witness_ = witness;
  }
  stage("IO", [&] {
    hal_->installIO(aggregate, [witness](std::span<const AudioBufferView> buffers,
                                         const AudioTimestamp&) { witness->receive(buffers); });
  });
  // Set only after the installation succeeded, so cleanup does not call destroyIO() for a callback
  // that was never installed.
  io_ = true;
  admissionFence();

  std::weak_ptr<OnboardingSystemAudioSession> weakSelf = weak_from_this();
  stage("LISTENERS", [&] {
    // Set before the call, unlike `io_`, so cleanup also removes listeners after an installation
    // that threw partway.
    listeners_ = true;
    // The callback is weak because the session owns the HAL that is given it; a strong reference
    // could keep both alive. It only posts, since the check reads fields that belong to the
    // control queue.
    hal_->installListeners(tap, aggregate, [weakSelf] {
      auto self = weakSelf.lock();
      if (!self) return;
      self->queue_.post([weakSelf] {
        if (auto session = weakSelf.lock()) session->configurationChanged();
      });
    });
  });
  admissionFence();

  stage("START", [&] {
    // Set first for the same reason: cleanup calls stopIO() even when startIO() threw.
    started_ = true;
    hal_->startIO(aggregate);
  });
  admissionFence();
  std::lock_guard guard(lock_);
  // A retire() can still slip in between the last fence and this lock, leaving the flag set on a
  // retired session. That is why playTestSound() tests `retired_` as well.
  soundReady_ = true;
}

void OnboardingSystemAudioSession::configurationChanged() {
  // A job queued before cleanup can run after it, when the tap and device are no longer on record.
  if (isRetired() || !tap_ || !aggregate_ || !tapFormat_ || !tapUID_) return;
  bool unchanged = false;
  try {
    // The device is compared with the tap's format because staging accepted it only when both were
    // equal.
    unchanged = hal_->isAlive(*aggregate_) == 1 && hal_->tapUID(*tap_) == *tapUID_ &&
                hal_->tapFormat(*tap_) == *tapFormat_ &&
                hal_->inputFormat(*aggregate_) == *tapFormat_;
  } catch (...) {
    // A device that cannot be read counts as changed: the session retires below.
  }
  if (!unchanged) retire();
}

void OnboardingSystemAudioSession::performCleanup(std::uint64_t deadline,
                                                  std::function<std::uint64_t()> now,
                                                  CleanupCompletion completion) {
  // Retiring before posting makes staging that is still queued or running give up at its next
  // fence, so the cleanup job behind it sees the final record of what was built.
  retire();
  auto self = shared_from_this();
  queue_.post([self, deadline, now = std::move(now), completion = std::move(completion)] {
    try {
      self->cleanupSteps(deadline, now);
    } catch (...) {
      completion(std::current_exception());
      return;
    }
    // Called outside the `try`, so an exception from the completion itself cannot make it run a
    // second time with an error.
    completion(nullptr);
  });
}

void OnboardingSystemAudioSession::cleanupSteps(std::uint64_t deadline,
                                                const std::function<std::uint64_t()>& now) {
  // Each record is cleared only after its step succeeded, which is what lets a later cleanup
  // resume. If DESTROY_DEVICE fails, `started_`, `listeners_` and `io_` are already false, so the
  // next call begins with destroyAggregate() and then destroys the tap.
  sound_->stop(deadline, now);
  auto checkClock = [&] {
    // Asked only ahead of a step that has something to undo. A deadline equal to the current time
    // already counts as passed.
    if (now() >= deadline) throw AudioCaptureFailure(Kind::systemCleanupPending);
  };
  if (started_ && aggregate_) {
    checkClock();
    cleanupStep("STOP", [&] { hal_->stopIO(*aggregate_); });
    started_ = false;
  }
  if (listeners_) {
    checkClock();
    cleanupStep("REMOVE_LISTENERS", [&] { hal_->removeListeners(); });
    listeners_ = false;
  }
  if (io_ && aggregate_) {
    checkClock();
    cleanupStep("DESTROY_IO", [&] { hal_->destroyIO(*aggregate_); });
    io_ = false;
  }
  if (aggregate_) {
    checkClock();
    cleanupStep("DESTROY_DEVICE", [&] { hal_->destroyAggregate(*aggregate_); });
    aggregate_.reset();
  }
  if (tap_) {
    checkClock();
    cleanupStep("DESTROY_TAP", [&] { hal_->destroyTap(*tap_); });
    tap_.reset();
  }
  // Staging can publish a witness just after retire() emptied the field, and this drops it. The
  // local is declared before the guard, so the witness is released after the lock.
  std::shared_ptr<OnboardingSystemAudioWitness> witness;
  std::lock_guard guard(lock_);
  witness.swap(witness_);
}

bool OnboardingSystemAudioSession::holdsResourcesForTesting() const {
  // Reads control-queue fields without a lock, so call it only while no staging or cleanup is
  // running.
  return tap_ || aggregate_ || io_ || listeners_ || started_;
}

}  // namespace norvale
