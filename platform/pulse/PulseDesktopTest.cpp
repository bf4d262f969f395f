#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/async/ManualExecutor.h"
#include "core/async/TaskScope.h"
#include "core/audio/AudioCaptureFailure.h"
#include "core/audiodevices/NativeMicrophoneAuto.h"
#include "core/audiodevices/NativeMicrophoneDevices.h"
#include "core/audiodevices/SystemAudioOwnershipGate.h"
#include "core/capture/MicrophoneHALSafetyGate.h"
#include "core/capture/MicrophoneHALSession.h"
#include "core/capture/SystemAudioCaptureHandle.h"
#include "core/capture/SystemAudioTapSession.h"
#include "platform/audio/FakeAudioIngress.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseMicrophoneInputHAL.h"
#include "platform/pulse/PulseMicrophoneReader.h"
#include "platform/pulse/PulseStreamClock.h"
#include "platform/pulse/PulseSystemAudioTapHAL.h"
#include "platform/pulse/PulseTestSinks.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;

bool pollUntil(ManualExecutor& main, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 8s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    main.runUntilIdle();
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

std::optional<AudioCaptureFailure::Kind> run(ManualExecutor& main, Task<void> task) {
  bool finished = false;
  std::exception_ptr error;
  auto wrapper = [](Task<void> inner, bool& finished, std::exception_ptr& error) -> Task<void> {
    try {
      co_await std::move(inner);
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  };
  TaskScope scope(main);
  scope.spawn(wrapper(std::move(task), finished, error));
  EXPECT_TRUE(pollUntil(main, [&] { return finished; }));
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const AudioCaptureFailure& failure) {
    return failure.kind();
  } catch (...) {
    return AudioCaptureFailure::Kind::invalidState;
  }
}

float loudest(const std::vector<FakeAudioIngress::Submission>& submissions) {
  float peak = 0;
  for (const auto& submission : submissions)
    for (float sample : submission.firstChannel) peak = std::max(peak, std::fabs(sample));
  return peak;
}

class PulseDesktopTest : public ::testing::Test {
 protected:
  std::shared_ptr<PulseConnection> connection = PulseConnection::connect("norvale-desktop-test");
  ManualExecutor main;
};

TEST_F(PulseDesktopTest, DeviceListAndDefaultInputComeFromTheServer) {
  NullSink sink("norvale_test_mic_list");
  ASSERT_TRUE(sink.loaded());
  PulseMicrophoneReader reader(connection);
  NativeMicrophoneDevices devices(reader);
  auto catalog = devices.catalog(false);
  auto found = std::find_if(
      catalog.begin(), catalog.end(),
      [&](const NativeMicrophoneDevice& device) { return device.route.uid == sink.monitor(); });
  ASSERT_NE(found, catalog.end());
  EXPECT_NE(found->label.find("norvale_test_mic_list"), std::string::npos) << found->label;
  EXPECT_NE(found->route.deviceID, 0u);
  EXPECT_TRUE(std::any_of(catalog.begin(), catalog.end(), [](const NativeMicrophoneDevice& device) {
    return device.route.uid == "norvale_null.monitor";
  }));

  runShellForTesting("pactl set-default-source " + sink.monitor());
  EXPECT_EQ(devices.resolve(std::nullopt), found->route);
  EXPECT_EQ(devices.resolve(sink.monitor()), found->route);
  runShellForTesting("pactl set-default-source norvale_null.monitor");
}

TEST_F(PulseDesktopTest, SecondSinksMonitorServesAsTheMicrophone) {
  NullSink sink("norvale_test_mic_capture");
  ASSERT_TRUE(sink.loaded());
  TonePlayer tone(sink.name(), 1);
  PulseMicrophoneReader reader(connection);
  NativeMicrophoneDevices devices(reader);
  auto route = devices.resolve(sink.monitor());

  FakeAudioIngress ingress;
  MicrophoneHALSafetyGate gate;
  int changes = 0;
  auto hal = std::make_shared<PulseMicrophoneInputHAL>(connection);
  auto session = MicrophoneHALSession::make(
      hal, route, ingress, gate,
      [&devices](const NativeMicrophoneRoute& expected) {
        if (devices.resolve(expected.uid) != expected)
          throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
      },
      [&] { ++changes; }, {}, main);
  session->prepare();
  session->start();
  ASSERT_TRUE(pollUntil(main, [&] { return ingress.submissions().size() >= 30; }));
  auto submissions = ingress.submissions();
  EXPECT_GT(loudest(submissions), 0.3f) << "the tone arrives";
  EXPECT_EQ(submissions[0].format.sampleRate, 48'000);
  EXPECT_EQ(submissions[0].format.channelCount, 1u);
  for (std::size_t i = 1; i < submissions.size(); ++i)
    EXPECT_GT(submissions[i].monoStartNS, submissions[i - 1].monoStartNS);
  auto now = PulseStreamClock::monotonicNowNS();
  EXPECT_LT(now - submissions.back().monoStartNS, 1'000'000'000u)
      << "host times are on the monotonic clock";
  EXPECT_FALSE(submissions.back().timestampFallback);
  EXPECT_TRUE(ingress.failures().empty());

  // Our own record stream is this application: the automatic choice sees no meeting application.
  auto choice = NativeMicrophoneAuto::resolveAtStart(reader, reader);
  EXPECT_EQ(choice.reason, MicrophoneAutoReason::defaultNoKnownInput);

  session->stop();
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(gate.acquired);
}

TEST_F(PulseDesktopTest, UnloadingTheMicrophonesModuleIsReportedAsTheDeviceVanishing) {
  NullSink sink("norvale_test_mic_vanish");
  ASSERT_TRUE(sink.loaded());
  PulseMicrophoneReader reader(connection);
  NativeMicrophoneDevices devices(reader);
  auto route = devices.resolve(sink.monitor());
  FakeAudioIngress ingress;
  MicrophoneHALSafetyGate gate;
  int changes = 0;
  auto session = MicrophoneHALSession::make(
      std::make_shared<PulseMicrophoneInputHAL>(connection), route, ingress, gate,
      [&devices](const NativeMicrophoneRoute& expected) {
        if (devices.resolve(expected.uid) != expected)
          throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
      },
      [&] { ++changes; }, {}, main);
  session->prepare();
  session->start();
  sink.unload();
  ASSERT_TRUE(pollUntil(main, [&] { return changes > 0; }));
  main.runUntilIdle();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(session->isStopped());
  EXPECT_FALSE(gate.acquired);
  EXPECT_THROW(devices.resolve(route.uid), AudioCaptureFailure);
}

TEST_F(PulseDesktopTest, ToneOnTheDefaultSinkIsCapturedAsOtherApplicationsSound) {
  TonePlayer tone("norvale_null", 2);
  FakeAudioIngress ingress;
  auto gate = SystemAudioOwnershipGate::make(SystemAudioCleanupClock::continuous());
  auto session = SystemAudioTapSession::make(
      std::make_shared<PulseSystemAudioTapHAL>(connection, false), ingress);
  SystemAudioCaptureHandle handle(session, gate);
  ASSERT_EQ(run(main, handle.start()), std::nullopt);
  ASSERT_TRUE(pollUntil(main, [&] { return ingress.submissions().size() >= 30; }));
  auto submissions = ingress.submissions();
  EXPECT_EQ(submissions[0].source, AudioSource::system);
  EXPECT_EQ(submissions[0].format.sampleRate, 48'000);
  EXPECT_EQ(submissions[0].format.channelCount, 2u);
  EXPECT_EQ(submissions[0].systemRevision, ingress.systemRouteRevision());
  EXPECT_GT(loudest(submissions), 0.3f);
  EXPECT_TRUE(ingress.failures().empty());
  EXPECT_EQ(run(main, handle.stop()), std::nullopt);
  EXPECT_FALSE(gate->hasOwnerForTesting());
}

TEST_F(PulseDesktopTest, ChangingTheDefaultSinkEndsTheSystemCapture) {
  NullSink other("norvale_test_other_sink");
  ASSERT_TRUE(other.loaded());
  FakeAudioIngress ingress;
  auto gate = SystemAudioOwnershipGate::make(SystemAudioCleanupClock::continuous());
  auto session = SystemAudioTapSession::make(
      std::make_shared<PulseSystemAudioTapHAL>(connection, false), ingress);
  SystemAudioCaptureHandle handle(session, gate);
  ASSERT_EQ(run(main, handle.start()), std::nullopt);
  runShellForTesting("pactl set-default-sink " + other.name());
  bool reported = pollUntil(main, [&] { return !ingress.failures().empty(); });
  runShellForTesting("pactl set-default-sink norvale_null");
  ASSERT_TRUE(reported);
  EXPECT_EQ(ingress.failures()[0].failure.kind(), AudioCaptureFailure::Kind::systemCaptureFailed);
  EXPECT_TRUE(session->isRetired());
  EXPECT_EQ(run(main, handle.stop()), std::nullopt);
}

}  // namespace
}  // namespace norvale
