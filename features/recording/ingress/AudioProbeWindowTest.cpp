/*
 * Drives windows through arm(), observe() and freeze() with chosen times and checks the resulting
 * summary, mainly the reason the pair gives for refusing. Times are built from kProbeStart, which
 * leaves room for instants before the start. feed() supplies long steady streams, while single
 * observe() calls place a buffer on an exact boundary. The last test covers the timestamp
 * conversion by itself.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "features/recording/ingress/AudioProbeTimestamp.h"
#include "features/recording/ingress/AudioProbeWindow.h"

namespace norvale {
namespace {

constexpr std::uint64_t kProbeSecond = 1'000'000'000;
constexpr std::uint64_t kProbeStart = 1'000 * kProbeSecond;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string reasonOf(const AudioProbeWindow& window) {
  return window.summary().pair.unavailableReason.value_or("");
}

// Feeds 10 ms buffers of a clean 48 kHz stream from `from` to `to` (relative
// to kProbeStart), arrivals shifted by `arrivalOffset`.
void feed(AudioProbeWindow& window, AudioProbeSource source, std::uint64_t from, std::uint64_t to,
          std::uint64_t arrivalOffset = 0) {
  // 480 frames at 48 kHz last 10 ms, the same as the step, so presentation times run on without a
  // gap. `to` is exclusive: feeding to 29 s puts the last buffer at 28.99 s. The offset moves
  // arrivals but not presentation times, which count from an unrelated 77 s.
  for (std::uint64_t t = from; t < to; t += 10'000'000)
    window.observe(source, kProbeStart + t + arrivalOffset, 77 * kProbeSecond + t, 480, 48'000,
                   false);
}

// One second beyond each length limit, plus an empty selection; the limits themselves must pass.
TEST(AudioProbeWindow, UnusableRequestsAreInvalidAtOnce) {
  for (const auto& window :
       {AudioProbeWindow(9, {AudioProbeSource::system}),
        AudioProbeWindow(301, {AudioProbeSource::system}), AudioProbeWindow(30, {})}) {
    EXPECT_TRUE(window.isInvalid());
    EXPECT_EQ(reasonOf(window), "INVALID_CLOCK");
  }
  EXPECT_FALSE(AudioProbeWindow(10, {AudioProbeSource::system}).isInvalid());
  EXPECT_FALSE(AudioProbeWindow(300, {AudioProbeSource::system}).isInvalid());
}

TEST(AudioProbeWindow, ObservationsOutsideTheWindowOnlyCount) {
  AudioProbeWindow window(30, {AudioProbeSource::microphone});
  EXPECT_EQ(reasonOf(window), "NOT_ARMED");
  // No start exists yet, so this arrival is counted but neither stored nor compared with later
  // ones.
  EXPECT_FALSE(window.observe(AudioProbeSource::microphone, 5, 0, 480, 48'000, false));
  EXPECT_FALSE(
      window.observe(AudioProbeSource::system, 5, 0, 480, 48'000, false));  // unselected: nothing
  window.arm(kProbeStart);
  EXPECT_FALSE(
      window.observe(AudioProbeSource::microphone, kProbeStart - 1, 0, 480, 48'000, false));
  EXPECT_TRUE(window.observe(AudioProbeSource::microphone, kProbeStart, 0, 480, 48'000, false));
  // The end is exclusive: an arrival exactly 30 s after the start falls outside.
  EXPECT_FALSE(window.observe(AudioProbeSource::microphone, kProbeStart + 30 * kProbeSecond, 0, 480,
                              48'000, false));
  window.freeze(kProbeStart + 30 * kProbeSecond);
  EXPECT_FALSE(window.observe(AudioProbeSource::microphone, kProbeStart + 31 * kProbeSecond, 0, 480,
                              48'000, false));
  // After the freeze an unselected source is counted too, unlike before arming, which is why the
  // late count below is 2 and the early one 1.
  EXPECT_FALSE(window.observe(AudioProbeSource::system, kProbeStart + 31 * kProbeSecond, 0, 480,
                              48'000, false));

  const auto summary = window.summary();
  EXPECT_FALSE(summary.invalidClock);
  EXPECT_EQ(summary.ignoredBeforeArm, 1u);
  EXPECT_EQ(summary.ignoredOutsideWindow, 2u);
  EXPECT_EQ(summary.ignoredAfterFreeze, 2u);
  ASSERT_EQ(summary.sources.size(), 1u);
  EXPECT_EQ(summary.sources[0].full.firstArrivalRelativeNS, 0u);
  EXPECT_EQ(summary.sources[0].full.clock.observations, 1u);
  EXPECT_FALSE(
      summary.sources[0].postWarmup.firstArrivalRelativeNS);  // r = 0 feeds only the full window
  EXPECT_EQ(summary.pair.unavailableReason, "SINGLE_SOURCE");
  const nlohmann::json pair = summary.pair;
  EXPECT_TRUE(pair["startArrivalSkewNS"].is_null());
  EXPECT_TRUE(pair["pairedInternalResidualDifferenceNS"].is_null());
  EXPECT_EQ(pair["crossSourcePTSOffset"], "UNMEASURED");
}

// Each case breaks one timing rule on an otherwise usable window. In the overflow case the end
// comes to exactly kMax, which arm() refuses just like a sum that wraps.
TEST(AudioProbeWindow, BrokenClocksInvalidateTheWindow) {
  const struct {
    const char* name;
    std::function<void(AudioProbeWindow&)> act;
  } cases[] = {
      {"armed twice",
       [](AudioProbeWindow& w) {
         w.arm(kProbeStart);
         w.arm(kProbeStart + 1);
       }},
      {"armed at the last instant", [](AudioProbeWindow& w) { w.arm(kMax); }},
      {"end would overflow", [](AudioProbeWindow& w) { w.arm(kMax - 30 * kProbeSecond); }},
      {"arrival going backwards outside the window",
       [](AudioProbeWindow& w) {
         w.arm(kProbeStart);
         // Both arrivals lie past the 30 s end, so this shows that ordering is checked even for
         // buffers that aren't measured.
         w.observe(AudioProbeSource::system, kProbeStart + 40 * kProbeSecond, 0, 480, 48'000,
                   false);
         w.observe(AudioProbeSource::system, kProbeStart + 39 * kProbeSecond, 0, 480, 48'000,
                   false);
       }},
      {"arrival at the last instant",
       [](AudioProbeWindow& w) {
         w.arm(kProbeStart);
         w.observe(AudioProbeSource::system, kMax, 0, 480, 48'000, false);
       }},
      {"frozen before an observed arrival",
       [](AudioProbeWindow& w) {
         w.arm(kProbeStart);
         w.observe(AudioProbeSource::system, kProbeStart + 5 * kProbeSecond, 0, 480, 48'000, false);
         w.freeze(kProbeStart + 5 * kProbeSecond - 1);
       }},
      {"frozen before the start",
       [](AudioProbeWindow& w) {
         w.arm(kProbeStart);
         w.freeze(kProbeStart - 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window per case, since the invalid mark can't be cleared.
    AudioProbeWindow window(30, {AudioProbeSource::system, AudioProbeSource::microphone});
    c.act(window);
    EXPECT_TRUE(window.isInvalid());
    EXPECT_EQ(reasonOf(window), "INVALID_CLOCK");
  }
}

// The streams are identical except for the microphone's delay, tried at the 100 ms limit and 1 ns
// over it. Feeding starts at 10 s, so every buffer is past warm-up and the warm span is 18.99 s,
// well over the required 10 s.
TEST(AudioProbeWindow, PairComparesCleanSourcesWithinTheSkewLimit) {
  const struct {
    std::uint64_t offset;
    const char* reason;
  } cases[] = {{100'000'000, nullptr}, {100'000'001, "ENDPOINT_SKEW"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    AudioProbeWindow window(30, {AudioProbeSource::microphone, AudioProbeSource::system});
    window.arm(kProbeStart);
    feed(window, AudioProbeSource::system, 10 * kProbeSecond, 29 * kProbeSecond);
    feed(window, AudioProbeSource::microphone, 10 * kProbeSecond, 29 * kProbeSecond, c.offset);
    window.freeze(kProbeStart + 30 * kProbeSecond);
    const auto summary = window.summary();
    ASSERT_EQ(summary.sources.size(), 2u);
    // System comes first although the constructor was given the microphone first.
    EXPECT_EQ(summary.sources[0].source, AudioProbeSource::system);
    EXPECT_EQ(summary.pair.startArrivalSkewNS, c.offset);
    EXPECT_EQ(summary.pair.endArrivalSkewNS, c.offset);
    if (c.reason) {
      EXPECT_EQ(summary.pair.unavailableReason, c.reason);
      EXPECT_FALSE(summary.pair.pairedInternalResidualDifferenceNS);
    } else {
      EXPECT_FALSE(summary.pair.unavailableReason);
      // Both clocks got identical presentation times, lengths and rates, and arrivals aren't
      // passed to them, so the residuals cancel despite the offset.
      EXPECT_EQ(summary.pair.pairedInternalResidualDifferenceNS, 0);
    }
  }
}

TEST(AudioProbeWindow, PairReasonsForIncompleteMeasurements) {
  {
    AudioProbeWindow window(30, {AudioProbeSource::microphone, AudioProbeSource::system});
    window.arm(kProbeStart);
    feed(window, AudioProbeSource::system, 0, 29 * kProbeSecond);
    feed(window, AudioProbeSource::microphone, 0, 9 * kProbeSecond);  // never past warm-up
    // The summary is read without freezing, as the pair doesn't require it.
    EXPECT_EQ(reasonOf(window), "MISSING_SOURCE");
  }
  {
    AudioProbeWindow window(30, {AudioProbeSource::microphone, AudioProbeSource::system});
    window.arm(kProbeStart);
    feed(window, AudioProbeSource::system, 0, 19 * kProbeSecond);
    feed(window, AudioProbeSource::microphone, 0, 19 * kProbeSecond);
    EXPECT_EQ(reasonOf(window), "SHORT_OBSERVATION");  // 9 s after warm-up
  }
  {
    AudioProbeWindow window(30, {AudioProbeSource::microphone, AudioProbeSource::system});
    window.arm(kProbeStart);
    feed(window, AudioProbeSource::system, 0, 29 * kProbeSecond);
    feed(window, AudioProbeSource::microphone, 0, 29 * kProbeSecond);
    // Microphone arrivals now end at 29.005 s against 28.99 s for system, a skew of just 15 ms, so
    // the refusal comes from the clock and not the endpoints.
    window.observe(AudioProbeSource::microphone, kProbeStart + 29 * kProbeSecond + 5'000'000,
                   77 * kProbeSecond + 29 * kProbeSecond + 50'000'000, 480, 48'000,
                   false);  // a 40 ms jump: a continuity breach
    const auto summary = window.summary();
    EXPECT_EQ(summary.pair.unavailableReason, "SOURCE_NOT_COMPARABLE");
    EXPECT_TRUE(summary.pair.startArrivalSkewNS.has_value());
    const nlohmann::json json = summary;
    EXPECT_EQ(json["sources"][1]["source"], "MIC");
    EXPECT_TRUE(json["sources"][1]["postWarmup"].contains("firstArrivalRelativeNS"));
  }
}

// Each refused call departs from an accepted one in a single respect: epoch, numeric flag, sign,
// finiteness or size.
TEST(AudioProbeTimestamp, ConvertsOnlyPlainNumericTimes) {
  EXPECT_EQ(AudioProbeTimestamp::nanoseconds(1.5, true, 0), 1'500'000'000u);
  EXPECT_EQ(AudioProbeTimestamp::nanoseconds(0, true, 0), 0u);
  EXPECT_FALSE(AudioProbeTimestamp::nanoseconds(1.5, true, 1));
  EXPECT_FALSE(AudioProbeTimestamp::nanoseconds(1.5, false, 0));
  EXPECT_FALSE(AudioProbeTimestamp::nanoseconds(-0.5, true, 0));
  EXPECT_FALSE(AudioProbeTimestamp::nanoseconds(std::numeric_limits<double>::infinity(), true, 0));
  EXPECT_FALSE(AudioProbeTimestamp::nanoseconds(std::numeric_limits<double>::quiet_NaN(), true, 0));
  // The limit is about 18'446'744'073.71 s, so this is some 0.29 s over it.
  EXPECT_FALSE(AudioProbeTimestamp::nanoseconds(18'446'744'074.0, true, 0));  // 2^64 ns and more
}

}  // namespace
}  // namespace norvale
