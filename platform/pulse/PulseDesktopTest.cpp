#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/SerialQueue.h"
#include "base/async/TaskScope.h"
#include "features/recording/capture/MicrophoneHALSafetyGate.h"
#include "features/recording/capture/MicrophoneHALSession.h"
#include "features/recording/capture/SystemAudioCaptureHandle.h"
#include "features/recording/capture/SystemAudioTapSession.h"
#include "features/recording/devices/NativeMicrophoneAuto.h"
#include "features/recording/devices/NativeMicrophoneDevices.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "platform/audio/AudioCaptureFailure.h"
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
  SerialQueue alarms{"norvale.test.system-audio-cleanup-alarm"};
  SerialQueue systemAudioControl{"norvale.test.system-audio-control"};
};

// Monitors carry other applications' sound: offered as a microphone, one
// would record that sound a second time. Only real sources are inputs.
TEST_F(PulseDesktopTest, DeviceListHasTheServersInputsButNoMonitor) {
  VirtualMicrophone microphone("norvale_test_mic_list");
  ASSERT_TRUE(microphone.loaded());
  NullSink speaker("norvale_test_mic_list_sink");
  ASSERT_TRUE(speaker.loaded());
  PulseMicrophoneReader reader(connection);
  NativeMicrophoneDevices devices(reader);
  auto catalog = devices.catalog(false);
  auto found = std::find_if(
      catalog.begin(), catalog.end(),
      [&](const NativeMicrophoneDevice& device) { return device.route.uid == microphone.name(); });
  ASSERT_NE(found, catalog.end());
  EXPECT_NE(found->label.find("norvale_test_mic_list"), std::string::npos) << found->label;
  EXPECT_NE(found->route.deviceID, 0u);
  for (const auto& device : catalog)
    EXPECT_EQ(device.route.uid.find(".monitor"), std::string::npos) << device.route.uid;
  for (const std::string& monitor :
       std::vector<std::string>{"norvale_null.monitor", speaker.monitor()}) {
    SCOPED_TRACE(monitor);
    EXPECT_THROW(devices.resolve(monitor), AudioCaptureFailure);
  }

  runShellForTesting("pactl set-default-source " + microphone.name());
  EXPECT_EQ(devices.resolve(std::nullopt), found->route);
  EXPECT_EQ(devices.resolve(microphone.name()), found->route);
  // A monitor as the server's default input is no microphone at all.
  runShellForTesting("pactl set-default-source norvale_null.monitor");
  EXPECT_THROW(devices.resolve(std::nullopt), AudioCaptureFailure);
}

TEST_F(PulseDesktopTest, AVirtualSourceServesAsTheMicrophone) {
  VirtualMicrophone microphone("norvale_test_mic_capture");
  ASSERT_TRUE(microphone.loaded());
  PulseMicrophoneReader reader(connection);
  NativeMicrophoneDevices devices(reader);
  auto route = devices.resolve(microphone.name());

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
  // Arrival-based host times may run a few milliseconds ahead of the clock
  // under load, so compare both ways.
  const auto lastStart = static_cast<std::int64_t>(submissions.back().monoStartNS);
  EXPECT_LT(std::llabs(static_cast<std::int64_t>(now) - lastStart), 1'000'000'000LL)
      << "host times are on the monotonic clock";
  EXPECT_FALSE(submissions.back().timestampFallback);
  EXPECT_TRUE(ingress.failures().empty());
  EXPECT_EQ(hal->lostFramesForTesting(), 0u) << "the server's read position agrees with ours";

  // Our own record stream is this application: the automatic choice sees no
  // meeting application and takes the default input.
  runShellForTesting("pactl set-default-source " + microphone.name());
  auto choice = NativeMicrophoneAuto::resolveAtStart(reader, reader);
  runShellForTesting("pactl set-default-source norvale_null.monitor");
  EXPECT_EQ(choice.reason, MicrophoneAutoReason::defaultNoKnownInput);
  EXPECT_EQ(choice.route, route);

  session->stop();
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(gate.acquired);
}

// What one channel of a capture says about a sine: its peak, its frequency
// by upward zero crossings, and the largest departure from the sine's
// recurrence x[n+1] = 2cos(w)x[n] - x[n-1]. A sample lost, repeated or
// zeroed anywhere shows there as an error of the order of the amplitude
// times w (some 0.03 for 440 Hz at 0.5); a true sine leaves rounding only.
struct ToneReading {
  std::size_t samples = 0;
  float peak = 0;
  double frequencyHz = 0;
  double worstRecurrenceError = 0;
};

ToneReading readTone(const std::vector<float>& captured, double rate, double expectedHz) {
  ToneReading reading;
  // The source may open with silence before the generator's sound reaches it.
  auto first = std::find_if(captured.begin(), captured.end(),
                            [](float sample) { return std::fabs(sample) > 0.05f; });
  std::vector<double> x(first, captured.end());
  reading.samples = x.size();
  if (x.size() < 3) return reading;
  const double twoCos = 2 * std::cos(2 * M_PI * expectedHz / rate);
  std::size_t crossings = 0;
  std::optional<std::size_t> firstCrossing;
  std::size_t lastCrossing = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    reading.peak = std::max(reading.peak, static_cast<float>(std::fabs(x[n])));
    if (n > 0 && x[n - 1] < 0 && x[n] >= 0) {
      if (!firstCrossing) firstCrossing = n;
      lastCrossing = n;
      ++crossings;
    }
    if (n >= 1 && n + 1 < x.size())
      reading.worstRecurrenceError =
          std::max(reading.worstRecurrenceError, std::fabs(x[n + 1] - twoCos * x[n] + x[n - 1]));
  }
  if (crossings > 1)
    reading.frequencyHz = static_cast<double>(crossings - 1) * rate /
                          static_cast<double>(lastCrossing - *firstCrossing);
  return reading;
}

// A microphone is recorded as it sounds, whatever its channels: the usual
// stereo source (front-left, front-right) and a mono one keep their standard
// layout, a multichannel one is taken channel by channel in order. Each
// channel carries the tone, every sample once.
TEST_F(PulseDesktopTest, EveryChannelOfAMicrophoneCarriesItsTone) {
  struct Case {
    const char* name;
    const char* channelMap;
    std::uint32_t channels;
  };
  for (const Case& row :
       {Case{"norvale_test_tone_mono", "mono", 1},
        Case{"norvale_test_tone_stereo", "front-left,front-right", 2},
        Case{"norvale_test_tone_quad", "front-left,front-right,rear-left,rear-right", 4}}) {
    SCOPED_TRACE(row.name);
    VirtualMicrophone microphone(row.name, 440, row.channelMap);
    ASSERT_TRUE(microphone.loaded());
    PulseMicrophoneReader reader(connection);
    NativeMicrophoneDevices devices(reader);
    auto route = devices.resolve(microphone.name());
    FakeAudioIngress ingress;
    MicrophoneHALSafetyGate gate;
    auto session = MicrophoneHALSession::make(
        std::make_shared<PulseMicrophoneInputHAL>(connection), route, ingress, gate,
        [](const NativeMicrophoneRoute&) {}, [] {}, {}, main);
    session->prepare();
    session->start();
    auto frames = [&] {
      std::uint64_t total = 0;
      for (const auto& submission : ingress.submissions()) total += submission.frames;
      return total;
    };
    ASSERT_TRUE(pollUntil(main, [&] { return frames() >= 48'000; }));
    session->stop();
    auto submissions = ingress.submissions();
    ASSERT_FALSE(submissions.empty());
    EXPECT_EQ(submissions[0].format.channelCount, row.channels);
    EXPECT_TRUE(ingress.failures().empty());
    for (std::uint32_t c = 0; c < row.channels; ++c) {
      SCOPED_TRACE("channel " + std::to_string(c));
      std::vector<float> channel;
      for (const auto& submission : submissions) {
        ASSERT_EQ(submission.channels.size(), row.channels);
        channel.insert(channel.end(), submission.channels[c].begin(), submission.channels[c].end());
      }
      auto tone = readTone(channel, submissions[0].format.sampleRate, 440);
      EXPECT_GT(tone.samples, 24'000u) << "the tone, not silence";
      EXPECT_GT(tone.peak, 0.3f);
      EXPECT_LT(tone.peak, 0.7f);
      EXPECT_NEAR(tone.frequencyHz, 440, 2);
      EXPECT_LT(tone.worstRecurrenceError, 0.003) << "every sample once, in order";
    }
  }
}

TEST_F(PulseDesktopTest, UnloadingTheMicrophonesModuleIsReportedAsTheDeviceVanishing) {
  VirtualMicrophone microphone("norvale_test_mic_vanish");
  ASSERT_TRUE(microphone.loaded());
  PulseMicrophoneReader reader(connection);
  NativeMicrophoneDevices devices(reader);
  auto route = devices.resolve(microphone.name());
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
  microphone.unload();
  ASSERT_TRUE(pollUntil(main, [&] { return changes > 0; }));
  main.runUntilIdle();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(session->isStopped());
  EXPECT_FALSE(gate.acquired);
  EXPECT_THROW(devices.resolve(route.uid), AudioCaptureFailure);
}

// Dragging the microphone's volume changes nothing the capture depends on:
// it must not cost a catalogue resolve and server round trips on the main
// thread. The device going away still reaches the session.
TEST_F(PulseDesktopTest, AVolumeChangeOfTheMicrophoneIsNotCheckedOnTheMainThread) {
  VirtualMicrophone microphone("norvale_test_mic_volume");
  ASSERT_TRUE(microphone.loaded());
  PulseMicrophoneReader reader(connection);
  NativeMicrophoneDevices devices(reader);
  auto route = devices.resolve(microphone.name());
  FakeAudioIngress ingress;
  MicrophoneHALSafetyGate gate;
  int checks = 0;
  int changes = 0;
  auto session = MicrophoneHALSession::make(
      std::make_shared<PulseMicrophoneInputHAL>(connection), route, ingress, gate,
      [&](const NativeMicrophoneRoute& expected) {
        ++checks;
        if (devices.resolve(expected.uid) != expected)
          throw AudioCaptureFailure(AudioCaptureFailure::Kind::deviceUnavailable);
      },
      [&] { ++changes; }, {}, main);
  session->prepare();
  session->start();
  main.runUntilIdle();
  const int checksAtStart = checks;

  // Registered after the session's own observer: sees each event after it.
  std::atomic<int> volumeEvents{0};
  const std::uint32_t index = route.deviceID - 1;
  auto witness =
      connection->addObserver([&volumeEvents, index](std::uint32_t event, std::uint32_t object) {
        if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE &&
            (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE &&
            object == index)
          ++volumeEvents;
      });
  for (int percent : {80, 60, 90, 100})
    runShellForTesting("pactl set-source-volume " + microphone.name() + " " +
                       std::to_string(percent) + "%");
  ASSERT_TRUE(pollUntil(main, [&] { return volumeEvents >= 4; }));
  // A round trip on the same connection: whatever the events asked of the
  // server has been answered before it returns.
  reader.deviceIDs();
  main.runUntilIdle();
  EXPECT_EQ(checks, checksAtStart);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(session->isStopped());

  microphone.unload();
  EXPECT_TRUE(pollUntil(main, [&] { return changes > 0; }));
  EXPECT_TRUE(session->isStopped());
  connection->removeObserver(witness);
}

// A server that stops answering (hung, or stopped by a debugger) must not
// hold the start of a recording: the automatic microphone choice and the
// resolution of a chosen one are round trips made on the main thread, each
// bounded, and end as an unavailable device. Once the server answers again,
// so does everything on the same connection.
TEST_F(PulseDesktopTest, AServerThatStopsAnsweringCannotHoldTheMicrophoneChoice) {
  VirtualMicrophone microphone("norvale_test_mic_frozen");
  ASSERT_TRUE(microphone.loaded());
  PulseMicrophoneReader reader(connection);
  NativeMicrophoneDevices devices(reader);
  const auto route = devices.resolve(microphone.name());

  struct Query {
    const char* name;
    std::function<void()> call;
  };
  const std::vector<Query> queries = {
      {"automatic choice", [&] { NativeMicrophoneAuto::resolveAtStart(reader, reader); }},
      {"chosen microphone", [&] { devices.resolve(microphone.name()); }},
      {"a microphone stream", [&] {
         auto hal = std::make_shared<PulseMicrophoneInputHAL>(connection);
         hal->create();
         hal->configureInputOnly(route.deviceID);
       }}};
  for (const Query& query : queries) {
    SCOPED_TRACE(query.name);
    FrozenSoundServer frozen;
    ASSERT_TRUE(frozen.frozen());
    const auto began = std::chrono::steady_clock::now();
    auto answer = std::async(std::launch::async, [&]() -> std::optional<AudioCaptureFailure::Kind> {
      try {
        query.call();
      } catch (const AudioCaptureFailure& failure) {
        return failure.kind();
      }
      return std::nullopt;
    });
    const bool ended = answer.wait_for(15s) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - began;
    frozen.thaw();
    ASSERT_TRUE(ended) << "still waiting for the frozen server after 15 s";
    EXPECT_EQ(answer.get(), AudioCaptureFailure::Kind::deviceUnavailable);
    EXPECT_LT(took, PulseConnection::roundTripLimit + 2s);
    RecordProperty(
        query.name,
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
            " ms");
    EXPECT_EQ(devices.resolve(microphone.name()).uid, microphone.name())
        << "the connection answers again once the server does";
  }
}

TEST_F(PulseDesktopTest, ToneOnTheDefaultSinkIsCapturedAsOtherApplicationsSound) {
  TonePlayer tone("norvale_null", 2);
  FakeAudioIngress ingress;
  auto gate = SystemAudioOwnershipGate::make(SystemAudioCleanupClock::continuous(alarms));
  auto hal = std::make_shared<PulseSystemAudioTapHAL>(connection, false);
  auto session = SystemAudioTapSession::make(hal, ingress, systemAudioControl);
  SystemAudioCaptureHandle handle(session, gate);
  ASSERT_EQ(run(main, handle.start()), std::nullopt);
  ASSERT_TRUE(pollUntil(main, [&] { return ingress.submissions().size() >= 30; }));
  EXPECT_EQ(hal->lostFramesForTesting(), 0u);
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

// A monitor's sink renders ahead of time: right after the stream starts, a
// whole fragment can be waiting whose "captured now minus its length" lies
// before the start, even before the recording's origin, which the recording
// then refuses as invalid PCM. The first sample is stamped no earlier than
// the capture began, and the tone still arrives as that tone, every sample
// once. Several starts: whether a fragment waits depends on where in the
// sink's render cycle the start falls.
TEST_F(PulseDesktopTest, ASystemCaptureNeverStampsItsFirstSampleBeforeItStarted) {
  ServerTone tone("norvale_null", 440);
  ASSERT_TRUE(tone.loaded());
  for (int start = 0; start < 12; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    FakeAudioIngress ingress;
    auto gate = SystemAudioOwnershipGate::make(SystemAudioCleanupClock::continuous(alarms));
    auto session = SystemAudioTapSession::make(
        std::make_shared<PulseSystemAudioTapHAL>(connection, false), ingress, systemAudioControl);
    SystemAudioCaptureHandle handle(session, gate);
    const std::uint64_t before = PulseStreamClock::monotonicNowNS();
    ASSERT_EQ(run(main, handle.start()), std::nullopt);
    auto frames = [&] {
      std::uint64_t total = 0;
      for (const auto& submission : ingress.submissions()) total += submission.frames;
      return total;
    };
    ASSERT_TRUE(pollUntil(main, [&] { return frames() >= 9'600; }));
    EXPECT_EQ(run(main, handle.stop()), std::nullopt);
    auto submissions = ingress.submissions();
    ASSERT_FALSE(submissions.empty());
    EXPECT_TRUE(ingress.failures().empty());
    EXPECT_GE(static_cast<std::int64_t>(submissions[0].monoStartNS),
              static_cast<std::int64_t>(before))
        << "stamped " << (static_cast<double>(before) - submissions[0].monoStartNS) / 1e6
        << " ms before the capture began";
    std::vector<float> channel;
    for (std::size_t i = 0; i < submissions.size(); ++i) {
      if (i > 0)
        EXPECT_NEAR(static_cast<double>(submissions[i].monoStartNS),
                    static_cast<double>(submissions[i - 1].monoStartNS) +
                        submissions[i - 1].frames / 48'000.0 * 1e9,
                    1e6)
            << "submission " << i << " follows the one before";
      channel.insert(channel.end(), submissions[i].firstChannel.begin(),
                     submissions[i].firstChannel.end());
    }
    auto reading = readTone(channel, 48'000, 440);
    EXPECT_GT(reading.samples, 4'800u) << "the tone, not silence";
    EXPECT_NEAR(reading.frequencyHz, 440, 2);
    EXPECT_LT(reading.worstRecurrenceError, 0.003) << "every sample once, in order";
  }
}

TEST_F(PulseDesktopTest, ChangingTheDefaultSinkEndsTheSystemCapture) {
  NullSink other("norvale_test_other_sink");
  ASSERT_TRUE(other.loaded());
  FakeAudioIngress ingress;
  auto gate = SystemAudioOwnershipGate::make(SystemAudioCleanupClock::continuous(alarms));
  auto session = SystemAudioTapSession::make(
      std::make_shared<PulseSystemAudioTapHAL>(connection, false), ingress, systemAudioControl);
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
