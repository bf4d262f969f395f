#include <gtest/gtest.h>

#include <cmath>

#include "platform/pulse/PulseCaptureTimeline.h"

namespace norvale {
namespace {

constexpr double kRate = 48'000;
constexpr std::uint64_t kStart = 5'000'000'000;

TEST(PulseCaptureTimelineTest, NothingUntilTheServerReportsTiming) {
  PulseCaptureTimeline timeline;
  EXPECT_EQ(timeline.place(std::nullopt, 480, kRate), std::nullopt);
  timeline.skip(480, kRate);
  EXPECT_EQ(timeline.place(kStart, 480, kRate), kStart);
  // Later reads without an estimate continue the projection.
  EXPECT_EQ(timeline.place(std::nullopt, 480, kRate), kStart + 10'000'000);
}

// Reads of 5 and 10 ms whose estimates wobble by up to ±12 ms, as the server's
// do: every read starts within a millisecond of where the previous one ended.
TEST(PulseCaptureTimelineTest, WobblingEstimatesOfContiguousReadsStayContiguous) {
  PulseCaptureTimeline timeline;
  std::uint64_t truth = kStart;
  std::optional<std::uint64_t> previousEnd;
  for (int read = 0; read < 2'000; ++read) {
    const std::uint64_t frames = read % 3 == 0 ? 240 : 480;
    const double wobble = 12'000'000.0 * std::sin(read * 1.7);
    auto placed = timeline.place(static_cast<std::uint64_t>(static_cast<double>(truth) + wobble),
                                 frames, kRate);
    ASSERT_TRUE(placed);
    if (previousEnd) {
      const double step = static_cast<double>(*placed) - static_cast<double>(*previousEnd);
      ASSERT_LE(std::fabs(step), PulseCaptureTimeline::maximumStepNS + 1) << "read " << read;
    }
    ASSERT_LE(std::fabs(static_cast<double>(*placed) - static_cast<double>(truth)), 13'000'000.0)
        << "read " << read;
    previousEnd = *placed + static_cast<std::uint64_t>(frames / kRate * 1e9);
    truth += static_cast<std::uint64_t>(frames / kRate * 1e9);
  }
}

// A card whose clock runs 100 ppm slow against the monotonic clock: the
// projection follows without ever jumping.
TEST(PulseCaptureTimelineTest, FollowsClockDriftWithoutJumps) {
  PulseCaptureTimeline timeline;
  std::optional<std::uint64_t> placed;
  double truth = kStart;
  for (int read = 0; read < 60'000; ++read) {  // ten minutes of 10 ms reads
    placed = timeline.place(static_cast<std::uint64_t>(truth), 480, kRate);
    truth += 10'000'000.0 * (1 + 100e-6);
  }
  EXPECT_NEAR(static_cast<double>(*placed), truth - 10'001'000.0, 1'000'000.0);
}

// The reading thread stalls (the process was stopped, the machine busy);
// then it reads the fragments that waited, one after another at once, and
// each read's estimate is "now" less the little still queued behind it. The
// samples are contiguous all along, so no read may jump, however long the
// stall: each starts where the previous ended, give or take the follow step.
TEST(PulseCaptureTimelineTest, TheBacklogOfAStalledReaderStaysContiguous) {
  struct Case {
    std::uint64_t stallNS;
    std::uint32_t readFrames;
  };
  for (const Case& c :
       {Case{300'000'000, 480}, Case{2'000'000'000, 1'440}, Case{5'000'000'000, 1'440}}) {
    SCOPED_TRACE(c.stallNS);
    PulseCaptureTimeline timeline;
    const auto readNS = static_cast<std::uint64_t>(c.readFrames / kRate * 1e9);
    std::uint64_t truth = kStart;
    for (int read = 0; read < 100; ++read, truth += readNS)
      ASSERT_EQ(timeline.place(truth, c.readFrames, kRate), truth);
    std::uint64_t previousEnd = truth;
    const std::uint64_t stallEnd = truth + c.stallNS;
    const auto backlogReads = static_cast<int>(c.stallNS / readNS);
    for (int read = 0; read < backlogReads + 100; ++read, truth += readNS) {
      const std::uint64_t estimate = read < backlogReads ? stallEnd - readNS : truth;
      auto placed = timeline.place(estimate, c.readFrames, kRate);
      ASSERT_TRUE(placed);
      ASSERT_LE(std::fabs(static_cast<double>(*placed) - static_cast<double>(previousEnd)),
                PulseCaptureTimeline::maximumStepNS + 1)
          << "read " << read << " after the stall";
      previousEnd = *placed + readNS;
    }
  }
}

TEST(PulseCaptureTimelineTest, OneLateReadMovesLittleButAPersistentJumpIsTakenAsAGap) {
  PulseCaptureTimeline timeline;
  EXPECT_EQ(timeline.place(kStart, 480, kRate), kStart);
  // One read 300 ms late (a stalled thread): the projection barely moves.
  auto late = timeline.place(kStart + 310'000'000, 480, kRate);
  EXPECT_NEAR(static_cast<double>(*late), kStart + 10'000'000.0,
              PulseCaptureTimeline::maximumStepNS);
  // 200 ms of samples the server dropped: every later estimate agrees, and
  // after a few reads the timeline jumps with them.
  std::uint64_t estimate = kStart + 20'000'000 + 200'000'000;
  std::optional<std::uint64_t> placed;
  for (int read = 0; read < PulseCaptureTimeline::reanchorReads; ++read, estimate += 10'000'000)
    placed = timeline.place(estimate, 480, kRate);
  EXPECT_EQ(placed, estimate - 10'000'000);
  // A hole of 480 frames moves the projection by 10 ms.
  timeline.skip(480, kRate);
  EXPECT_EQ(timeline.place(std::nullopt, 480, kRate), estimate + 10'000'000);
}

}  // namespace
}  // namespace norvale
