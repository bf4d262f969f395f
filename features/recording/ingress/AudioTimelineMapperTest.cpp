/*
 * Feeds hand-built frames to the mapper and checks the position each gets on a timeline of 24,000
 * samples per second counted from a shared origin, or the kind of failure it is refused with.
 * Frames are built by make() and passed to map() in order, because a mapper remembers where each
 * source's segment stands and judges the next frame against that. Several refusals are also
 * checked for side effects: the segment must stand where it stood before.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/log/LogCapture.h"
#include "features/recording/ingress/AudioTesting.h"
#include "features/recording/ingress/AudioTimelineMapper.h"

namespace norvale {
namespace {

using testing::failureOf;
using testing::uuidForTesting;
using Kind = AudioCaptureFailure::Kind;

constexpr std::uint64_t kOrigin = 50'000'000'000;
constexpr std::uint64_t kSecond = 1'000'000'000;
const crypto::UUID kEpoch = uuidForTesting(1);

// The default 2,400 samples last 100 ms, so the next frame of a segment that began at 0 starts at
// sample 2,400. The tests fill the members by position, so their order matters.
struct FrameSpec {
  unsigned id;
  unsigned segment;
  std::uint64_t firstSample;
  std::uint64_t monoStart;
  std::size_t samples = 2'400;
  AudioSource source = AudioSource::microphone;
  crypto::UUID epoch = kEpoch;
  std::uint8_t fill = 1;
};

// A sample takes two bytes, so 2,400 samples become 4,800 bytes, all equal to fill. Changing fill
// alone gives other audio under the same id and range.
NativeAudioFrame make(const FrameSpec& spec) {
  return NativeAudioFrame(uuidForTesting(spec.id), spec.epoch, spec.source,
                          uuidForTesting(spec.segment), spec.firstSample, spec.monoStart,
                          PCMBytes(std::vector<std::uint8_t>(spec.samples * 2, spec.fill)), false);
}

TEST(AudioTimelineMapper, PlacesASegmentByItsFirstFrameTimeThenBySampleCount) {
  AudioTimelineMapper mapper(false);
  const auto first = mapper.map(make({10, 100, 0, kOrigin + kSecond}), kOrigin);
  EXPECT_EQ(first.sourceFirstSample(), 24'000u);
  EXPECT_EQ(first.monoStartNS(), kOrigin + kSecond);
  EXPECT_EQ(first.id(), uuidForTesting(10));
  // The next frame's own time is off by 3 ms; only its sample number counts.
  const auto second = mapper.map(make({11, 100, 2'400, kOrigin + kSecond + 103'000'000}), kOrigin);
  // By count this is 24,000 + 2,400; the frame's own time, 1.103 s, would have given 26,472.
  EXPECT_EQ(second.sourceFirstSample(), 26'400u);
  EXPECT_EQ(second.monoStartNS(), kOrigin + kSecond + 103'000'000);

  // Sub-sample times round down: 1 ns after the origin is still position 0.
  AudioTimelineMapper fine(false);
  // A sample lasts about 41,666.67 ns, so 41,666 ns falls just short of position 1 and 41,667 ns
  // just reaches it. Each time needs a new mapper, since only a segment's first frame is placed by
  // its time.
  EXPECT_EQ(fine.map(make({1, 1, 0, kOrigin + 41'666}), kOrigin).sourceFirstSample(), 0u);
  AudioTimelineMapper next(false);
  EXPECT_EQ(next.map(make({1, 1, 0, kOrigin + 41'667}), kOrigin).sourceFirstSample(), 1u);
}

TEST(AudioTimelineMapper, RepeatedFrameMapsToTheSameResult) {
  AudioTimelineMapper mapper(false);
  const auto frame = make({10, 100, 0, kOrigin});
  const auto first = mapper.map(frame, kOrigin);
  const auto again = mapper.map(frame, kOrigin);
  EXPECT_EQ(again.id(), first.id());
  EXPECT_EQ(again.sourceFirstSample(), first.sourceFirstSample());

  // Same id and range but other bytes: a repeat is accepted only when its audio matches too.
  auto altered = FrameSpec{10, 100, 0, kOrigin};
  altered.fill = 2;
  EXPECT_EQ(failureOf([&] { mapper.map(make(altered), kOrigin); }), Kind::invalidPCM);
  // The refusal changed nothing: the segment continues at 2,400.
  EXPECT_EQ(mapper.map(make({11, 100, 2'400, kOrigin}), kOrigin).sourceFirstSample(), 2'400u);
}

// A refusal ends the recording: the log says which check refused the frame,
// with its place and size.
TEST(AudioTimelineMapper, RefusesFramesThatBreakTheirSegment) {
  const struct {
    const char* name;
    FrameSpec frame;
    std::uint64_t origin;
    Kind failure;
    const char* logged;  // none for a refusal that is not invalid PCM
  } cases[] = {
      {"skips ahead",
       {11, 100, 2'401, kOrigin},
       kOrigin,
       Kind::invalidPCM,
       "(sample 2401, 2400 samples, mono start 50000000000 ns): its segment stands at sample "
       "2400"},
      {"repeats a range under a new id",
       {12, 100, 0, kOrigin},
       kOrigin,
       Kind::invalidPCM,
       "its segment stands at sample 2400"},
      {"another origin",
       {11, 100, 2'400, kOrigin},
       kOrigin + 1,
       Kind::invalidPCM,
       "the origin moved from 50000000000 ns to 50000000001 ns"},
      {"another epoch",
       {11, 100, 2'400, kOrigin, 2'400, AudioSource::microphone, uuidForTesting(2)},
       kOrigin,
       Kind::staleEpoch,
       nullptr},
      {"new segment mid-way",
       {11, 101, 480, kOrigin + kSecond},
       kOrigin,
       Kind::invalidPCM,
       "a new segment that does not begin at sample 0"},
      {"new segment before the origin",
       {11, 101, 0, kOrigin - 20'000'000},
       kOrigin,
       Kind::invalidPCM,
       "it starts 20000000 ns before the recording's origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Segment 100 already covers samples 0 to 2,399 when the bad frame comes. Passing true shows
    // that a new segment starting mid-way is refused even by a mapper that allows this for its
    // first one.
    AudioTimelineMapper mapper(true);
    mapper.map(make({10, 100, 0, kOrigin}), kOrigin);
    // Capturing starts after the accepted frame, so the lines counted below belong to the refused
    // one.
    log::LogCaptureForTesting log;
    EXPECT_EQ(failureOf([&] { mapper.map(make(c.frame), c.origin); }), c.failure);
    EXPECT_EQ(mapper.segment(AudioSource::microphone)->next, 2'400u);
    const auto lines = log.lines();
    if (!c.logged) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::error);
    EXPECT_EQ(lines[0].domain, "recording");
    EXPECT_NE(lines[0].message.find("timeline: refused a microphone frame"), std::string::npos)
        << lines[0].message;
    EXPECT_NE(lines[0].message.find(c.logged), std::string::npos) << lines[0].message;
  }

  // With no segment yet, the origin is still a lower bound, here missed by 1 ns.
  AudioTimelineMapper mapper(false);
  EXPECT_EQ(failureOf([&] {
              mapper.map(make({10, 100, 0, kOrigin - 1}), kOrigin);
            }),
            Kind::invalidPCM);
}

TEST(AudioTimelineMapper, MidSegmentStartOnlyForTheFirstSegmentWhenAllowed) {
  AudioTimelineMapper strict(false);
  EXPECT_EQ(failureOf([&] {
              strict.map(make({10, 100, 480, kOrigin + kSecond}), kOrigin);
            }),
            Kind::invalidPCM);

  AudioTimelineMapper resuming(true);
  // Sample 480 is placed by the frame's time at 24,000, so sample 2,880 lands 2,400 later, at
  // 26,400.
  EXPECT_EQ(resuming.map(make({10, 100, 480, kOrigin + kSecond}), kOrigin).sourceFirstSample(),
            24'000u);
  EXPECT_EQ(resuming.map(make({11, 100, 2'880, kOrigin + kSecond}), kOrigin).sourceFirstSample(),
            26'400u);
  // Segment 100 has used up the allowance. The refused frame leaves no trace, so the same ids are
  // accepted below once the segment begins at 0.
  EXPECT_EQ(failureOf([&] {
              resuming.map(make({12, 101, 480, kOrigin + 2 * kSecond}), kOrigin);
            }),
            Kind::invalidPCM);
  EXPECT_EQ(resuming.map(make({12, 101, 0, kOrigin + 2 * kSecond}), kOrigin).sourceFirstSample(),
            48'000u);
}

TEST(AudioTimelineMapper, NewSegmentMayLeaveAGapButNeverOverlap) {
  // The first segment ends at timeline sample 24,000 + 2,400 = 26,400, which
  // is 1.1 s after the origin. One sample earlier is 1.1 s − 41,667 ns.
  const std::uint64_t end = kOrigin + kSecond + 100'000'000;
  // The early start lies 1,099,958,333 ns after the origin, just under 26,399 samples and so
  // inside the first segment.
  for (const auto& [start, accepted] : std::vector<std::pair<std::uint64_t, bool>>{
           {end - 41'667, false}, {end, true}, {end + 5 * kSecond, true}}) {
    SCOPED_TRACE(start);
    AudioTimelineMapper mapper(false);
    mapper.map(make({10, 100, 0, kOrigin + kSecond}), kOrigin);
    const auto failure = failureOf([&] { mapper.map(make({11, 101, 0, start}), kOrigin); });
    if (accepted) {
      EXPECT_FALSE(failure);
      // base is the timeline position of the segment's sample 0: 26,400 without a gap, 146,400
      // after the 5 s one.
      EXPECT_EQ(mapper.segment(AudioSource::microphone)->base,
                (start - kOrigin) * 24'000 / kSecond);
    } else {
      EXPECT_EQ(failure, Kind::invalidPCM);
      EXPECT_EQ(mapper.segment(AudioSource::microphone)->id, uuidForTesting(100));
    }
  }
}

TEST(AudioTimelineMapper, SourcesMapIndependentlyAgainstOneOrigin) {
  AudioTimelineMapper mapper(false);
  mapper.map(make({10, 100, 0, kOrigin + 2 * kSecond}), kOrigin);
  // This frame is mapped second but starts 1 s before the microphone's. It is accepted because
  // order and overlap are judged within one source.
  FrameSpec system{20, 200, 0, kOrigin + kSecond};
  system.source = AudioSource::system;
  EXPECT_EQ(mapper.map(make(system), kOrigin).sourceFirstSample(), 24'000u);
  EXPECT_EQ(mapper.map(make({11, 100, 2'400, kOrigin}), kOrigin).sourceFirstSample(),
            48'000u + 2'400u);
}

TEST(AudioTimelineMapper, LongSegmentDoesNotDriftFromSampleCount) {
  // An hour of frames whose own timestamps wander: positions follow samples.
  AudioTimelineMapper mapper(false);
  std::uint64_t sample = 0;
  for (unsigned i = 0; i < 36'000; ++i) {
    // The offset stays under 3 ms, or 72 samples, and is 0 for the first frame, which fixes the
    // segment at 3 × 24,000 = 72,000.
    const std::uint64_t jitter = (i * 7'919) % 3'000'000;
    const auto mapped =
        mapper.map(make({1'000 + i, 100, sample, kOrigin + 3 * kSecond + jitter}), kOrigin);
    ASSERT_EQ(mapped.sourceFirstSample(), 72'000 + sample);
    sample += 2'400;
  }
}

}  // namespace
}  // namespace norvale
