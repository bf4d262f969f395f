/*
 * Exercises the timestamp admission with synthetic 10 ms slices at 48 kHz. admit() brings an
 * admission to the admitted state and returns the timestamps that would continue it exactly, so a
 * test expresses a gap or overlap as an offset from those. outcomeOf() and failureOf() wrap
 * accepts() for the outcome and for the failure kind. The cases cover the count before admission,
 * repair, the gap witness, overlaps and invalid numbers.
 */
#include <gtest/gtest.h>

#include "features/recording/capture/MicrophoneHALTimestampAdmission.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;
using Outcome = MicrophoneHALTimestampAdmission::Outcome;
constexpr double kRate = 48'000;
constexpr std::uint32_t kFrames = 480;  // 10 ms
constexpr std::uint64_t kSliceNS = 10'000'000;

// By default a slice carries device time and repair is not allowed.
Outcome outcomeOf(MicrophoneHALTimestampAdmission& admission, std::uint64_t host,
                  std::optional<double> sample, bool fallback = false, bool repair = false) {
  return admission.accepts(host, fallback, sample, kFrames, kRate, repair).outcome;
}

// An admission that has seen three continuous slices; returns the next host
// time and sample position.
std::pair<std::uint64_t, double> admit(MicrophoneHALTimestampAdmission& admission) {
  // Host time starts away from zero while samples start at 0; the two clocks need not share an
  // origin, because differences are what is compared.
  std::uint64_t host = 1'000'000'000;
  double sample = 0;
  EXPECT_EQ(outcomeOf(admission, host, sample), Outcome::drop);
  EXPECT_EQ(outcomeOf(admission, host + kSliceNS, sample + kFrames), Outcome::drop);
  EXPECT_EQ(outcomeOf(admission, host + 2 * kSliceNS, sample + 2 * kFrames), Outcome::submit);
  return {host + 3 * kSliceNS, sample + 3 * kFrames};
}

// The failure the slice ends the input with. Refusals are verdicts, never
// exceptions: the admission runs on the device's real-time thread.
Kind failureOf(MicrophoneHALTimestampAdmission& admission, std::uint64_t host, double sample,
               bool repair) {
  MicrophoneHALTimestampAdmission::Verdict verdict;
  EXPECT_NO_THROW(verdict = admission.accepts(host, false, sample, kFrames, kRate, repair));
  if (verdict.outcome == Outcome::fail) return verdict.failure;
  // A drop lands here as well as a submit, so the helper must be used on an admitted stream.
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
  EXPECT_EQ(outcomeOf(jump, 1'000'000'000, 0.0), Outcome::drop);
  // Host time arrives 11 ms late, just past the 10 ms tolerance, while the sample position
  // continues exactly, so host time alone causes the restart.
  EXPECT_EQ(outcomeOf(jump, 1'000'000'000 + kSliceNS + 11'000'000, 480.0), Outcome::drop);
  EXPECT_EQ(jump.consecutive, 1);

  MicrophoneHALTimestampAdmission clockSwitch;
  EXPECT_EQ(outcomeOf(clockSwitch, 1'000'000'000, 0.0), Outcome::drop);
  // Both timestamps continue; the fallback flag is the sole difference.
  EXPECT_EQ(outcomeOf(clockSwitch, 1'000'000'000 + kSliceNS, 480.0, true), Outcome::drop);
  EXPECT_EQ(clockSwitch.consecutive, 1);
}

TEST(MicrophoneHALTimestampAdmission, ForwardGapIsRepairedOnlyWhenAllowedAndConfirmed) {
  MicrophoneHALTimestampAdmission repaired;
  auto [host, sample] = admit(repaired);
  // 20 ms skipped in both sample position and host time.
  EXPECT_EQ(outcomeOf(repaired, host + 20'000'000, sample + 960, false, true), Outcome::submit);
  // The residual remains readable after a repaired slice, so the size of the accepted gap is not
  // lost.
  ASSERT_TRUE(repaired.sampleResidualNS);
  EXPECT_NEAR(*repaired.sampleResidualNS, 20'000'000, 1);

  MicrophoneHALTimestampAdmission refused;
  std::tie(host, sample) = admit(refused);
  // The same 20 ms gap as above, this time without permission to repair.
  EXPECT_EQ(failureOf(refused, host + 20'000'000, sample + 960, false), Kind::timestampForwardGap);
  ASSERT_TRUE(refused.forwardGapWitness);
  EXPECT_NEAR(refused.forwardGapWitness->deltaMilliseconds, 20, 1e-6);
  EXPECT_FALSE(refused.forwardGapWitness->isLowerBound);

  MicrophoneHALTimestampAdmission unconfirmed;  // host time says no gap
  std::tie(host, sample) = admit(unconfirmed);
  // Samples jump by 960 frames but host time sits exactly at the expected end. The host gap is
  // therefore 0, which cannot confirm the 20 ms residual even though repair is allowed.
  EXPECT_EQ(failureOf(unconfirmed, host, sample + 960, true), Kind::timestampForwardGap);
}

TEST(MicrophoneHALTimestampAdmission, LongGapIsCappedAndOverlapHasNoWitness) {
  MicrophoneHALTimestampAdmission longGap;
  auto [host, sample] = admit(longGap);
  // 90 s is far beyond the 500 ms repair limit, so permission and a matching host time do not
  // help.
  EXPECT_EQ(failureOf(longGap, host + 90'000'000'000ull, sample + 90 * kRate, true),
            Kind::timestampForwardGap);
  EXPECT_EQ(longGap.forwardGapWitness, (MicrophoneForwardGap{60'000, true}));

  MicrophoneHALTimestampAdmission overlap;
  std::tie(host, sample) = admit(overlap);
  // 720 frames back is a residual of -15 ms. Repair applies to positive residuals, so allowing it
  // changes nothing here.
  EXPECT_EQ(failureOf(overlap, host, sample - 720, true),
            Kind::timestampOverlap);  // 15 ms repeated
  EXPECT_FALSE(overlap.forwardGapWitness);
}

TEST(MicrophoneHALTimestampAdmission, RefusesUnusableInput) {
  // Each row breaks one rule: no frames, a rate just below 8,000 or just above 192,000, an
  // infinite sample position, and a host time whose slice end would overflow.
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
    // A fresh admission per row keeps one refusal from influencing the next.
    MicrophoneHALTimestampAdmission admission;
    MicrophoneHALTimestampAdmission::Verdict verdict;
    EXPECT_NO_THROW(verdict = admission.accepts(c.host, false, c.sample, c.frames, c.rate, false));
    EXPECT_EQ(verdict, (MicrophoneHALTimestampAdmission::Verdict{Outcome::fail, Kind::invalidPCM}));
  }
}

}  // namespace
}  // namespace norvale
