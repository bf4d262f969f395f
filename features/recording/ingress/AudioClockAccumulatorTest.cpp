#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/recording/ingress/AudioClockAccumulator.h"
#include "features/recording/ingress/CaptureLifetimeClock.h"

namespace norvale {
namespace {

constexpr std::uint64_t kPTS = 5'000'000'000;

class SteppingClock final : public Clock {
 public:
  Nanoseconds now(ClockKind kind) const override {
    lastKind = kind;
    return Nanoseconds(value);
  }
  std::int64_t value = 0;
  mutable ClockKind lastKind = ClockKind::wall;
};

TEST(CaptureLifetimeClock, CountsFromTheFirstReadingOfTheContinuousClock) {
  SteppingClock clock;
  clock.value = 123'456'789;
  const CaptureLifetimeClock lifetime(clock);
  EXPECT_EQ(lifetime.nowNS(), 0u);
  EXPECT_EQ(clock.lastKind, ClockKind::continuous);
  clock.value += 42;
  EXPECT_EQ(lifetime.nowNS(), 42u);
  clock.value -= 100;  // a clock that ran backwards
  EXPECT_EQ(lifetime.nowNS(), std::numeric_limits<std::uint64_t>::max());

  const auto& shared = CaptureLifetimeClock::shared();
  const auto first = shared.nowNS();
  EXPECT_LT(first, 1'000'000'000u);
  EXPECT_GE(shared.nowNS(), first);
}

TEST(AudioClockAccumulator, CleanStreamIsComparableWithoutRateBeforeTenSeconds) {
  AudioClockAccumulator accumulator;
  accumulator.observe(kPTS, 480, 48'000, false);
  accumulator.observe(kPTS + 10'000'000, 480, 48'000, false);
  const auto summary = accumulator.summary();
  EXPECT_EQ(summary.observations, 2u);
  EXPECT_EQ(summary.residualNS, 0);
  EXPECT_EQ(summary.elapsedPTSNS, 10'000'000);
  EXPECT_EQ(summary.expectedElapsedNS, 10'000'000);
  EXPECT_EQ(summary.maximumAdjacentResidualNS, 0u);
  EXPECT_TRUE(summary.comparable);
  EXPECT_FALSE(summary.rateErrorPPM);
  EXPECT_FALSE(summary.outOfRange);
}

TEST(AudioClockAccumulator, AdjacentResidualOverTenMillisecondsIsABreach) {
  for (const auto& [jump, breaches] :
       {std::pair<std::uint64_t, std::uint64_t>{10'000'000, 0}, {10'000'001, 1}}) {
    SCOPED_TRACE(jump);
    AudioClockAccumulator accumulator;
    accumulator.observe(kPTS, 480, 48'000, false);
    accumulator.observe(kPTS + 10'000'000 + jump, 480, 48'000, false);
    const auto summary = accumulator.summary();
    EXPECT_EQ(summary.continuityBreaches, breaches);
    EXPECT_EQ(summary.maximumAdjacentResidualNS, jump);
    EXPECT_EQ(summary.comparable, breaches == 0);
  }
}

TEST(AudioClockAccumulator, BrokenInputMakesTheMeasurementOutOfRange) {
  const struct {
    const char* name;
    std::uint64_t pts;
    std::uint32_t frames;
    double rate;
  } cases[] = {
      {"other sample rate", kPTS + 10'000'000, 480, 44'100},
      {"earlier than the first", kPTS - 1, 480, 48'000},
      {"no frames", kPTS + 10'000'000, 0, 48'000},
      {"too many frames", kPTS + 10'000'000, 96'001, 48'000},
      {"rate below 8 kHz", kPTS + 10'000'000, 480, 7'999},
      {"rate not finite", kPTS + 10'000'000, 480, std::numeric_limits<double>::quiet_NaN()},
      {"more than a day later", kPTS + 86'400'000'000'001, 480, 48'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioClockAccumulator accumulator;
    accumulator.observe(kPTS, 480, 48'000, false);
    accumulator.observe(c.pts, c.frames, c.rate, false);
    accumulator.observe(kPTS + 20'000'000, 480, 48'000, false);  // stays invalid
    const auto summary = accumulator.summary();
    EXPECT_TRUE(summary.outOfRange);
    EXPECT_FALSE(summary.comparable);
    EXPECT_FALSE(summary.elapsedPTSNS);
    EXPECT_FALSE(summary.expectedElapsedNS);
    EXPECT_FALSE(summary.residualNS);
    EXPECT_EQ(summary.observations, 3u);
  }
}

TEST(AudioClockAccumulator, DriftOverLongRunIsReportedInPartsPerMillion) {
  // A device that claims 48 kHz but whose clock runs 100 ppm fast.
  AudioClockAccumulator accumulator;
  for (std::uint64_t buffer = 0; buffer <= 1'200; ++buffer)  // 12 s of 10 ms buffers
    accumulator.observe(kPTS + buffer * 10'001'000, 480, 48'000, false);
  const auto summary = accumulator.summary();
  ASSERT_TRUE(summary.comparable);
  ASSERT_TRUE(summary.rateErrorPPM);
  EXPECT_NEAR(*summary.rateErrorPPM, 100.0, 1e-6);
  EXPECT_EQ(summary.residualNS, 1'200'000);
  EXPECT_EQ(summary.maximumAbsoluteResidualNS, 1'200'000u);

  accumulator.observe(kPTS + 1'201ull * 10'001'000, 480, 48'000, true);
  EXPECT_FALSE(accumulator.summary().comparable);
  EXPECT_EQ(accumulator.summary().fallbackCount, 1u);
}

TEST(AudioClockSummary, JSONLeavesAbsentValuesOut) {
  AudioClockAccumulator accumulator;
  nlohmann::json empty = accumulator.summary();
  EXPECT_EQ(
      empty.dump(),
      R"({"comparable":false,"continuityBreaches":0,"fallbackCount":0,"maximumAbsoluteResidualNS":0,)"
      R"("maximumAdjacentResidualNS":0,"observations":0,"outOfRange":false})");
  accumulator.observe(kPTS, 480, 48'000, false);
  nlohmann::json one = accumulator.summary();
  EXPECT_EQ(one["residualNS"], 0);
  EXPECT_EQ(one["elapsedPTSNS"], 0);
  EXPECT_FALSE(one.contains("rateErrorPPM"));
}

}  // namespace
}  // namespace norvale
