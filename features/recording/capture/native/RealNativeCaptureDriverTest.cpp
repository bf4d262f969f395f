/*
 * Drives a microphone run from start through device failure to recovery, with the real driver and
 * capture over fake devices. The fixture wires everything to one manual executor, so the test
 * decides when tasks run and when time passes. A start is spawned as a task, audio is played into
 * the latest fake device to let it finish, and callbacks record stops and availability changes for
 * the checks.
 */
#include <gtest/gtest.h>

#include "base/async/ManualExecutor.h"
#include "base/async/SerialQueue.h"
#include "base/async/TaskScope.h"
#include "features/recording/capture/MicrophoneHALSafetyGate.h"
#include "features/recording/capture/native/NativeAudioCapture.h"
#include "features/recording/capture/native/RealNativeCaptureDriver.h"
#include "features/recording/devices/NativeMicrophoneDevices.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "features/recording/ingress/AudioIngress.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "platform/audio/FakeMicrophoneAuthorization.h"
#include "platform/audio/FakeMicrophoneDevices.h"
#include "platform/audio/FakeMicrophoneInputHAL.h"
#include "platform/session/FakeIdleSleepInhibitor.h"
#include "platform/session/FakeWorkspaceNotifications.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Kind = AudioCaptureFailure::Kind;

// The driver over real microphone sessions on a scripted device: the audio
// goes device → session → ingress port → ingress → RAM buffer.
class RealDriverTest : public ::testing::Test {
 public:
  RealDriverTest() {
    reader.devices = {{17, "mic-uid", "Mic", 1, 1, false}};
    authorization.setStatus(MicrophoneAuthorizationStatus::authorized);
    capture->setOnMicrophoneAvailabilityChange(
        [this](bool available) { availability.push_back(available); });
  }
  // The scope goes first because its task calls into capture. Draining the executor last lets work
  // queued by the teardown run while the other members still exist.
  ~RealDriverTest() override {
    scope.reset();
    capture.reset();
    main.runUntilIdle();
  }

  std::uint64_t uptime() const {
    return static_cast<std::uint64_t>(main.now(ClockKind::uptime).count());
  }

  // Records the outcome in the fixture instead of returning it. A refused start also sets done,
  // leaving epoch empty and startFailure filled, so the waiting test ends at once and can print
  // the reason.
  Task<void> runStart() {
    AudioFlowCapture::StopCallback onStop = [this](AudioCaptureFailure failure) {
      stops.push_back(failure.kind());
    };
    std::set<AudioSource> sources{AudioSource::microphone};
    // The deadline is in nanoseconds on the clock that leaseNowNS reads: 60 s ahead, far beyond
    // the 200, 300 and 10 ms each case advances explicitly.
    const std::uint64_t deadline = uptime() + 60'000'000'000;
    try {
      epoch = co_await capture->start(std::move(sources), route, deadline, std::move(onStop));
    } catch (const AudioCaptureFailure& failure) {
      startFailure = failure.kind();
    }
    done = true;
  }

  // Has to agree with the device listed in the constructor, UID and number alike, since the
  // driver's check refuses a UID that resolves to another route.
  const NativeMicrophoneRoute route{"mic-uid", 17};
  ManualExecutor main;
  FakeMicrophoneDevices reader;
  NativeMicrophoneDevices catalogue{reader};
  MicrophoneHALSafetyGate safety;
  SerialQueue alarms{"test.system-audio-cleanup-alarm"};
  SerialQueue systemAudioControl{"test.system-audio-control"};
  // Null until a session is made, then the most recent fake device, because the factory replaces
  // it each time.
  std::shared_ptr<FakeMicrophoneInputHAL> hal;
  // Only the microphone is requested, so the system tap factory can stay empty. The change
  // observer never reports anything and returns a remover that does nothing.
  RealNativeCaptureDriver driver{
      catalogue,
      main,
      RealNativeCaptureDriver::Devices{
          .makeMicrophoneHAL =
              [this] {
                hal = std::make_shared<FakeMicrophoneInputHAL>();
                return hal;
              },
          .makeSystemTapHAL = {},
          .observeChanges = [](std::function<void()>) { return std::function<void()>([] {}); },
      },
      safety,
      SystemAudioOwnershipGate::make(SystemAudioCleanupClock::continuous(alarms)),
      systemAudioControl};
  FakeWorkspaceNotifications notifications;
  FakeMicrophoneAuthorization authorization;
  FakeIdleSleepInhibitor idle;
  // Lease, readiness and host times all come from the executor's uptime, so they agree with each
  // other and with the timestamps given to the fake device.
  std::unique_ptr<NativeAudioCapture> capture =
      std::make_unique<NativeAudioCapture>(NativeAudioCapture::Environment{
          .main = main,
          .conversionQueue = main,
          .driver = driver,
          .workspaceNotifications = notifications,
          .authorization = authorization,
          .idleSleep = idle,
          .leaseNowNS = [this] { return uptime(); },
          .readinessNowNS = [this] { return uptime(); },
          .readinessSleep = {},
          .hostNowNS = [this] { return uptime(); },
          .diagnosticEnvironment = [](std::string_view) -> std::optional<std::string> {
            return std::nullopt;
          },
      });
  std::unique_ptr<TaskScope> scope = std::make_unique<TaskScope>(main);
  std::optional<crypto::UUID> epoch;
  std::optional<Kind> startFailure;
  bool done = false;
  std::vector<Kind> stops;
  std::vector<bool> availability;
};

// The device fails in two ways after the run started: its configuration
// changes (reported by the session on the main thread) or a render fails
// (reported by the sink from the device thread). Either way the ingress
// isolates the microphone and the driver starts looking for it again.
TEST_F(RealDriverTest, MicrophoneAudioMakesTheRunReadyAndADeviceFailureStartsARecovery) {
  struct Case {
    const char* name;
    std::function<void(RealDriverTest&)> fail;
  };
  const Case cases[] = {
      {"configuration change",
       [](RealDriverTest& t) {
         t.hal->changeFormat(AudioFormat{44'100, 1});
       }},
      {"render failure",
       [](RealDriverTest& t) {
         t.hal->setRenderStatus(-1);
         // The failing status shows only when the device next delivers, so a buffer has to be
         // played after setting it.
         t.hal->play({480, t.uptime(), std::nullopt});
       }},
  };
  for (const auto& c : cases) {
    done = false;
    epoch.reset();
    availability.clear();
    // Without this the wait below could be satisfied by the device left over from the previous
    // case.
    hal.reset();
    scope->spawn(runStart());
    ASSERT_TRUE(main.runUntil([&] { return hal && hal->isObserving(); }, 1s)) << c.name;
    main.advance(200ms);
    ASSERT_FALSE(done) << c.name << ": waits for the microphone's audio";
    hal->playContinuous(20, 480, uptime(), 0);
    ASSERT_TRUE(main.runUntil([&] { return done; }, 1s)) << c.name;
    ASSERT_TRUE(epoch) << (startFailure ? AudioCaptureFailure::rawValue(*startFailure) : "");
    EXPECT_TRUE(capture->ingressForTesting()->inputStages().receivedAt()) << c.name;
    EXPECT_GT(capture->buffer().queuedCount(), 0) << c.name;
    EXPECT_TRUE(safety.acquired) << c.name;

    // Lets the run settle as ready before the failure, so what follows is a recovery and not a
    // failed start.
    main.advance(300ms);
    c.fail(*this);
    main.advance(10ms);
    // Exactly one entry: the loss is reported once, and the microphone is not reported back within
    // the 10 ms. The empty stops and unchanged epoch then show that the run itself survived.
    EXPECT_EQ(availability, std::vector<bool>{false}) << c.name;
    EXPECT_TRUE(stops.empty()) << c.name;
    EXPECT_EQ(capture->epoch(), epoch) << c.name;
    EXPECT_TRUE(capture->isRecoveringMicrophoneForTesting()) << c.name;

    // Ends the run so the next case can start on the same fixture; a deliberate end must not reach
    // the stop callback.
    capture->invalidate();
    main.runUntilIdle();
    EXPECT_TRUE(stops.empty()) << c.name;
  }
}

}  // namespace
}  // namespace norvale
