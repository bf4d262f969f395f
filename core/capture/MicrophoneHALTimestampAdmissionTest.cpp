#include <gtest/gtest.h>

#include "core/capture/MicrophoneHALTimestampAdmission.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;
constexpr double kRate = 48'000;
constexpr std::uint32_t kFrames = 480;  // 10 ms
constexpr std::uint64_t kSliceNS = 10'000'000;

// An admission that has seen three continuous slices; returns the next host
// time and sample position.
std::pair<std::uint64_t, double> admit(MicrophoneHALTimestampAdmission& admission) {
  std::uint64_t host = 1'000'000'000;
  double sample = 0;
  EXPECT_FALSE(admission.accepts(host, false, sample, kFrames, kRate, false));
  EXPECT_FALSE(admission.accepts(host + kSliceNS, false, sample + kFrames, kFrames, kRate, false));
  EXPECT_TRUE(
      admission.accepts(host + 2 * kSliceNS, false, sample + 2 * kFrames, kFrames, kRate, false));
  return {host + 3 * kSliceNS, sample + 3 * kFrames};
}

Kind failureOf(MicrophoneHALTimestampAdmission& admission, std::uint64_t host, double sample,
               bool repair) {
  try {
    admission.accepts(host, false, sample, kFrames, kRate, repair);
  } catch (const AudioCaptureFailure& failure) {
    return failure.kind();
  }
  ADD_FAILURE() << "accepted";
  return Kind::invalidState;
}

TEST(MicrophoneHALTimestampAdmission, AdmitsOnTheThirdContinuousSlice) {
  MicrophoneHALTimestampAdmission admission;
  admit(admission);
  EXPECT_TRUE(admission.admitted);
}

TEST(MicrophoneHALTimestampAdmission, HostJumpOrClockSwitchBeforeAdmissionRestartsTheCount) {
  MicrophoneHALTimestampAdmission jump;
  EXPECT_FALSE(jump.accepts(1'000'000'000, false, 0.0, kFrames, kRate, false));
  EXPECT_FALSE(
      jump.accepts(1'000'000'000 + kSliceNS + 11'000'000, false, 480.0, kFrames, kRate, false));
  EXPECT_EQ(jump.consecutive, 1);

  MicrophoneHALTimestampAdmission clockSwitch;
  EXPECT_FALSE(clockSwitch.accepts(1'000'000'000, false, 0.0, kFrames, kRate, false));
  EXPECT_FALSE(clockSwitch.accepts(1'000'000'000 + kSliceNS, true, 480.0, kFrames, kRate, false));
  EXPECT_EQ(clockSwitch.consecutive, 1);
}

TEST(MicrophoneHALTimestampAdmission, ForwardGapIsRepairedOnlyWhenAllowedAndConfirmed) {
  MicrophoneHALTimestampAdmission repaired;
  auto [host, sample] = admit(repaired);
  // 20 ms skipped in both sample position and host time.
  EXPECT_TRUE(repaired.accepts(host + 20'000'000, false, sample + 960, kFrames, kRate, true));
  ASSERT_TRUE(repaired.sampleResidualNS);
  EXPECT_NEAR(*repaired.sampleResidualNS, 20'000'000, 1);

  MicrophoneHALTimestampAdmission refused;
  std::tie(host, sample) = admit(refused);
  EXPECT_EQ(failureOf(refused, host + 20'000'000, sample + 960, false), Kind::timestampForwardGap);
  ASSERT_TRUE(refused.forwardGapWitness);
  EXPECT_NEAR(refused.forwardGapWitness->deltaMilliseconds, 20, 1e-6);
  EXPECT_FALSE(refused.forwardGapWitness->isLowerBound);

  MicrophoneHALTimestampAdmission unconfirmed;  // host time says no gap
  std::tie(host, sample) = admit(unconfirmed);
  EXPECT_EQ(failureOf(unconfirmed, host, sample + 960, true), Kind::timestampForwardGap);
}

TEST(MicrophoneHALTimestampAdmission, LongGapIsCappedAndOverlapHasNoWitness) {
  MicrophoneHALTimestampAdmission longGap;
  auto [host, sample] = admit(longGap);
  EXPECT_EQ(failureOf(longGap, host + 90'000'000'000ull, sample + 90 * kRate, true),
            Kind::timestampForwardGap);
  EXPECT_EQ(longGap.forwardGapWitness, (MicrophoneForwardGap{60'000, true}));

  MicrophoneHALTimestampAdmission overlap;
  std::tie(host, sample) = admit(overlap);
  EXPECT_EQ(failureOf(overlap, host, sample - 720, true),
            Kind::timestampOverlap);  // 15 ms repeated
  EXPECT_FALSE(overlap.forwardGapWitness);
}

TEST(MicrophoneHALTimestampAdmission, RefusesUnusableInput) {
  struct Case {
    std::uint32_t frames;
    double rate;
    std::optional<double> sample;
    std::uint64_t host;
  } cases[] = {
      {0, kRate, 0.0, 1},
      {kFrames, 7'999, 0.0, 1},
      {kFrames, 192'001, 0.0, 1},
      {kFrames, kRate, std::numeric_limits<double>::infinity(), 1},
      {kFrames, kRate, 0.0, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    MicrophoneHALTimestampAdmission admission;
    EXPECT_THROW(admission.accepts(c.host, false, c.sample, c.frames, c.rate, false),
                 AudioCaptureFailure);
  }
}

}  // namespace
}  // namespace norvale
