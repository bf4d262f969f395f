#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/async/Clock.h"
#include "base/async/Completion.h"
#include "base/async/TaskScope.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/ingress/AudioDiagnosticOutput.h"

namespace norvale {

class AudioIngress;
class CancellationToken;
class CaptureIngressPort;
class CaptureRAMBuffer;
class Executor;
class IdleSleepInhibition;
class IdleSleepInhibitor;
class MicrophoneAuthorization;
class NativeCaptureDriver;
class NativeMicrophoneCaptureHandle;
class NativeSystemCaptureHandle;
class RepeatingQueueTimer;
class WorkspaceNotifications;

// The capture driver of one recording panel. For one capture run (named by
// its epoch) it begins the run in its RAM buffer, makes the run's ingress,
// holds off idle sleep, watches sleep and session switches, runs the lease
// and age check on the conversion queue, starts the system-audio capture and
// then the microphone and waits until the microphone delivers; afterwards it
// renews the lease, halts acquisition for draining, stops the run or drops it.
// It recovers a failed system-audio tap and a failed microphone, and moves the
// microphone to another device, without ending the run.
//
// Owns the RAM buffer, the run's ingress, device handles, timer, idle-sleep
// hold, observers and every task it starts (destroying the driver cancels
// them). Main thread only: every operation, callback and notification runs
// there; device threads reach it only through the ingress's callbacks, each of
// which posts a job to `main` that re-checks the epoch. After every suspension
// the run is re-checked (the epoch fence), so a run that ended meanwhile is
// never acted on. Operations the caller awaits touch the driver after
// resuming: the caller must not destroy it while one of them is suspended,
// nor from inside one of its callbacks (post the destruction instead).
// The stop callback is called at most once per end of a run (and once per
// drainable interruption), never while a lock is held.
class NativeAudioCapture final : public AudioFlowCapture {
 public:
  static constexpr std::int64_t bufferBytes = 12'582'912;
  static constexpr std::uint64_t readinessLimitNS = 5'000'000'000;
  static constexpr const char* activityReason = "Zunka audio capture";

  struct Environment {
    Executor& main;
    // The ingress's conversion queue; also runs the lease and age check.
    Executor& conversionQueue;
    NativeCaptureDriver& driver;
    WorkspaceNotifications& workspaceNotifications;
    MicrophoneAuthorization& authorization;
    IdleSleepInhibitor& idleSleep;
    // The capture lease's clock (the recording coordinator's).
    std::function<std::uint64_t()> leaseNowNS;
    // Default CaptureLifetimeClock::shared(). Also the ingress's receipt clock.
    std::function<std::uint64_t()> readinessNowNS = {};
    // Default a 10 ms sleep on the uptime clock (throws when cancelled).
    std::function<Task<void>()> readinessSleep = {};
    // Default the monotonic host clock of the device sessions.
    std::function<std::uint64_t()> hostNowNS = {};
    // Default the process environment.
    audio::EnvironmentLookup diagnosticEnvironment = {};
  };

  // Everything in `environment` but the functions must outlive the driver.
  explicit NativeAudioCapture(Environment environment);
  ~NativeAudioCapture() override;
  NativeAudioCapture(const NativeAudioCapture&) = delete;
  NativeAudioCapture& operator=(const NativeAudioCapture&) = delete;

  // AudioFlowCapture
  std::optional<crypto::UUID> epoch() const override { return epoch_; }
  CaptureRAMBuffer& buffer() const override { return *buffer_; }
  std::optional<AudioCaptureFailure::Kind> drainableInputInterruption() const override;
  std::optional<AudioForwardGapWitness> drainableForwardGapWitness() const override;
  Task<crypto::UUID> start(std::set<AudioSource> sources,
                           std::optional<NativeMicrophoneRoute> microphoneRoute,
                           std::uint64_t leaseDeadlineNS, StopCallback onStop) override;
  Task<LiveMicrophoneChange> switchMicrophone(NativeMicrophoneRoute route) override;
  void renewLease(std::uint64_t deadlineNS) override;
  Task<void> haltAcquisition() override;
  std::function<void()> beginInputRecoveryWindow(
      std::function<void(AudioCaptureFailure)> onInterruption) override;
  void invalidate() override;
  std::function<void()> observeWake(std::function<void()> handler) override;
  NativeMicrophoneRoute resolveMicrophone(const std::optional<std::string>& uid) override;
  void setOnMicrophoneAvailabilityChange(std::function<void(bool available)> callback) override;
  void setOnSystemUnavailable(std::function<void()> callback) override;
  void setOnSystemRecovered(std::function<void()> callback) override;
  void setOnRunEnding(std::function<void(AudioCaptureFailure)> callback) override;

  // Whether idle sleep is held off right now: during a run, unless the
  // desktop refused the hold (the run goes on without it).
  bool holdsIdleSleep() const { return recordingActivity_ != nullptr; }
  NativeCaptureDriver& driver() const { return driver_; }
  const std::optional<NativeMicrophoneRoute>& microphoneRoute() const { return microphoneRoute_; }
  bool hasSystemCaptureForTesting() const { return static_cast<bool>(system_); }
  bool isRecoveringSystemForTesting() const { return systemRecoveryTask_.has_value(); }
  bool isRecoveringMicrophoneForTesting() const { return microphoneRecoveryTask_.has_value(); }
  const std::shared_ptr<AudioIngress>& ingressForTesting() const { return processor_; }

 private:
  using SystemHandle = std::shared_ptr<NativeSystemCaptureHandle>;
  struct Anchor {
    NativeAudioCapture* driver;
  };
  // What the run's ingress reports to; posts each report to `main`.
  class IngressListener;

  // Set-up and tear-down.
  void setupFence(const crypto::UUID& epoch, const CancellationToken& cancellation);
  static AudioCaptureFailure::Kind setupFailure(std::exception_ptr error);
  void preflight(const std::set<AudioSource>& sources);
  void beginRun(const crypto::UUID& epoch, const std::set<AudioSource>& sources);
  Task<void> startMicrophoneAndAwaitReadiness(NativeMicrophoneRoute route, crypto::UUID epoch,
                                              std::shared_ptr<AudioIngress> ingress,
                                              CancellationToken cancellation);
  void startMicrophone(const NativeMicrophoneRoute& route, const crypto::UUID& epoch,
                       const CancellationToken& cancellation);
  void configurationChanged(const crypto::UUID& epoch, const crypto::UUID& handleID);
  void retireMicrophone();
  Task<void> stop(AudioCaptureFailure::Kind reason);
  SystemHandle stopLocally(AudioCaptureFailure::Kind reason);
  SystemHandle detachDevices();
  void spawnHandleStop(SystemHandle handle);
  Task<void> stopIgnoringFailure(SystemHandle handle);
  Task<void> stopIfCurrent(crypto::UUID epoch, AudioCaptureFailure::Kind reason);
  void drainableInterruption(const crypto::UUID& epoch, AudioCaptureFailure::Kind reason);
  void runFailed(const crypto::UUID& epoch, AudioCaptureFailure::Kind reason);
  void interrupted(const crypto::UUID& epoch, AudioCaptureFailure reason);
  // Posts a job to the main thread that runs only while this driver exists;
  // callable from any thread, also after the driver is gone.
  using MainPoster = std::function<void(std::function<void(NativeAudioCapture&)>)>;
  MainPoster mainPoster() const;

  // The recoveries' pause between attempts: `delay` on the continuous
  // clock, cut short when the sound server says its devices may have
  // changed (it came back, a device appeared), so a source resumes as soon
  // as it can rather than after a back-off chosen blindly. Ends with
  // CancellationError when the task is cancelled.
  CompletionAwaiter<void> pauseUntilDevicesChange(Nanoseconds delay);
  void devicesChanged();

  // System audio recovery.
  void retireFailedSystem(const crypto::UUID& epoch);
  Task<void> recoverSystem(crypto::UUID epoch, SystemHandle failed,
                           std::shared_ptr<AudioIngress> ingress,
                           std::shared_ptr<CaptureIngressPort> port);

  // Microphone recovery and switching.
  void recoverMicrophone(const crypto::UUID& epoch);
  Task<void> runMicrophoneRecovery(crypto::UUID epoch, NativeMicrophoneRoute remembered);
  void switchFence(const crypto::UUID& epoch, const crypto::UUID& switchID,
                   const CancellationToken& cancellation);
  Task<void> acquireMicrophone(NativeMicrophoneRoute route, crypto::UUID epoch,
                               crypto::UUID switchID, std::shared_ptr<AudioIngress> ingress,
                               CancellationToken cancellation);

  // fixed
  const std::shared_ptr<CaptureRAMBuffer> buffer_;
  Executor& main_;
  Executor& conversionQueue_;
  NativeCaptureDriver& driver_;
  WorkspaceNotifications& workspaceNotifications_;
  MicrophoneAuthorization& authorization_;
  IdleSleepInhibitor& idleSleep_;
  const std::function<std::uint64_t()> leaseNowNS_;
  const std::function<std::uint64_t()> readinessNowNS_;
  const std::function<Task<void>()> readinessSleep_;
  const std::function<std::uint64_t()> hostNowNS_;
  const audio::EnvironmentLookup diagnosticEnvironment_;

  // run state
  std::optional<crypto::UUID> epoch_;
  std::unique_ptr<NativeMicrophoneCaptureHandle> microphone_;
  std::optional<NativeMicrophoneRoute> microphoneRoute_;
  std::optional<crypto::UUID> microphoneHandleID_;
  std::optional<crypto::UUID> microphoneSwitchID_;
  std::optional<TaskHandle> microphoneRecoveryTask_;
  std::function<void(bool)> onMicrophoneAvailabilityChange_;
  std::function<void()> onSystemUnavailable_;
  std::function<void()> onSystemRecovered_;
  std::function<void(AudioCaptureFailure)> onRunEnding_;
  std::optional<TaskHandle> systemRecoveryTask_;
  bool acquisitionStopping_ = false;
  SystemHandle system_;
  std::shared_ptr<AudioIngress> processor_;
  std::shared_ptr<CaptureIngressPort> port_;
  std::unique_ptr<RepeatingQueueTimer> timer_;
  std::unique_ptr<IdleSleepInhibition> recordingActivity_;
  std::function<void()> removeInterruptionObservers_;
  StopCallback onStop_;
  std::optional<AudioCaptureFailure::Kind> interruptionDuringHalt_;
  std::optional<AudioForwardGapWitness> forwardGapWitnessDuringHalt_;

  // Lets jobs posted from other threads find out whether the driver is gone.
  std::shared_ptr<Anchor> anchor_;
  // The recoveries' pauses under way, by serial: each one's completion and
  // its timer.
  struct DevicePause {
    Completion<void> done;
    Executor* executor;
    std::uint64_t timer;
  };
  std::shared_ptr<std::map<std::uint64_t, DevicePause>> devicePauses_ =
      std::make_shared<std::map<std::uint64_t, DevicePause>>();
  std::uint64_t nextDevicePause_ = 0;
  std::function<void()> removeDeviceObserver_;
  // Last, so that its tasks end before the state they use goes away.
  TaskScope scope_;
};

}  // namespace norvale
