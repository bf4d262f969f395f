// The capture driver against the session's real PulseAudio server: the
// default sink's monitor is other applications' sound, a virtual source that
// records a sine is the microphone, and what reaches the RAM buffer is checked as
// audio (rate, frequency, sample count against time).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "base/async/SerialQueue.h"
#include "base/async/TaskScope.h"
#include "features/recording/capture/MicrophoneHALSafetyGate.h"
#include "features/recording/capture/native/NativeAudioCapture.h"
#include "features/recording/capture/native/RealNativeCaptureDriver.h"
#include "features/recording/devices/NativeMicrophoneDevices.h"
#include "features/recording/devices/SystemAudioOwnershipGate.h"
#include "features/recording/ingress/CaptureRAMBuffer.h"
#include "platform/audio/FakeMicrophoneAuthorization.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseMicrophoneInputHAL.h"
#include "platform/pulse/PulseMicrophoneReader.h"
#include "platform/pulse/PulseSystemAudioTapHAL.h"
#include "platform/pulse/PulseTestSinks.h"
#include "platform/session/FakeIdleSleepInhibitor.h"
#include "platform/session/FakeWorkspaceNotifications.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using Kind = AudioCaptureFailure::Kind;

std::uint64_t uptimeNS() {
  return static_cast<std::uint64_t>(SystemClock::shared().now(ClockKind::uptime).count());
}

// What one source delivered, in order, and when the test took each frame
// from the RAM buffer (uptime).
struct Received {
  std::vector<NativeAudioFrame> frames;
  std::vector<std::uint64_t> takenNS;

  std::vector<std::int16_t> samples(std::size_t skipFrames) const {
    std::vector<std::int16_t> out;
    for (std::size_t i = skipFrames; i < frames.size(); ++i) {
      const auto& pcm = frames[i].pcm16LE();
      const auto* bytes = pcm.data();
      for (std::size_t j = 0; j + 1 < pcm.size(); j += 2)
        out.push_back(static_cast<std::int16_t>(bytes[j] | (bytes[j + 1] << 8)));
    }
    return out;
  }
  std::uint64_t sampleCount() const {
    std::uint64_t total = 0;
    for (const auto& frame : frames) total += frame.sampleCount();
    return total;
  }
};

// Upward zero crossings per second of a 24 kHz signal.
double frequencyOf(const std::vector<std::int16_t>& samples) {
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  return static_cast<double>(crossings) * 24'000.0 / static_cast<double>(samples.size());
}

// The samples from the first one that belongs to the tone (a quarter of the
// loudest or more) on: a player may start well after the capture on a busy
// machine, and its silence before that is no pitch.
std::vector<std::int16_t> fromTheTone(const std::vector<std::int16_t>& samples) {
  int loudest = 0;
  for (std::int16_t sample : samples) loudest = std::max(loudest, std::abs(int{sample}));
  auto first = std::find_if(samples.begin(), samples.end(), [&](std::int16_t sample) {
    return std::abs(int{sample}) * 4 >= loudest;
  });
  return {first, samples.end()};
}

class NativeAudioCapturePulseDesktopTest : public ::testing::Test {
 protected:
  NativeAudioCapturePulseDesktopTest() {
    authorization.setStatus(MicrophoneAuthorizationStatus::authorized);
    capture->setOnMicrophoneAvailabilityChange(
        [this](bool available) { availability.push_back(available); });
  }

  ~NativeAudioCapturePulseDesktopTest() override {
    if (capture->epoch()) capture->invalidate();
    scope.reset();
    // Let the devices' cleanup run before the driver goes.
    iterateDefaultContextFor(300ms);
    capture.reset();
    iterateDefaultContextFor(50ms);
  }

  Task<void> runStart(std::set<AudioSource> sources, NativeMicrophoneRoute route) {
    try {
      epoch = co_await capture->start(
          std::move(sources), route, uptimeNS() + 50'000'000'000,
          [this](AudioCaptureFailure failure) { stops.push_back(failure.kind()); });
    } catch (const AudioCaptureFailure& failure) {
      startFailure = failure.kind();
    }
    started = true;
  }

  // Takes every frame waiting in the RAM buffer.
  void drain() {
    if (!epoch) return;
    auto& buffer = capture->buffer();
    while (auto frame = buffer.peek(*epoch, uptimeNS())) {
      buffer.acknowledge(frame->id(), *epoch, uptimeNS());
      auto& got = received[frame->source()];
      got.frames.push_back(*frame);
      got.takenNS.push_back(uptimeNS());
    }
  }

  void drainFor(std::chrono::milliseconds duration) {
    auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      iterateDefaultContextFor(20ms);
      drain();
    }
  }

  bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      iterateDefaultContextFor(20ms);
      drain();
      if (done()) return true;
    }
    return done();
  }

  GLibExecutor main;
  SerialQueue conversion{"norvale.test.conversion"};
  std::shared_ptr<PulseConnection> connection =
      PulseConnection::connect("norvale-driver-desktop-test");
  PulseMicrophoneReader reader{connection};
  NativeMicrophoneDevices catalogue{reader};
  MicrophoneHALSafetyGate safety;
  SerialQueue alarms{"norvale.test.system-audio-cleanup-alarm"};
  SerialQueue systemAudioControl{"norvale.test.system-audio-control"};
  RealNativeCaptureDriver driver{
      catalogue,
      main,
      RealNativeCaptureDriver::Devices{
          .makeMicrophoneHAL =
              [this] { return std::make_shared<PulseMicrophoneInputHAL>(connection); },
          .makeSystemTapHAL =
              [this] { return std::make_shared<PulseSystemAudioTapHAL>(connection, false); },
          .observeChanges =
              [this](std::function<void()> changed) {
                return connection->observeDeviceArrivals(std::move(changed));
              },
      },
      safety,
      SystemAudioOwnershipGate::make(SystemAudioCleanupClock::continuous(alarms)),
      systemAudioControl};
  FakeWorkspaceNotifications notifications;
  FakeMicrophoneAuthorization authorization;
  FakeIdleSleepInhibitor idle;
  std::unique_ptr<NativeAudioCapture> capture =
      std::make_unique<NativeAudioCapture>(NativeAudioCapture::Environment{
          .main = main,
          .conversionQueue = conversion,
          .driver = driver,
          .workspaceNotifications = notifications,
          .authorization = authorization,
          .idleSleep = idle,
          .leaseNowNS = uptimeNS,
      });
  std::unique_ptr<TaskScope> scope = std::make_unique<TaskScope>(main);
  std::optional<crypto::UUID> epoch;
  std::optional<Kind> startFailure;
  bool started = false;
  std::vector<Kind> stops;
  std::vector<bool> availability;
  std::map<AudioSource, Received> received;
};

TEST_F(NativeAudioCapturePulseDesktopTest,
       BothSourcesArriveAsTwentyFourKilohertzMonoFramesTrueToTime) {
  VirtualMicrophone microphone("norvale_test_driver_mic", 440);
  ASSERT_TRUE(microphone.loaded());
  TonePlayer systemTone("norvale_null", 2, 1'000.0);
  auto route = catalogue.resolve(microphone.name());

  scope->spawn(runStart({AudioSource::microphone, AudioSource::system}, route));
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return started; }, 10s));
  ASSERT_FALSE(startFailure) << AudioCaptureFailure::rawValue(*startFailure) << " after "
                             << (stops.empty() ? "" : AudioCaptureFailure::rawValue(stops[0]));
  ASSERT_TRUE(epoch);

  drainFor(3s);
  const std::uint64_t drainedAtNS = uptimeNS();
  EXPECT_EQ(stops, std::vector<Kind>{})
      << (stops.empty() ? "" : AudioCaptureFailure::rawValue(stops[0]));

  for (auto source : {AudioSource::microphone, AudioSource::system}) {
    SCOPED_TRACE(std::string(rawValue(source)));
    const auto& got = received[source];
    ASSERT_GE(got.frames.size(), 20u);
    const auto& first = got.frames.front();
    for (std::size_t i = 1; i < got.frames.size(); ++i) {
      const auto& previous = got.frames[i - 1];
      if (got.frames[i].segmentID() != previous.segmentID()) continue;
      ASSERT_EQ(got.frames[i].sourceFirstSample(),
                previous.sourceFirstSample() + previous.sampleCount())
          << "frame " << i << " is contiguous with the one before";
      EXPECT_LE(got.frames[i].sampleCount(), 2'400u) << "at most 100 ms of 24 kHz mono";
    }
    // The frames' own clock (the device's time of the first sample, then
    // the samples counted from it) tells when their sound was heard: no
    // frame ends later than the moment the test took it from the buffer,
    // give or take 30 ms for the device's estimate of that time (under ASan
    // on a busy machine the estimate was seen 21 ms off). The test
    // takes frames every 20 ms, so a clock running ahead by a few tens of
    // milliseconds shows on the frames taken soonest.
    std::int64_t mostAheadNS = std::numeric_limits<std::int64_t>::min();
    std::size_t mostAhead = 0;
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
      const auto& frame = got.frames[i];
      const std::uint64_t endNS =
          frame.monoStartNS() + frame.sampleCount() * 1'000'000'000ull / 24'000;
      const auto aheadNS = static_cast<std::int64_t>(endNS - got.takenNS[i]);
      if (aheadNS > mostAheadNS) {
        mostAheadNS = aheadNS;
        mostAhead = i;
      }
    }
    EXPECT_LE(mostAheadNS, 30'000'000)
        << "frame " << mostAhead << " ends " << mostAheadNS / 1'000'000 << " ms after it was taken";
    // And the samples are the time they cover by the monotonic clock, from
    // the first frame until the drain, less what was still on its way (under
    // 100 ms of a frame being assembled plus the devices' latency).
    const double elapsedSeconds = static_cast<double>(drainedAtNS - first.monoStartNS()) / 1e9;
    const double captured = static_cast<double>(got.sampleCount()) / 24'000.0;
    EXPECT_LE(captured, elapsedSeconds + 0.02);
    EXPECT_GE(captured, elapsedSeconds - 0.3);
  }

  // The tones keep their pitch through resampling and downmixing, measured
  // over at least a second of each from where it starts.
  for (const auto& [source, hertz] :
       {std::pair{AudioSource::microphone, 440.0}, std::pair{AudioSource::system, 1'000.0}}) {
    SCOPED_TRACE(std::string(rawValue(source)));
    const std::vector<std::int16_t> tone = fromTheTone(received[source].samples(0));
    ASSERT_GE(tone.size(), 24'000u) << "less than a second of the tone";
    EXPECT_NEAR(frequencyOf(tone), hertz, hertz * 0.03);
  }
}

TEST_F(NativeAudioCapturePulseDesktopTest,
       UnloadingTheMicrophonesModuleRecoversOnTheSameDeviceWhenItReturns) {
  auto microphone = std::make_unique<VirtualMicrophone>("norvale_test_driver_lost_mic");
  ASSERT_TRUE(microphone->loaded());
  auto route = catalogue.resolve(microphone->name());

  scope->spawn(runStart({AudioSource::microphone}, route));
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return started; }, 10s));
  ASSERT_FALSE(startFailure) << AudioCaptureFailure::rawValue(*startFailure) << " after "
                             << (stops.empty() ? "" : AudioCaptureFailure::rawValue(stops[0]));
  drainFor(300ms);
  ASSERT_FALSE(received[AudioSource::microphone].frames.empty());

  // The loss and the return arrive as the sound server's events, which set
  // no deadline of their own; on a loaded machine the loss once took over 5 s to
  // hand the loss over. The waits end as soon as the event is in.
  microphone->unload();
  ASSERT_TRUE(drainUntil([&] { return !availability.empty(); }, 30s));
  EXPECT_EQ(availability, std::vector<bool>{false});
  EXPECT_TRUE(capture->isRecoveringMicrophoneForTesting());
  EXPECT_TRUE(stops.empty()) << "losing the microphone does not end the run";

  // The device comes back under the same name (a new index): found by uid.
  microphone = std::make_unique<VirtualMicrophone>("norvale_test_driver_lost_mic");
  ASSERT_TRUE(microphone->loaded());
  const auto framesBefore = received[AudioSource::microphone].frames.size();
  ASSERT_TRUE(drainUntil([&] { return availability.size() == 2; }, 30s));
  EXPECT_EQ(availability, (std::vector<bool>{false, true}));
  EXPECT_FALSE(capture->isRecoveringMicrophoneForTesting());
  ASSERT_TRUE(drainUntil(
      [&] { return received[AudioSource::microphone].frames.size() > framesBefore + 5; }, 30s));
  const auto& frames = received[AudioSource::microphone].frames;
  EXPECT_NE(frames.back().segmentID(), frames.front().segmentID())
      << "the returned device starts a new segment";
  EXPECT_EQ(stops, std::vector<Kind>{})
      << (stops.empty() ? "" : AudioCaptureFailure::rawValue(stops[0]));
}

// Each segment's frames follow one another sample by sample.
void expectContiguousSegments(const std::vector<NativeAudioFrame>& frames) {
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const auto& previous = frames[i - 1];
    if (frames[i].segmentID() != previous.segmentID()) continue;
    ASSERT_EQ(frames[i].sourceFirstSample(), previous.sourceFirstSample() + previous.sampleCount())
        << "frame " << i << " is contiguous with the one before";
  }
}

// The sound server goes away mid-recording and comes back (a crash, an
// update, `pactl exit`): the connection is made again, both sources are
// acquired again on it, each resumes in a segment of its own after the
// outage, carrying its tone, and a new capture can start afterwards.
TEST_F(NativeAudioCapturePulseDesktopTest,
       BothSourcesResumeAfterTheSoundServerRestartsAndANewCaptureStarts) {
  auto microphone = std::make_unique<VirtualMicrophone>("norvale_test_driver_restart_mic", 440);
  ASSERT_TRUE(microphone->loaded());
  auto systemTone = std::make_unique<ServerTone>("norvale_null", 1'000);
  ASSERT_TRUE(systemTone->loaded());
  auto route = catalogue.resolve(microphone->name());
  // Stops whatever server runs when the test ends, the restarted one too.
  struct StopRestarted {
    bool restarted = false;
    ~StopRestarted() {
      if (restarted) stopSoundServerForTesting();
    }
  } stopRestarted;

  scope->spawn(runStart({AudioSource::microphone, AudioSource::system}, route));
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return started; }, 10s));
  ASSERT_FALSE(startFailure) << AudioCaptureFailure::rawValue(*startFailure);
  ASSERT_TRUE(drainUntil(
      [&] {
        return received[AudioSource::microphone].frames.size() >= 5 &&
               received[AudioSource::system].frames.size() >= 5;
      },
      10s));

  const std::uint64_t outageStartNS = uptimeNS();
  systemTone.reset();
  microphone.reset();
  ASSERT_TRUE(stopSoundServerForTesting());
  // Long enough that recoveries which back off blindly would still be
  // waiting when the server is back.
  drainFor(5s);
  std::map<AudioSource, std::size_t> before;
  for (auto source : {AudioSource::microphone, AudioSource::system})
    before[source] = received[source].frames.size();

  stopRestarted.restarted = restartSoundServerForTesting();
  ASSERT_TRUE(stopRestarted.restarted);
  const std::uint64_t outageEndNS = uptimeNS();
  microphone = std::make_unique<VirtualMicrophone>("norvale_test_driver_restart_mic", 440);
  ASSERT_TRUE(microphone->loaded());
  systemTone = std::make_unique<ServerTone>("norvale_null", 1'000);
  ASSERT_TRUE(systemTone->loaded());
  // When each device delivers sound again, as a client of its own hears it:
  // PulseAudio's null sink renders its first block after a fresh start only
  // two seconds in, whoever records it.
  std::map<AudioSource, std::unique_ptr<MonitorRecorder>> probes;
  probes[AudioSource::system] = std::make_unique<MonitorRecorder>("norvale_null.monitor", 48'000);
  probes[AudioSource::microphone] = std::make_unique<MonitorRecorder>(microphone->name(), 48'000);

  // Both are back with a second of sound each after the outage.
  const auto resumed = [&](AudioSource source) {
    return received[source].frames.size() >= before[source] + 15;
  };
  const bool bothResumed = drainUntil(
      [&] { return resumed(AudioSource::microphone) && resumed(AudioSource::system); }, 40s);
  EXPECT_TRUE(bothResumed) << "microphone frames after the outage: "
                           << received[AudioSource::microphone].frames.size() -
                                  before[AudioSource::microphone]
                           << ", system: "
                           << received[AudioSource::system].frames.size() -
                                  before[AudioSource::system];
  EXPECT_EQ(stops, std::vector<Kind>{})
      << (stops.empty() ? "" : AudioCaptureFailure::rawValue(stops[0]));
  for (const auto& [source, hertz] :
       {std::pair{AudioSource::microphone, 440.0}, std::pair{AudioSource::system, 1'000.0}}) {
    SCOPED_TRACE(std::string(rawValue(source)));
    const auto& got = received[source];
    ASSERT_GT(got.frames.size(), before[source]);
    expectContiguousSegments(got.frames);
    // What came after the outage is a segment of its own that starts once
    // the server was back: nothing is made up for the time it was gone.
    const auto& first = got.frames.front();
    const auto& last = got.frames.back();
    EXPECT_NE(last.segmentID(), first.segmentID()) << "the outage ends the segment";
    EXPECT_GE(last.monoStartNS(), outageEndNS);
    std::vector<NativeAudioFrame> after;
    for (const auto& frame : got.frames)
      if (frame.segmentID() == last.segmentID()) after.push_back(frame);
    ASSERT_GE(after.front().monoStartNS(), outageStartNS);
    // Captured again as soon as its device was back, not after a back-off.
    const std::uint64_t deviceBackNS = probes.at(source)->firstArrivalNS();
    ASSERT_GT(deviceBackNS, 0u) << "the device sounds again";
    std::cout << "captured again "
              << (static_cast<std::int64_t>(after.front().monoStartNS()) -
                  static_cast<std::int64_t>(deviceBackNS)) /
                     1e6
              << " ms after its device sounded again, " << (deviceBackNS - outageEndNS) / 1'000'000
              << " ms after the server was back" << std::endl;
    EXPECT_LE(after.front().monoStartNS(), deviceBackNS + 500'000'000)
        << (static_cast<std::int64_t>(after.front().monoStartNS()) -
            static_cast<std::int64_t>(deviceBackNS)) /
               1'000'000
        << " ms after its device sounded again, " << (deviceBackNS - outageEndNS) / 1'000'000
        << " ms after the server was back";
    Received resumedPart{after, {}};
    // What another client of the server heard of the same device, to tell a
    // fault of the capture from one of the test's tone.
    std::vector<std::int16_t> heard;
    for (const float sample : probes.at(source)->samples())
      heard.push_back(static_cast<std::int16_t>(sample * 32767));
    const double heardHz = frequencyOf(fromTheTone(heard)) * 2;  // recorded at 48 kHz
    const std::vector<std::int16_t> tone = fromTheTone(resumedPart.samples(0));
    ASSERT_GE(tone.size(), 12'000u) << "half a second of the tone after the outage";
    EXPECT_NEAR(frequencyOf(tone), hertz, hertz * 0.03)
        << "another client heard " << heardHz << " Hz";
  }

  // A new capture starts on the server that came back.
  capture->invalidate();
  // The devices' cleanup runs on the main thread and the control queue.
  iterateDefaultContextFor(500ms);
  ASSERT_FALSE(capture->epoch());
  received.clear();
  epoch.reset();
  started = false;
  startFailure.reset();
  scope->spawn(runStart({AudioSource::microphone, AudioSource::system},
                        catalogue.resolve(microphone->name())));
  ASSERT_TRUE(iterateDefaultContextUntil([&] { return started; }, 10s));
  ASSERT_FALSE(startFailure) << AudioCaptureFailure::rawValue(*startFailure);
  EXPECT_TRUE(drainUntil(
      [&] {
        return received[AudioSource::microphone].frames.size() >= 10 &&
               received[AudioSource::system].frames.size() >= 10;
      },
      10s));
}

}  // namespace
}  // namespace norvale
