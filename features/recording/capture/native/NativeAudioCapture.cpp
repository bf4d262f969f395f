/*
 * Runs one capture at a time from the main thread, tying together the RAM buffer, the ingress that
 * converts audio, the microphone and system handles, and the workspace observers. `epoch_`
 * identifies the current run: it is set by `start`, cleared when the run ends, and compared again
 * after waits and in posted callbacks, so late work cannot touch a later run. Audio reaches the
 * ingress through a shared port, while the ingress reports back through a listener that posts to
 * the main thread. `haltAcquisition` stops the devices and lets the ingress finish while the run
 * stays open, and `stop` then ends it. Ending is split in two: a local part that never waits, and
 * the system handle's own stop, which is awaited or left to the task scope.
 */
#include "features/recording/capture/native/NativeAudioCapture.h"

#include <chrono>

#include "base/async/CancellationError.h"
#include "base/async/Executor.h"
#include "base/async/Sleep.h"
#include "base/check/Verify.h"
#include "features/recording/capture/MicrophoneHALSession.h"
#include "features/recording/capture/native/CaptureIngressPort.h"
#include "features/recording/capture/native/CaptureInterruptions.h"
#include "features/recording/capture/native/NativeCaptureDriver.h"
#include "features/recording/capture/native/RepeatingQueueTimer.h"
#include "features/recording/devices/NativeMicrophoneDevices.h"
#include "features/recording/ingress/AudioIngress.h"
#include "features/recording/ingress/CaptureLifetimeClock.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "platform/audio/MicrophoneAuthorization.h"
#include "platform/audio/NativeCaptureHandles.h"
#include "platform/session/IdleSleepInhibitor.h"

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;
// Conversion is paced by the same timer, so this interval also bounds how promptly captured audio
// is converted.
constexpr auto kLeaseCheckInterval = std::chrono::milliseconds(100);

Task<void> readinessPause() {
  co_await sleepFor(ClockKind::uptime, std::chrono::milliseconds(10));
}

}  // namespace

// The readiness clock and pause, the host clock and the diagnostic environment have fallbacks when
// left empty. `leaseNowNS` has none, and it is called on each start, so it must be supplied.
NativeAudioCapture::NativeAudioCapture(Environment environment)
    : buffer_(std::make_shared<CaptureRAMBuffer>(bufferBytes)),
      main_(environment.main),
      conversionQueue_(environment.conversionQueue),
      driver_(environment.driver),
      workspaceNotifications_(environment.workspaceNotifications),
      authorization_(environment.authorization),
      idleSleep_(environment.idleSleep),
      leaseNowNS_(std::move(environment.leaseNowNS)),
      readinessNowNS_(environment.readinessNowNS
                          ? std::move(environment.readinessNowNS)
                          : [] { return CaptureLifetimeClock::shared().nowNS(); }),
      readinessSleep_(environment.readinessSleep ? std::move(environment.readinessSleep)
                                                 : std::function<Task<void>()>(&readinessPause)),
      hostNowNS_(environment.hostNowNS
                     ? std::move(environment.hostNowNS)
                     : std::function<std::uint64_t()>(&MicrophoneHALSession::hostNowNS)),
      diagnosticEnvironment_(environment.diagnosticEnvironment
                                 ? std::move(environment.diagnosticEnvironment)
                                 : audio::processEnvironment()),
      anchor_(std::make_shared<Anchor>(Anchor{this})),
      scope_(environment.main) {
  // Done in the constructor's body because `mainPoster` needs `anchor_` to exist. The observer
  // only posts, so `devicesChanged` runs on the main executor whichever thread reports the change.
  removeDeviceObserver_ = driver_.observeDeviceChanges(
      [post = mainPoster()] { post([](NativeAudioCapture& self) { self.devicesChanged(); }); });
}

NativeAudioCapture::~NativeAudioCapture() {
  if (removeDeviceObserver_) removeDeviceObserver_();
  // Dropped before the teardown, so jobs already posted and observers that hold the anchor weakly
  // find nothing and do not call into a half-destroyed object.
  anchor_.reset();
  if (epoch_) buffer_->stop(*epoch_, Kind::interrupted);
  epoch_.reset();
  // Cleared without being called: destroying the driver is not reported through the stop callback.
  onStop_ = nullptr;
  // Releasing the system handle retires its session without waiting.
  detachDevices();
}

// ---------------------------------------------------------------- small pieces

NativeAudioCapture::MainPoster NativeAudioCapture::mainPoster() const {
  // Captures the executor and a weak anchor, not `this`. The anchor is locked when the job runs,
  // not when it is posted, so a job queued before destruction is dropped afterwards.
  return [main = &main_,
          anchor = std::weak_ptr<Anchor>(anchor_)](std::function<void(NativeAudioCapture&)> job) {
    main->post([anchor, job = std::move(job)] {
      if (auto held = anchor.lock()) job(*held->driver);
    });
  };
}

// The pause ends in one of three ways: the delay passes, `devicesChanged` wakes it early, or its
// task is cancelled. The serial lets whichever comes first remove exactly its own entry.
CompletionAwaiter<void> NativeAudioCapture::pauseUntilDevicesChange(Nanoseconds delay) {
  return CompletionAwaiter<void>([pauses = devicePauses_, serial = ++nextDevicePause_, delay](
                                     Completion<void> done, const TaskContext& context) {
    Executor& executor = *context.executor;
    // Held weakly by the timer and the canceller, so either can run after the map is gone and
    // simply skip the erase.
    const std::weak_ptr<std::map<std::uint64_t, DevicePause>> weak = pauses;
    const Executor::TimerID timer =
        executor.postAfter(ClockKind::continuous, delay, [weak, serial, done] {
          if (const auto held = weak.lock()) held->erase(serial);
          done.resolve();
        });
    pauses->emplace(serial, DevicePause{done, &executor, timer});
    return std::function<void()>([weak, serial, done, &executor, timer] {
      executor.cancel(timer);
      if (const auto held = weak.lock()) held->erase(serial);
      done.reject(std::make_exception_ptr(CancellationError()));
    });
  });
}

void NativeAudioCapture::devicesChanged() {
  std::map<std::uint64_t, DevicePause> woken;
  // The map is emptied before anything is resolved, so a pause that begins as a result of this
  // wake-up goes into the fresh map and waits for the next change.
  woken.swap(*devicePauses_);
  for (auto& [serial, pause] : woken) {
    pause.executor->cancel(pause.timer);
    pause.done.resolve();
  }
}

void NativeAudioCapture::setupFence(const crypto::UUID& epoch,
                                    const CancellationToken& cancellation) {
  // Called around setup steps and after waits. The order decides which failure is seen: a replaced
  // run gives `staleEpoch` even if the task was cancelled too, and the buffer's check against the
  // lease clock comes last.
  if (epoch_ != epoch) throw AudioCaptureFailure(Kind::staleEpoch);
  cancellation.checkCancellation();
  buffer_->check(epoch, leaseNowNS_());
}

AudioCaptureFailure::Kind NativeAudioCapture::setupFailure(std::exception_ptr error) {
  // A capture failure keeps its kind, a cancellation becomes `interrupted`, and anything else, for
  // example a `std::runtime_error` from a driver, becomes `systemCaptureFailed`.
  if (const std::optional<Kind> kind = AudioCaptureFailure::kindOf(error)) return *kind;
  return isCancellation(error) ? Kind::interrupted : Kind::systemCaptureFailed;
}

void NativeAudioCapture::preflight(const std::set<AudioSource>& sources) {
  // Only reads the status and never asks, so an undetermined microphone is refused here just like
  // a denied one; asking has to happen before `start`.
  if (sources.contains(AudioSource::microphone) &&
      authorization_.status() != MicrophoneAuthorizationStatus::authorized)
    throw AudioCaptureFailure(Kind::permissionDenied);
}

std::optional<AudioCaptureFailure::Kind> NativeAudioCapture::drainableInputInterruption() const {
  // A live ingress is asked first. Once the devices are detached there is no ingress, and the
  // value saved by `haltAcquisition` or `stopLocally` answers instead.
  if (processor_)
    if (auto recorded = processor_->recordedDrainableInterruption()) return recorded;
  return interruptionDuringHalt_;
}

std::optional<AudioForwardGapWitness> NativeAudioCapture::drainableForwardGapWitness() const {
  if (processor_)
    if (auto recorded = processor_->recordedForwardGapWitness()) return recorded;
  return forwardGapWitnessDuringHalt_;
}

std::function<void()> NativeAudioCapture::beginInputRecoveryWindow(
    std::function<void(AudioCaptureFailure)> onInterruption) {
  VERIFY(main_.isCurrent());
  // The namespace must be spelled out, because inside this class the plain name finds the member
  // function and hides the free one.
  return norvale::beginInputRecoveryWindow(workspaceNotifications_, std::move(onInterruption));
}

std::function<void()> NativeAudioCapture::observeWake(std::function<void()> handler) {
  VERIFY(main_.isCurrent());
  return norvale::observeWake(workspaceNotifications_, std::move(handler));
}

NativeMicrophoneRoute NativeAudioCapture::resolveMicrophone(const std::optional<std::string>& uid) {
  VERIFY(main_.isCurrent());
  return driver_.devices().resolve(uid);
}

void NativeAudioCapture::setOnMicrophoneAvailabilityChange(std::function<void(bool)> callback) {
  VERIFY(main_.isCurrent());
  onMicrophoneAvailabilityChange_ = std::move(callback);
}
void NativeAudioCapture::setOnSystemUnavailable(std::function<void()> callback) {
  VERIFY(main_.isCurrent());
  onSystemUnavailable_ = std::move(callback);
}
void NativeAudioCapture::setOnSystemRecovered(std::function<void()> callback) {
  VERIFY(main_.isCurrent());
  onSystemRecovered_ = std::move(callback);
}
void NativeAudioCapture::setOnRunEnding(std::function<void(AudioCaptureFailure)> callback) {
  VERIFY(main_.isCurrent());
  onRunEnding_ = std::move(callback);
}

// ---------------------------------------------------------------- start

Task<crypto::UUID> NativeAudioCapture::start(std::set<AudioSource> sources,
                                             std::optional<NativeMicrophoneRoute> microphoneRoute,
                                             std::uint64_t leaseDeadlineNS, StopCallback onStop) {
  VERIFY(main_.isCurrent());
  const bool withMicrophone = sources.contains(AudioSource::microphone);
  const bool withSystem = sources.contains(AudioSource::system);
  // A route must be given exactly when the microphone is requested: system audio alone with a
  // route is refused, and so is a microphone without one.
  if (epoch_ || sources.empty() || microphoneRoute.has_value() != withMicrophone)
    throw AudioCaptureFailure(Kind::invalidState);
  preflight(sources);
  const crypto::UUID epoch = crypto::UUID::random();
  // Comes before `epoch_` is set, so if the buffer refuses the run, the driver is still idle and
  // can be started again.
  buffer_->begin(epoch, leaseDeadlineNS, leaseNowNS_());

  epoch_ = epoch;
  // The results of the previous run's halt stay readable until this point, then are cleared so
  // that they cannot be taken for this run's.
  onStop_ = std::move(onStop);
  interruptionDuringHalt_.reset();
  forwardGapWitnessDuringHalt_.reset();
  acquisitionStopping_ = false;

  const CancellationToken cancellation = co_await currentCancellation();
  std::shared_ptr<AudioIngress> ingress;
  // The system handle this start built, and whether this start must stop it
  // itself on failure (it never reached `system_`, or its start failed).
  SystemHandle built;
  bool stopBuiltOnFailure = false;
  std::exception_ptr error;
  try {
    beginRun(epoch, sources);
    ingress = processor_;
    setupFence(epoch, cancellation);
    if (withSystem) {
      built = std::shared_ptr<NativeSystemCaptureHandle>(driver_.makeSystemCapture(port_));
      // Until the handle is stored in `system_`, `stopLocally` cannot return it, so a failed fence
      // must make this function stop it.
      stopBuiltOnFailure = true;
      setupFence(epoch, cancellation);
      system_ = built;
      stopBuiltOnFailure = false;
      setupFence(epoch, cancellation);
      // Set again for the wait: if the run is ended meanwhile, `system_` has been taken by someone
      // else, and this start still stops the handle whose start it was awaiting.
      stopBuiltOnFailure = true;
      co_await built->start();
      setupFence(epoch, cancellation);
      stopBuiltOnFailure = false;
    }
    if (withMicrophone) {
      setupFence(epoch, cancellation);
      co_await startMicrophoneAndAwaitReadiness(*microphoneRoute, epoch, ingress, cancellation);
    }
    setupFence(epoch, cancellation);
    // Armed only after every requested source has started and the last fence has passed.
    ingress->armForwardGapDrain();
  } catch (...) {
    // The error is carried out of the handler because C++ does not allow `co_await` inside a catch
    // block, and the cleanup below has to wait.
    error = std::current_exception();
  }
  if (!error) co_return epoch;

  const Kind reason = setupFailure(error);
  SystemHandle returned;
  // Skipped if the run was already ended elsewhere. Otherwise this also calls `onStop` with the
  // same reason, so the caller hears of the failure there before `start` throws.
  if (epoch_ == epoch) returned = stopLocally(reason);
  if (returned) {
    try {
      co_await returned->stop();
    } catch (...) {
      // The setup failure thrown below is what the caller needs; a failed stop adds nothing.
    }
  }
  // The comparison avoids a double stop. If system start fails while the run is current,
  // `returned` is `built` and was stopped above; if the run was ended during the wait, `returned`
  // is null and `built` is stopped here.
  if (built && stopBuiltOnFailure && built != returned) {
    try {
      co_await built->stop();
    } catch (...) {
      // The setup failure thrown below is what the caller needs; a failed stop adds nothing.
    }
  }
  throw AudioCaptureFailure(reason);
}

// The run's ingress reports from the conversion queue or device threads:
// each report only posts to the main thread, where the epoch is checked
// again. Safe once the driver is gone (the poster then drops the job).
class NativeAudioCapture::IngressListener final : public AudioIngressListener {
 public:
  IngressListener(MainPoster post, crypto::UUID epoch) : post_(std::move(post)), epoch_(epoch) {}

  void runFailed(Kind reason) override {
    post_(
        [epoch = epoch_, reason](NativeAudioCapture& driver) { driver.runFailed(epoch, reason); });
  }
  void drainableInterruption(Kind reason) override {
    post_([epoch = epoch_, reason](NativeAudioCapture& driver) {
      driver.drainableInterruption(epoch, reason);
    });
  }
  void microphoneDeviceFailed() override {
    post_([epoch = epoch_](NativeAudioCapture& driver) { driver.recoverMicrophone(epoch); });
  }
  void systemCaptureFailed() override {
    post_([epoch = epoch_](NativeAudioCapture& driver) { driver.retireFailedSystem(epoch); });
  }

 private:
  const MainPoster post_;
  const crypto::UUID epoch_;
};

void NativeAudioCapture::beginRun(const crypto::UUID& epoch, const std::set<AudioSource>& sources) {
  // Idle sleep stays inhibited as long as this is held; `detachDevices` lets it go with the other
  // run resources.
  recordingActivity_ = idleSleep_.inhibit(activityReason);

  // `receiptNowNS` is the readiness clock on purpose: the microphone wait compares the ingress's
  // receipt time with its own start time, which needs one common clock.
  AudioIngress::Configuration configuration{
      .epoch = epoch,
      .buffer = *buffer_,
      .queue = conversionQueue_,
      .leaseNowNS = leaseNowNS_,
      .hostNowNS = hostNowNS_,
      .receiptNowNS = readinessNowNS_,
      .diagnosticEnvironment = diagnosticEnvironment_,
      .timingOutput = {},
      .stageOutput = {},
      .listener = std::make_shared<IngressListener>(mainPoster(), epoch),
      .drainsInterruptions = true,
      .recoversMicrophone = true,
      // Alone, a failed system tap ends the run.
      .recoversSystemCapture = sources.size() == 2,
      // The lease check below runs every 100 ms and converts what came since.
      .pacedConversion = true,
  };
  processor_ = AudioIngress::create(std::move(configuration));
  port_ = std::make_shared<CaptureIngressPort>(processor_, buffer_, leaseNowNS_);

  // Calls `interrupted` directly instead of posting, so the run's local stop is done within the
  // notification's delivery rather than at some later turn of the main executor.
  removeInterruptionObservers_ = norvale::beginInputRecoveryWindow(
      workspaceNotifications_,
      [anchor = std::weak_ptr<Anchor>(anchor_), epoch](AudioCaptureFailure reason) {
        if (auto held = anchor.lock()) held->driver->interrupted(epoch, reason);
      });

  // Runs on the conversion queue, not the main thread, and holds the ingress weakly so that the
  // timer does not prolong its life.
  timer_ = std::make_unique<RepeatingQueueTimer>(conversionQueue_, kLeaseCheckInterval,
                                                 [weak = std::weak_ptr<AudioIngress>(processor_)] {
                                                   if (auto ingress = weak.lock())
                                                     ingress->checkLeaseAndAge();
                                                 });
}

Task<void> NativeAudioCapture::startMicrophoneAndAwaitReadiness(
    NativeMicrophoneRoute route, crypto::UUID epoch, std::shared_ptr<AudioIngress> ingress,
    CancellationToken cancellation) {
  startMicrophone(route, epoch, cancellation);
  // Read after the microphone has started, so the first audio may carry an earlier receipt time
  // than this.
  const std::uint64_t started = readinessNowNS_();
  setupFence(epoch, cancellation);
  while (true) {
    setupFence(epoch, cancellation);
    if (auto received = ingress->inputStages().receivedAt()) {
      // The first comparison keeps the unsigned subtraction from wrapping: with a start of 1000
      // and a receipt at 900, the microphone counts as ready. Audio that arrived later than the
      // limit is refused even though it is there, since a long pause may have hidden the delay.
      if (*received > started && *received - started > readinessLimitNS)
        throw AudioCaptureFailure(Kind::micNoData);
      co_return;
    }
    // A clock that went backwards counts as a timeout, which also keeps the subtraction from
    // wrapping.
    const std::uint64_t now = readinessNowNS_();
    if (now < started || now - started >= readinessLimitNS)
      throw AudioCaptureFailure(Kind::micNoData);
    // The run may end or the task be cancelled during this pause, which is why the fence is the
    // first step of each turn.
    co_await readinessSleep_();
  }
}

void NativeAudioCapture::startMicrophone(const NativeMicrophoneRoute& route,
                                         const crypto::UUID& epoch,
                                         const CancellationToken& cancellation) {
  const crypto::UUID handleID = crypto::UUID::random();
  // Set before the handle is prepared, so a change reported from then on matches this microphone,
  // while late reports from an earlier one no longer do.
  microphoneHandleID_ = handleID;
  try {
    const MainPoster post = mainPoster();
    // The session calls this on the main thread; it is posted once more so
    // that the ingress is never told from inside the session's own call.
    auto onChange = [post, epoch, handleID] {
      post([epoch, handleID](NativeAudioCapture& driver) {
        driver.configurationChanged(epoch, handleID);
      });
    };
    microphone_ = driver_.prepareMicrophone(route, port_, std::move(onChange));
    // Preparing the device may outlast the lease, so the fence is checked again before the
    // microphone begins to run.
    setupFence(epoch, cancellation);
    microphone_->start();
    microphoneRoute_ = route;
  } catch (...) {
    // Also covers a handle that was prepared but not started; the ID, handle and route are cleared
    // together before the error goes on.
    retireMicrophone();
    throw;
  }
}

void NativeAudioCapture::configurationChanged(const crypto::UUID& epoch,
                                              const crypto::UUID& handleID) {
  // The report was posted, so by now the run may have ended, the microphone may have been
  // replaced, or the ingress may be gone; in each case it is dropped.
  if (epoch_ != epoch || microphoneHandleID_ != handleID || !processor_) return;
  processor_->failInput(Kind::deviceChanged, AudioSource::microphone,
                        processor_->microphoneRouteRevision(), FailureAdmission::always,
                        std::nullopt);
}

void NativeAudioCapture::retireMicrophone() {
  // The ID goes first, and the handle is moved to a local before its stop, so a change reported
  // during the stop is ignored and a nested call finds nothing left to stop.
  microphoneHandleID_.reset();
  auto handle = std::move(microphone_);
  microphone_.reset();
  microphoneRoute_.reset();
  if (handle) handle->stop();
}

// ---------------------------------------------------------------- callbacks of a run

void NativeAudioCapture::drainableInterruption(const crypto::UUID& epoch, Kind reason) {
  if (epoch_ != epoch) return;
  // The run goes on: the callback stays for the run's end.
  StopCallback callback = onStop_;
  // Called through a copy: if the callback ends the run, `stopLocally` empties `onStop_`, which
  // must not destroy the function being executed.
  if (callback) callback(AudioCaptureFailure(reason));
}

void NativeAudioCapture::runFailed(const crypto::UUID& epoch, Kind reason) {
  // Stopping has to wait for the system handle, which this plain function cannot do, so it becomes
  // a task that checks the epoch once more when it runs.
  scope_.spawn(stopIfCurrent(epoch, reason));
}

Task<void> NativeAudioCapture::stopIfCurrent(crypto::UUID epoch, Kind reason) {
  if (epoch_ != epoch) co_return;
  co_await stop(reason);
}

void NativeAudioCapture::interrupted(const crypto::UUID& epoch, AudioCaptureFailure reason) {
  if (epoch_ != epoch) return;
  // Ending the run drops the frames it buffered: whoever keeps them hears
  // of it first.
  if (std::function<void(AudioCaptureFailure)> ending = onRunEnding_) {
    ending(reason);
    // The callback may itself have ended this run, or even begun another; without this check
    // `stopLocally` would end whichever run is current.
    if (epoch_ != epoch) return;
  }
  // The run has ended when this line returns; only the system handle's stop continues in the
  // scope.
  spawnHandleStop(stopLocally(reason.kind()));
}

void NativeAudioCapture::spawnHandleStop(SystemHandle handle) {
  if (handle) scope_.spawn(stopIgnoringFailure(std::move(handle)));
}

Task<void> NativeAudioCapture::stopIgnoringFailure(SystemHandle handle) {
  try {
    co_await handle->stop();
  } catch (...) {
    // The capture already ended; a failed stop leaves nothing to undo.
  }
}

// ---------------------------------------------------------------- ending a run

void NativeAudioCapture::renewLease(std::uint64_t deadlineNS) {
  VERIFY(main_.isCurrent());
  if (!epoch_) throw AudioCaptureFailure(Kind::invalidState);
  buffer_->renew(*epoch_, deadlineNS, leaseNowNS_());
}

Task<void> NativeAudioCapture::haltAcquisition() {
  VERIFY(main_.isCurrent());
  acquisitionStopping_ = true;
  // Kept in locals because a stop during the waits below clears the members; the copies show
  // whether the run is still the same and keep the ingress alive until it has finished.
  const std::optional<crypto::UUID> epoch = epoch_;
  const std::shared_ptr<AudioIngress> ingress = processor_;
  if (microphoneRecoveryTask_) microphoneRecoveryTask_->cancel();
  microphoneRecoveryTask_.reset();
  if (systemRecoveryTask_) systemRecoveryTask_->cancel();
  systemRecoveryTask_.reset();
  microphoneSwitchID_.reset();
  retireMicrophone();

  if (SystemHandle handle = system_) {
    std::exception_ptr error;
    try {
      co_await handle->halt();
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      // A failed halt ends the whole run, unless that already happened during the wait, and the
      // caller gets the same reason.
      const Kind reason = setupFailure(error);
      if (epoch_ == epoch) co_await stop(reason);
      throw AudioCaptureFailure(reason);
    }
  }
  if (epoch_ != epoch) throw AudioCaptureFailure(Kind::staleEpoch);
  // Already halted, so it is released here; a later `stop` then gets no system handle back and has
  // nothing to wait for.
  system_.reset();
  if (ingress) co_await ingress->beginFinish();
  // Whoever ended the run has already settled the saved fields; writing them now could overwrite
  // the results of a newer run.
  if (epoch_ != epoch) co_return;
  // Must be read after the ingress has finished and before `detachDevices` releases it. `epoch_`
  // stays set, so the run remains open and its lease can still be renewed until `stop`.
  interruptionDuringHalt_ = ingress ? ingress->recordedDrainableInterruption() : std::nullopt;
  forwardGapWitnessDuringHalt_ = ingress ? ingress->recordedForwardGapWitness() : std::nullopt;
  detachDevices();
}

Task<void> NativeAudioCapture::stop(Kind reason) {
  // The local part, including the stop callback, is complete before the first wait. With no run in
  // progress the handle is null and the call does nothing.
  if (SystemHandle handle = stopLocally(reason)) {
    try {
      co_await handle->stop();
    } catch (...) {
      // The capture already stopped locally; a failed device stop leaves nothing to undo.
    }
  }
}

NativeAudioCapture::SystemHandle NativeAudioCapture::stopLocally(Kind reason) {
  if (!epoch_) return nullptr;
  const crypto::UUID epoch = *epoch_;
  // Cleared first, so a nested call from anything below returns at once and the run ends, and is
  // reported, only once.
  epoch_.reset();
  buffer_->stop(epoch, reason);
  if (processor_) {
    // Replaces the saved value only if the ingress recorded one. After a halt there is no ingress,
    // so what the halt saved is kept.
    if (auto recorded = processor_->recordedDrainableInterruption())
      interruptionDuringHalt_ = recorded;
    if (auto witness = processor_->recordedForwardGapWitness())
      forwardGapWitnessDuringHalt_ = witness;
  }
  SystemHandle handle = detachDevices();
  // Moved out and cleared before the call, so a new run started from the callback keeps its own
  // `onStop_`. The devices are already detached by then, and the driver is idle.
  StopCallback callback = std::move(onStop_);
  onStop_ = nullptr;
  if (callback) callback(AudioCaptureFailure(reason));
  return handle;
}

NativeAudioCapture::SystemHandle NativeAudioCapture::detachDevices() {
  acquisitionStopping_ = true;
  // The ingress is invalidated before the devices are retired. Every step here tolerates an empty
  // member, so this can follow a halt or run with no capture at all.
  if (processor_) processor_->invalidate();
  timer_.reset();
  recordingActivity_.reset();
  if (microphoneRecoveryTask_) microphoneRecoveryTask_->cancel();
  microphoneRecoveryTask_.reset();
  if (systemRecoveryTask_) systemRecoveryTask_->cancel();
  systemRecoveryTask_.reset();
  microphoneSwitchID_.reset();
  retireMicrophone();
  // Moved out and cleared before it is called, so a nested detach cannot run the same remover
  // again.
  if (auto remove = std::move(removeInterruptionObservers_)) {
    removeInterruptionObservers_ = nullptr;
    remove();
  }
  // Handed to the caller without being stopped, because stopping it means waiting, which neither
  // this function nor the destructor can do.
  SystemHandle handle = std::move(system_);
  system_.reset();
  processor_.reset();
  port_.reset();
  return handle;
}

void NativeAudioCapture::invalidate() {
  VERIFY(main_.isCurrent());
  if (epoch_) {
    buffer_->stop(*epoch_, Kind::interrupted);
    epoch_.reset();
  }
  SystemHandle handle = detachDevices();
  // Unlike `stopLocally`, this drops the callback without calling it and erases the results saved
  // by a halt, so nothing of the run stays visible.
  onStop_ = nullptr;
  interruptionDuringHalt_.reset();
  forwardGapWitnessDuringHalt_.reset();
  spawnHandleStop(std::move(handle));
}

}  // namespace norvale
