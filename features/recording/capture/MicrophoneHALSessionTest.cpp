/*
 * Runs MicrophoneHALSession against a fake input unit, a fake ingress and a hand-driven main
 * executor, so slices, device changes and failures happen exactly when a test asks. The fixture's
 * gate is shared by the sessions of a test, so one has to give it up before the next can prepare.
 * The tests go from the first submitted slices through refused devices, failed teardown, render
 * failures and lost devices to the release of the handle, checking what reaches the ingress and
 * whether the unit and the gate are given up.
 */
#include <gtest/gtest.h>

#include "base/async/ManualExecutor.h"
#include "base/log/LogCapture.h"
#include "features/recording/capture/HALMicrophoneCaptureHandle.h"
#include "features/recording/capture/MicrophoneHALSafetyGate.h"
#include "features/recording/capture/MicrophoneHALSession.h"
#include "features/recording/capture/MicrophoneHALSink.h"
#include "platform/audio/FakeAudioIngress.h"
#include "platform/audio/FakeMicrophoneInputHAL.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;
using Operation = FakeMicrophoneInputHAL::Operation;
const NativeMicrophoneRoute kRoute{"mic-uid", 17};

class MicrophoneSessionTest : public ::testing::Test {
 protected:
  ManualExecutor main;
  FakeAudioIngress ingress;
  MicrophoneHALSafetyGate gate;
  bool routePresent = true;
  int changes = 0;

  // The session's route check throws once routePresent is false, changes counts its onChange
  // calls, and the fallback clock stands at 5 s.
  std::shared_ptr<MicrophoneHALSession> session(std::shared_ptr<FakeMicrophoneInputHAL> hal) {
    return MicrophoneHALSession::make(
        hal, kRoute, ingress, gate,
        [this](const NativeMicrophoneRoute&) {
          if (!routePresent) throw AudioCaptureFailure(Kind::deviceUnavailable);
        },
        [this] { ++changes; }, [] { return std::uint64_t{5'000'000'000}; }, main);
  }

  static Kind failureOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const AudioCaptureFailure& failure) {
      return failure.kind();
    }
    ADD_FAILURE() << "did not fail";
    return Kind::invalidState;
  }
};

TEST_F(MicrophoneSessionTest, SubmitsFromTheThirdContinuousSliceWithHostTimes) {
  auto hal = std::make_shared<FakeMicrophoneInputHAL>(AudioFormat{48'000, 2});
  auto capture = session(hal);
  capture->prepare();
  capture->start();
  // 480 frames at 48000 Hz last 10 ms, so the slices begin at 2.00, 2.01, 2.02 and 2.03 s. The
  // first two are held back, and the third is submitted with 2,020,000,000 ns.
  hal->playContinuous(4, 480, 2'000'000'000, 0);
  auto submitted = ingress.submissions();
  ASSERT_EQ(submitted.size(), 2u);
  EXPECT_EQ(submitted[0].monoStartNS, 2'020'000'000u);
  EXPECT_EQ(submitted[0].frames, 480u);
  EXPECT_FALSE(submitted[0].timestampFallback);
  EXPECT_EQ(submitted[0].format.channelCount, 2u);
  EXPECT_FALSE(submitted[0].format.interleaved);
  // The third slice begins at frame 2 × 480 = 960, and the expected sample is that position times
  // 0.001.
  EXPECT_FLOAT_EQ(submitted[0].firstChannel[0], 960 * 0.001f) << "the third slice's own samples";
  EXPECT_TRUE(ingress.failures().empty());
  capture->stop();
  EXPECT_FALSE(hal->hasUnit());
  EXPECT_FALSE(gate.acquired);
}

TEST_F(MicrophoneSessionTest, SliceWithoutHostTimeUsesTheFallbackClock) {
  auto hal = std::make_shared<FakeMicrophoneInputHAL>();
  auto capture = session(hal);
  capture->prepare();
  capture->start();
  for (int i = 0; i < 3; ++i) hal->play({480, std::nullopt, std::nullopt});
  auto submitted = ingress.submissions();
  ASSERT_EQ(submitted.size(), 1u)
      << "the fallback clock stands still, so only sample-less continuity counts";
  EXPECT_TRUE(submitted[0].timestampFallback);
  EXPECT_EQ(submitted[0].monoStartNS, 5'000'000'000u);
}

TEST_F(MicrophoneSessionTest, PrepareRefusesBadDevicesAndLeavesNothingHeld) {
  // Each value lies one step outside its limit: 8 channels, 8000 Hz, and 1 to 32768 frames per
  // slice.
  struct Case {
    const char* what;
    AudioFormat format;
    std::uint32_t maximum;
    Kind kind;
  } cases[] = {
      {"9 channels", {48'000, 9}, 512, Kind::invalidPCM},
      {"7999 Hz", {7'999, 1}, 512, Kind::invalidPCM},
      {"maximum 0", {48'000, 1}, 0, Kind::ramLimit},
      {"maximum 32769", {48'000, 1}, 32'769, Kind::ramLimit},
  };
  for (const auto& c : cases) {
    auto hal = std::make_shared<FakeMicrophoneInputHAL>(c.format, c.maximum);
    auto capture = session(hal);
    log::LogCaptureForTesting log;
    EXPECT_EQ(failureOf([&] { capture->prepare(); }), c.kind) << c.what;
    EXPECT_EQ(log.matching("microphone: refused the device's format").size(),
              c.kind == Kind::invalidPCM ? 1u : 0u)
        << c.what;
    EXPECT_FALSE(hal->hasUnit()) << c.what;
    EXPECT_FALSE(gate.acquired) << c.what;
  }
  // 8 × 32768 is exactly 262144, so both limits are met but not exceeded.
  auto wide = std::make_shared<FakeMicrophoneInputHAL>(AudioFormat{48'000, 8}, 32'768);
  EXPECT_NO_THROW(session(wide)->prepare()) << "262,144 samples per slice is the limit";
  // The temporary session was destroyed without stop(), which leaves the gate taken, so it is
  // freed by hand for the next one.
  gate.acquired = false;
  auto three = std::make_shared<FakeMicrophoneInputHAL>(AudioFormat{48'000, 3}, 512);
  session(three)->prepare();
  EXPECT_EQ(three->format(MicrophoneUnitScope::output).channelLayoutTag,
            AudioFormat::discreteInOrderLayoutTag | 3);
}

TEST_F(MicrophoneSessionTest, GateAllowsOneUnitAndClosesAfterFailedTeardown) {
  auto firstHAL = std::make_shared<FakeMicrophoneInputHAL>();
  auto first = session(firstHAL);
  first->prepare();
  auto secondHAL = std::make_shared<FakeMicrophoneInputHAL>();
  // Refused before it claims anything, so this session's end leaves first's claim in place.
  EXPECT_EQ(failureOf([&] { session(secondHAL)->prepare(); }), Kind::deviceUnavailable);
  EXPECT_FALSE(secondHAL->hasUnit());
  EXPECT_TRUE(firstHAL->hasUnit()) << "the holder is untouched";

  firstHAL->failOn(Operation::close);
  testing::internal::CaptureStderr();
  first->stop();
  first->stop();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "QUOREL_MICROPHONE_HAL_CLEANUP_FAILED\n");
  ASSERT_EQ(ingress.failures().size(), 1u);
  EXPECT_EQ(ingress.failures()[0].failure.kind(), Kind::deviceUnavailable);
  // first no longer holds the gate, but the retained unit makes the next prepare() fail.
  EXPECT_EQ(gate.retainedFailure, firstHAL);
  EXPECT_EQ(failureOf([&] { session(std::make_shared<FakeMicrophoneInputHAL>())->prepare(); }),
            Kind::deviceUnavailable);
}

TEST_F(MicrophoneSessionTest, RenderPathFailuresTurnTheSinkOffOnce) {
  struct Case {
    const char* what;
    std::function<void(FakeMicrophoneInputHAL&, std::uint64_t, double)> act;
    Kind kind;
    std::optional<MicrophoneForwardGap> witness;
  } cases[] = {
      {"slice over half a second",
       [](auto& hal, auto host, auto sample) {
         // 30000 frames at 48000 Hz are 625 ms, past the half second allowed.
         hal.play({30'000, host, sample});
       },
       Kind::invalidPCM, std::nullopt},
      {"render failure",
       [](auto& hal, auto host, auto sample) {
         hal.setRenderStatus(-1);
         hal.play({480, host, sample});
       },
       Kind::deviceUnavailable, std::nullopt},
      {"forward gap",
       [](auto& hal, auto host, auto sample) {
         // Host time and sample position both jump by 20 ms (960 frames at 48000 Hz), which the
         // witness reports as 20.
         hal.play({480, host + 20'000'000, sample + 960});
       },
       Kind::timestampForwardGap, MicrophoneForwardGap{20, false}},
  };
  for (const auto& c : cases) {
    FakeAudioIngress local;
    auto hal = std::make_shared<FakeMicrophoneInputHAL>(AudioFormat{48'000, 1}, 32'768);
    auto capture = MicrophoneHALSession::make(
        hal, kRoute, local, gate, [](const NativeMicrophoneRoute&) {}, [] {}, {}, main);
    capture->prepare();
    capture->start();
    // Three slices get past the start-up hold, so exactly one submission exists before the
    // failure; the pair returned is where the next slice would begin.
    auto [host, sample] = hal->playContinuous(3, 480, 1'000'000'000, 0);
    log::LogCaptureForTesting log;
    c.act(*hal, host, sample);
    // A refusal as invalid PCM says in the log what was refused.
    const auto refusals = log.matching("microphone: refused ");
    ASSERT_EQ(refusals.size(), c.kind == Kind::invalidPCM ? 1u : 0u) << c.what;
    if (!refusals.empty())
      EXPECT_NE(refusals[0].message.find("30000 frames at 48000 Hz"), std::string::npos)
          << refusals[0].message;
    hal->setRenderStatus(0);
    // The render status is good again and both times move on by the same 500 ms (24000 frames),
    // yet the sink stays off: no second failure and no new submission.
    hal->playContinuous(5, 480, host + 500'000'000, sample + 24'000);
    auto failures = local.failures();
    ASSERT_EQ(failures.size(), 1u) << c.what;
    EXPECT_EQ(failures[0].failure.kind(), c.kind) << c.what;
    EXPECT_EQ(failures[0].source, AudioSource::microphone) << c.what;
    EXPECT_EQ(failures[0].revision, local.microphoneRouteRevision()) << c.what;
    EXPECT_EQ(failures[0].witness, c.witness) << c.what;
    EXPECT_EQ(local.submissions().size(), 1u) << c.what << ": nothing after the failure";
    capture->stop();
  }
}

TEST_F(MicrophoneSessionTest, ConfigurationChangeEndsTheSessionOnceWhenTheDeviceIsGone) {
  auto hal = std::make_shared<FakeMicrophoneInputHAL>();
  auto capture = session(hal);
  capture->prepare();
  capture->start();
  hal->notifyChanged();  // nothing changed
  // Notices are posted to main, so nothing is checked until the executor runs.
  main.runUntilIdle();
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(capture->isStopped());

  // The format no longer equals the one stored in prepare(), which ends the session even though
  // the route still verifies.
  hal->changeFormat(AudioFormat{44'100, 1});
  hal->notifyChanged();
  main.runUntilIdle();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(capture->isStopped());
  EXPECT_FALSE(gate.acquired);

  auto lostHAL = std::make_shared<FakeMicrophoneInputHAL>();
  auto lost = session(lostHAL);
  lost->prepare();
  lost->start();
  // Now the route check itself throws; the first session has stopped, so the gate was free for
  // this one.
  routePresent = false;
  lostHAL->lose();
  main.runUntilIdle();
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(lost->isStopped());
}

TEST_F(MicrophoneSessionTest, StartOnlyOnceAndReleasingTheHandleStops) {
  auto hal = std::make_shared<FakeMicrophoneInputHAL>();
  auto capture = session(hal);
  {
    HALMicrophoneCaptureHandle handle(capture, main);
    capture->prepare();
    handle.start();
    // The refused second start leaves the running session alone, which the check after the block
    // relies on.
    EXPECT_EQ(failureOf([&] { handle.start(); }), Kind::staleEpoch);
  }
  // The handle's destructor only posted the stop; it takes effect when the executor runs.
  EXPECT_FALSE(capture->isStopped());
  main.runUntilIdle();
  EXPECT_TRUE(capture->isStopped());
  EXPECT_FALSE(hal->hasUnit());
}

TEST_F(MicrophoneSessionTest, FailedStartTearsDown) {
  auto hal = std::make_shared<FakeMicrophoneInputHAL>();
  auto capture = session(hal);
  capture->prepare();
  hal->failOn(Operation::start);
  // prepare() created the unit and took the gate; a throwing start has to give both back before
  // the failure reaches the caller.
  EXPECT_EQ(failureOf([&] { capture->start(); }), Kind::deviceUnavailable);
  EXPECT_TRUE(capture->isStopped());
  EXPECT_FALSE(hal->hasUnit());
  EXPECT_FALSE(gate.acquired);
}

}  // namespace
}  // namespace norvale
