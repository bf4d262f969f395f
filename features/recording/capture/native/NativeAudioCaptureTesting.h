/*
 * Supplies the fakes and waiting helpers with which tests script devices and observe a capture.
 * Tests fill in scripts before a start; the driver hands each to the device it makes, and the
 * devices log their calls back into the driver. The fixture wires a NativeAudioCapture to that
 * driver and to fake system services, spawns its coroutines in a task scope and stores each result
 * before setting a `done` flag. Virtual time moves only when a test runs or advances the executor,
 * so every wait is a runUntil with a limit.
 */
#pragma once

// The capture driver's test bench: a scripted device factory (microphones
// that deliver a ramp through the run's ingress port, system captures whose
// start, stop and halt can fail or take time) and a fixture that runs one
// driver on a manual executor with virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "features/recording/capture/native/NativeAudioCapture.h"
#include "features/recording/capture/native/NativeCaptureDriver.h"
#include "features/recording/devices/NativeMicrophoneDevices.h"
#include "features/recording/ingress/AudioIngress.h"
#include "features/recording/ingress/AudioTesting.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "platform/audio/AudioIngressPort.h"
#include "platform/audio/AudioPCMBufferView.h"
#include "platform/audio/FakeMicrophoneAuthorization.h"
#include "platform/audio/FakeMicrophoneDevices.h"
#include "platform/audio/NativeCaptureHandles.h"
#include "platform/session/FakeIdleSleepInhibitor.h"
#include "platform/session/FakeWorkspaceNotifications.h"

namespace norvale::testing {

using Kind = AudioCaptureFailure::Kind;
using namespace std::chrono_literals;

constexpr std::uint64_t kSecond = 1'000'000'000;

// Declared early because both device classes hold a reference to the driver. Those of their
// members that use it are defined below the driver, where its type is complete.
class ScriptedCaptureDriver;

// What one microphone device does when the driver uses it.
struct MicrophoneScript {
  // Thrown while the driver prepares the device, after the attempt is logged; no device object is
  // made.
  std::optional<Kind> prepareFailure;
  // Thrown from start before the device becomes the running one, so runningMicrophone is left
  // unchanged.
  std::optional<Kind> startFailure;
  // When true, 300 ms of audio arrive before start returns. When false, the capture waits for
  // audio until the test calls deliver itself.
  bool deliversOnStart = true;
};

// What one system capture does.
struct SystemScript {
  std::optional<Kind> startFailure = {};
  std::optional<Kind> stopFailure = {};
  std::optional<Kind> haltFailure = {};
  Nanoseconds startDuration{0};
  // Runs while the start is under way (after startDuration).
  std::function<void(AudioIngressPort&)> duringStart = {};
};

// A microphone that produces audio only when told to. It registers itself with the driver while
// running and takes itself off when stopped or destroyed, so the driver must outlive it.
class ScriptedMicrophone final : public NativeMicrophoneCaptureHandle {
 public:
  ScriptedMicrophone(ScriptedCaptureDriver& owner, NativeMicrophoneRoute route,
                     std::shared_ptr<AudioIngressPort> port, std::function<void()> onChange,
                     MicrophoneScript script);
  ~ScriptedMicrophone() override;

  void start() override;
  void stop() override;

  // Delivers `milliseconds` of a 48 kHz mono ramp in 100 ms callbacks: the
  // audio of the last `milliseconds` on the host clock.
  void deliver(int milliseconds);
  void reportConfigurationChange() { onChange_(); }
  // Returns a copy, which a test can still call after this device has been replaced and destroyed.
  std::function<void()> configurationChangeCallback() const { return onChange_; }
  const NativeMicrophoneRoute& route() const { return route_; }

 private:
  ScriptedCaptureDriver& owner_;
  const NativeMicrophoneRoute route_;
  std::shared_ptr<AudioIngressPort> port_;
  std::function<void()> onChange_;
  const MicrophoneScript script_;
  // Lets a second stop pass without an event, so "mic.stop" appears at most once for each device.
  bool stopped_ = false;
};

// Unlike the microphone, this class has no guard against repeated calls: every stop and halt is
// logged, so a count above one shows that the capture was asked twice.
class ScriptedSystemCapture final : public NativeSystemCaptureHandle {
 public:
  ScriptedSystemCapture(ScriptedCaptureDriver& owner, std::shared_ptr<AudioIngressPort> port,
                        SystemScript script, int number)
      : owner_(owner), port_(std::move(port)), script_(std::move(script)), number_(number) {}

  Task<void> start() override;
  Task<void> stop() override;
  Task<void> halt() override;

  AudioIngressPort& port() { return *port_; }

 private:
  ScriptedCaptureDriver& owner_;
  std::shared_ptr<AudioIngressPort> port_;
  SystemScript script_;
  const int number_;
};

// The device factory. Records what happened as events ("mic.start mic-a",
// "system.start 2", ...) with the continuous time of each.
class ScriptedCaptureDriver final : public NativeCaptureDriver {
 public:
  explicit ScriptedCaptureDriver(ManualExecutor& main) : main_(main), catalogue_(reader) {
    // The uids and leading numbers agree with routeA and routeB in the fixture; change them
    // together.
    reader.devices = {{1, "mic-a", "Mic A", 1, 1, false}, {2, "mic-b", "Mic B", 1, 1, false}};
    reader.defaultInput = 1;
  }

  std::unique_ptr<NativeMicrophoneCaptureHandle> prepareMicrophone(
      const NativeMicrophoneRoute& route, std::shared_ptr<AudioIngressPort> ingress,
      std::function<void()> onConfigurationChange) override {
    // Looking up an unknown uid adds a default script, so tests need entries only for unusual
    // behaviour. The device gets a copy, and later edits to the map do not reach it.
    MicrophoneScript script = microphones[route.uid];
    record("mic.prepare " + route.uid);
    if (script.prepareFailure) throw AudioCaptureFailure(*script.prepareFailure);
    return std::make_unique<ScriptedMicrophone>(*this, route, std::move(ingress),
                                                std::move(onConfigurationChange), script);
  }

  std::unique_ptr<NativeSystemCaptureHandle> makeSystemCapture(
      std::shared_ptr<AudioIngressPort> ingress) override {
    SystemScript script;
    if (!systemScripts.empty()) {
      script = std::move(systemScripts.front());
      systemScripts.pop_front();
    }
    // Numbers start at 1 after each reset and appear in the events, which tells the first capture
    // of a run from a second one.
    ++systemCount;
    lastSystemPort = ingress;
    return std::make_unique<ScriptedSystemCapture>(*this, std::move(ingress), std::move(script),
                                                   systemCount);
  }

  NativeMicrophoneDevices& devices() override { return catalogue_; }
  std::function<void()> observeDeviceChanges(std::function<void()> changed) override {
    // Cancelling clears the slot instead of erasing it, because the other cancel functions hold
    // positions in this vector. With two observers, cancelling the first leaves the second at
    // index 1.
    deviceObservers.push_back(std::move(changed));
    const std::size_t index = deviceObservers.size() - 1;
    return [this, index] { deviceObservers[index] = nullptr; };
  }
  // The sound server says its devices changed (it came back, one appeared).
  void devicesChange() {
    for (const auto& observer : deviceObservers)
      if (observer) observer();
  }

  // Forgets the scripts and what happened (between the cases of a table).
  void reset() {
    // Observers, the device list and audioEndNS are kept. Keeping the last makes audio of a later
    // case still follow audio already delivered.
    microphones.clear();
    systemScripts.clear();
    events.clear();
    times.clear();
    systemCount = 0;
  }

  // The continuous time of the first event equal to `event`.
  std::uint64_t timeOf(const std::string& event) const {
    const int at = indexOf(event);
    // EXPECT reports the missing event but does not leave the function, so the return below must
    // handle -1 itself.
    EXPECT_GE(at, 0) << event;
    return at < 0 ? 0 : times[static_cast<std::size_t>(at)];
  }
  void removeDevice(const std::string& uid) {
    // Changes only the list. Observers hear of it when the test calls devicesChange.
    std::erase_if(reader.devices,
                  [&](const FakeMicrophoneDevices::Device& d) { return d.uid == uid; });
  }

  void record(std::string event) {
    // `events` and `times` grow together, and timeOf relies on equal indexes in both.
    events.push_back(event);
    times.push_back(static_cast<std::uint64_t>(main_.now(ClockKind::continuous).count()));
  }
  // Position of the first event equal to `event`, or -1.
  int indexOf(const std::string& event) const {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i] == event) return static_cast<int>(i);
    return -1;
  }
  int count(const std::string& event) const {
    int n = 0;
    // Compares whole strings, so "mic.stop mic-a" does not count a stop of another device.
    for (const auto& e : events) n += e == event;
    return n;
  }
  std::uint64_t hostNowNS() const {
    return static_cast<std::uint64_t>(main_.now(ClockKind::uptime).count());
  }

  FakeMicrophoneDevices reader;
  std::map<std::string, MicrophoneScript> microphones;
  std::deque<SystemScript> systemScripts;
  std::vector<std::function<void()>> deviceObservers;
  std::vector<std::string> events;
  std::vector<std::uint64_t> times;
  // Not owned. Null until a microphone has started without failing, and null again once it stops.
  // Tests wait for it to be set to learn that a start has reached its readiness wait.
  ScriptedMicrophone* runningMicrophone = nullptr;
  // Weak, so the driver does not keep a run's ingress port alive after the run has let go of it.
  std::weak_ptr<AudioIngressPort> lastSystemPort;
  int systemCount = 0;
  // Host time at which the last delivered audio ended, shared by all microphones.
  std::uint64_t audioEndNS = 0;

 private:
  ManualExecutor& main_;
  // Takes `reader` in the constructor and must therefore stay declared after it, as members are
  // built in order of declaration.
  NativeMicrophoneDevices catalogue_;
};

inline ScriptedMicrophone::ScriptedMicrophone(ScriptedCaptureDriver& owner,
                                              NativeMicrophoneRoute route,
                                              std::shared_ptr<AudioIngressPort> port,
                                              std::function<void()> onChange,
                                              MicrophoneScript script)
    : owner_(owner),
      route_(std::move(route)),
      port_(std::move(port)),
      onChange_(std::move(onChange)),
      script_(script) {}

inline ScriptedMicrophone::~ScriptedMicrophone() {
  // A replacement may already have started when the old device goes away. Clearing the pointer
  // without this check would lose the new one.
  if (owner_.runningMicrophone == this) owner_.runningMicrophone = nullptr;
}

inline void ScriptedMicrophone::start() {
  owner_.record("mic.start " + route_.uid);
  if (script_.startFailure) throw AudioCaptureFailure(*script_.startFailure);
  // Set before the delivery, so the device counts as running while its first audio goes through
  // the port.
  owner_.runningMicrophone = this;
  if (script_.deliversOnStart) deliver(300);
}

inline void ScriptedMicrophone::stop() {
  if (stopped_) return;
  stopped_ = true;
  owner_.record("mic.stop " + route_.uid);
  if (owner_.runningMicrophone == this) owner_.runningMicrophone = nullptr;
}

// Sends whole callbacks of 4,800 frames, which is 100 ms at 48 kHz, so 250 ms is rounded up to
// three callbacks. The uptime clock must already read at least `milliseconds`, because the start
// time is an unsigned subtraction.
inline void ScriptedMicrophone::deliver(int milliseconds) {
  constexpr std::uint32_t kFrames = 4'800;
  std::vector<float> samples(kFrames);
  // Repeats 0 to 0.099 every 100 frames, giving each callback the same non-silent signal.
  for (std::uint32_t i = 0; i < kFrames; ++i) samples[i] = 0.001f * static_cast<float>(i % 100);
  AudioPCMBufferView view;
  view.format = AudioFormat{48'000, 1};
  view.frameLength = kFrames;
  view.frameCapacity = kFrames;
  // The view only points at `samples`, which lives until the last callback has been submitted.
  view.data[0] = samples.data();
  // Devices deliver in bursts here, so a new device's audio starts after the
  // last audio any device delivered, as it would in real time.
  std::uint64_t host =
      std::max(owner_.hostNowNS() - static_cast<std::uint64_t>(milliseconds) * 1'000'000,
               owner_.audioEndNS + 1'000'000);
  // At a host time of 5 s, 300 ms go out stamped 4.7, 4.8 and 4.9 s and audioEndNS becomes 5 s. If
  // a second device delivered at that same moment, its audio would begin at 5.001 s, ahead of the
  // clock; this is why a test advances time before switching microphones.
  for (int done = 0; done < milliseconds; done += 100, host += 100'000'000)
    port_->submitPCM(view, AudioSource::microphone, host, false, std::nullopt, std::nullopt);
  owner_.audioEndNS = host;
}

inline Task<void> ScriptedSystemCapture::start() {
  owner_.record("system.start " + std::to_string(number_));
  // Without a duration the start finishes with no suspension, so no virtual time passes.
  if (script_.startDuration.count() > 0)
    co_await sleepFor(ClockKind::uptime, script_.startDuration);
  // Runs before the scripted failure is thrown, so one script can deliver something to the port
  // and then fail.
  if (script_.duringStart) script_.duringStart(*port_);
  if (script_.startFailure) throw AudioCaptureFailure(*script_.startFailure);
}

inline Task<void> ScriptedSystemCapture::stop() {
  owner_.record("system.stop " + std::to_string(number_));
  if (script_.stopFailure) throw AudioCaptureFailure(*script_.stopFailure);
  // There is no co_await in this function, so this statement is what makes it a coroutine.
  co_return;
}

inline Task<void> ScriptedSystemCapture::halt() {
  owner_.record("system.halt " + std::to_string(number_));
  if (script_.haltFailure) throw AudioCaptureFailure(*script_.haltFailure);
  co_return;
}

// One driver on a manual executor that is both the main thread and the
// conversion queue. Clocks: the lease on the continuous clock, the readiness
// and host clocks on uptime (the readiness clock can be skewed).
class CaptureTest : public ::testing::Test {
 public:
  // `main` is declared before `driver` and `scope`, which both take it here, and has to stay so.
  CaptureTest() : driver(main), scope(std::make_unique<TaskScope>(main)) {
    authorization.setStatus(MicrophoneAuthorizationStatus::authorized);
    capture = std::make_unique<NativeAudioCapture>(NativeAudioCapture::Environment{
        .main = main,
        .conversionQueue = main,
        .driver = driver,
        .workspaceNotifications = notifications,
        .authorization = authorization,
        .idleSleep = idle,
        .leaseNowNS = [this] { return leaseNow(); },
        .readinessNowNS = [this] { return uptime() + readinessSkew; },
        .readinessSleep = {},
        .hostNowNS = [this] { return uptime(); },
        .diagnosticEnvironment = [](std::string_view) -> std::optional<std::string> {
          // Answers nothing for every name, so the environment of the machine running the tests
          // has no influence.
          return std::nullopt;
        },
    });
    capture->setOnMicrophoneAvailabilityChange(
        [this](bool available) { availability.push_back(available); });
    capture->setOnSystemUnavailable([this] { ++systemUnavailable; });
    capture->setOnSystemRecovered([this] { ++systemRecovered; });
  }

  ~CaptureTest() override {
    // Order matters: the tasks in the scope use the capture, so they go first. The last run lets
    // cleanup queued by the capture finish while the driver and the fakes still exist.
    scope.reset();
    capture.reset();
    main.runUntilIdle();
  }

  std::uint64_t uptime() const {
    return static_cast<std::uint64_t>(main.now(ClockKind::uptime).count());
  }
  std::uint64_t leaseNow() const {
    return static_cast<std::uint64_t>(main.now(ClockKind::continuous).count());
  }

  // Starts a run in the background; `startDone` tells when start returned.
  void beginStart(std::set<AudioSource> sources, std::optional<NativeMicrophoneRoute> route,
                  std::uint64_t leaseAheadNS = 60 * kSecond) {
    // Clears only the results of the previous start. `stops` and `availability` keep growing, so a
    // test with several starts clears them itself if it compares them.
    startDone = false;
    startedEpoch.reset();
    startFailure.reset();
    // The lease is turned into an absolute deadline here, before the task has had a chance to run.
    startTask =
        scope->spawn(runStart(std::move(sources), std::move(route), leaseNow() + leaseAheadNS));
  }
  Task<void> runStart(std::set<AudioSource> sources, std::optional<NativeMicrophoneRoute> route,
                      std::uint64_t deadline) {
    AudioFlowCapture::StopCallback onStop = [this](AudioCaptureFailure failure) {
      stops.push_back(failure.kind());
    };
    // One of startedEpoch and startFailure is set by the time startDone becomes true, so tests
    // must wait for the flag before reading either.
    try {
      startedEpoch = co_await capture->start(std::move(sources), std::move(route), deadline,
                                             std::move(onStop));
    } catch (const AudioCaptureFailure& failure) {
      startFailure = failure.kind();
    }
    startDone = true;
  }
  // Starts a run and waits until start returned.
  void startRun(std::set<AudioSource> sources, std::optional<NativeMicrophoneRoute> route,
                std::uint64_t leaseAheadNS = 60 * kSecond) {
    beginStart(std::move(sources), std::move(route), leaseAheadNS);
    // Ten virtual seconds leave room for the five-second readiness limit. A failed ASSERT leaves
    // only this helper, not the test that called it.
    ASSERT_TRUE(main.runUntil([this] { return startDone; }, 10s));
  }
  void startBoth() {
    startRun({AudioSource::microphone, AudioSource::system}, routeA);
    ASSERT_TRUE(startedEpoch) << (startFailure ? AudioCaptureFailure::rawValue(*startFailure) : "");
  }

  struct SwitchOutcome {
    std::optional<LiveMicrophoneChange> value;
    std::optional<Kind> failure;
    bool done = false;
  };
  // Writes through a plain pointer, so the outcome has to stay alive until `done` is set.
  Task<void> runSwitch(NativeMicrophoneRoute route, SwitchOutcome* outcome) {
    try {
      outcome->value = co_await capture->switchMicrophone(std::move(route));
    } catch (const AudioCaptureFailure& failure) {
      outcome->failure = failure.kind();
    }
    outcome->done = true;
  }
  std::shared_ptr<SwitchOutcome> beginSwitch(NativeMicrophoneRoute route) {
    // The returned pointer is the sole owner of the outcome; the caller must hold it while the
    // switch is running.
    auto outcome = std::make_shared<SwitchOutcome>();
    scope->spawn(runSwitch(std::move(route), outcome.get()));
    return outcome;
  }
  SwitchOutcome switchTo(NativeMicrophoneRoute route) {
    auto outcome = beginSwitch(std::move(route));
    EXPECT_TRUE(main.runUntil([&] { return outcome->done; }, 60s));
    return *outcome;
  }
  struct HaltOutcome {
    std::optional<Kind> failure;
    bool done = false;
  };
  Task<void> runHalt(HaltOutcome* outcome) {
    try {
      co_await capture->haltAcquisition();
    } catch (const AudioCaptureFailure& failure) {
      outcome->failure = failure.kind();
    }
    outcome->done = true;
  }
  std::shared_ptr<HaltOutcome> beginHalt() {
    // As with beginSwitch, the caller's pointer keeps alive what the task writes to.
    auto outcome = std::make_shared<HaltOutcome>();
    scope->spawn(runHalt(outcome.get()));
    return outcome;
  }
  HaltOutcome halt() {
    auto outcome = beginHalt();
    EXPECT_TRUE(main.runUntil([&] { return outcome->done; }, 10s));
    return *outcome;
  }
  // Whether the RAM buffer still holds the run as live (its failure otherwise).
  std::optional<Kind> bufferFailure(const crypto::UUID& epoch) {
    // Turns the buffer's exception into a value: nullopt means that the epoch is still accepted,
    // anything else is the reason for its refusal.
    try {
      capture->buffer().check(epoch, leaseNow());
    } catch (const AudioCaptureFailure& failure) {
      return failure.kind();
    }
    return std::nullopt;
  }
  // Usable only while the run still holds the latest system capture's port. The temporary pointer
  // is gone on return, so the reference must not be kept past the run.
  AudioIngressPort& systemPort() { return *driver.lastSystemPort.lock(); }

  const NativeMicrophoneRoute routeA{"mic-a", 1};
  const NativeMicrophoneRoute routeB{"mic-b", 2};

  ManualExecutor main;
  FakeWorkspaceNotifications notifications;
  FakeMicrophoneAuthorization authorization;
  FakeIdleSleepInhibitor idle;
  ScriptedCaptureDriver driver;
  // Added to uptime in unsigned arithmetic, so a negative skew is written as its wrapped value.
  std::uint64_t readinessSkew = 0;
  std::unique_ptr<NativeAudioCapture> capture;
  std::unique_ptr<TaskScope> scope;

  TaskHandle startTask;
  bool startDone = false;
  std::optional<crypto::UUID> startedEpoch;
  std::optional<Kind> startFailure;
  // Every reason passed to the stop callback, in order, across all runs of the test.
  std::vector<Kind> stops;
  std::vector<bool> availability;
  int systemUnavailable = 0;
  int systemRecovered = 0;
};

}  // namespace norvale::testing
