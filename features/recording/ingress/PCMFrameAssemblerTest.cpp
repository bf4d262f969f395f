/*
 * Checks that audio cut into frames loses nothing, keeps one continuous sample count and gets its
 * times from that count. The slicer is tested alone first, for numbering, ids and refusals, and
 * then through the assembler, which adds pending audio, flushing, gaps and the end of a segment.
 * Most assembler tests feed runs with a rising arrival time and compare the frames with times
 * computed separately from the sample number. The last tests run the float path beside the byte
 * path and expect identical frames.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "base/crypto/CryptoError.h"
#include "base/crypto/SecureRandom.h"
#include "features/recording/ingress/AudioSampleKernels.h"
#include "features/recording/ingress/AudioTesting.h"
#include "features/recording/ingress/PCMFrameAssembler.h"
#include "features/recording/ingress/PCMFrameSlicer.h"

namespace norvale {
namespace {

using testing::failureOf;
using testing::uuidForTesting;
using Kind = AudioCaptureFailure::Kind;

// Not zero, so a frame time that left out the origin would fail.
constexpr std::uint64_t kOrigin = 7'000'000'000;

PCMFrameAssembler makeAssembler(std::uint64_t origin = kOrigin) {
  return PCMFrameAssembler(uuidForTesting(1), AudioSource::system, origin, uuidForTesting(2));
}

// Bytes whose every 16-bit sample is its own running index, so any lost,
// repeated or reordered sample shows in the output.
std::vector<std::uint8_t> countingPCM(std::uint64_t firstSample, std::size_t samples) {
  std::vector<std::uint8_t> bytes(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    // The index wraps after 65,535, and the low byte is stored first to match the little-endian
    // PCM: sample 258 becomes the bytes 2, 1.
    const auto value = static_cast<std::uint16_t>(firstSample + i);
    bytes[i * 2] = static_cast<std::uint8_t>(value & 0xff);
    bytes[i * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  return bytes;
}

// Multiplies before dividing, so only the final result is rounded down: sample 50 is 2,083,333 ns
// after the origin, while 50 times a rounded 41,666 would give 2,083,300.
std::uint64_t timeOfSample(std::uint64_t sample) {
  return kOrigin + sample * 1'000'000'000 / 24'000;
}

TEST(PCMFrameSlicer, CutsRunsIntoNumberedFramesTimedFromTheRunStart) {
  PCMFrameSlicer slicer(uuidForTesting(1), AudioSource::microphone, uuidForTesting(2));
  // 48,000 samples are 96,000 bytes, the longest run one call takes, and make exactly 20 full
  // frames.
  const auto frames = slicer.slice(countingPCM(0, 48'000), 1'000, false);
  ASSERT_EQ(frames.size(), 20u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].sourceFirstSample(), i * 2'400);
    EXPECT_EQ(frames[i].monoStartNS(), 1'000 + i * 100'000'000);
    EXPECT_EQ(frames[i].sampleCount(), 2'400u);
    EXPECT_EQ(frames[i].segmentID(), uuidForTesting(2));
  }
  EXPECT_NE(frames[0].id(), frames[1].id());
  EXPECT_EQ(slicer.nextSample(), 48'000u);

  // A run of 7 samples, then 2,401: times come from each run's own start.
  const auto odd = slicer.slice(countingPCM(0, 2'401), 5'000, false);
  ASSERT_EQ(odd.size(), 2u);
  // Sample numbers carry on from the earlier run, while the times restart at the 5,000 passed with
  // this one.
  EXPECT_EQ(odd[1].sourceFirstSample(), 48'000u + 2'400u);
  EXPECT_EQ(odd[1].sampleCount(), 1u);
  EXPECT_EQ(odd[1].monoStartNS(), 5'000u + 100'000'000u);
}

TEST(PCMFrameSlicer, FrameIdsStayDistinctVersion4AcrossIdBatches) {
  PCMFrameSlicer slicer(uuidForTesting(1), AudioSource::microphone, uuidForTesting(2));
  std::set<std::string> ids;
  std::size_t frames = 0;
  // 20 frames per run, until more than two batches of ids are used up.
  for (std::size_t run = 0; run * 20 <= 2 * PCMFrameSlicer::idBatch; ++run) {
    for (const auto& frame : slicer.slice(countingPCM(0, 48'000), 0, false)) {
      // In a version 4 UUID the high half of byte 6 is the version, and the top two bits of byte 8
      // are the variant.
      EXPECT_EQ(frame.id().bytes()[6] >> 4, 4);
      EXPECT_EQ(frame.id().bytes()[8] >> 6, 0b10);
      ids.insert(frame.id().lowercaseString());
      ++frames;
    }
  }
  EXPECT_GT(frames, 2 * PCMFrameSlicer::idBatch);
  // The set drops duplicates, so the sizes match only if no id came up twice, within a batch or
  // across two.
  EXPECT_EQ(ids.size(), frames);
}

TEST(PCMFrameSlicer, FailedIdDrawLeavesTheSliceUndone) {
  PCMFrameSlicer slicer(uuidForTesting(1), AudioSource::microphone, uuidForTesting(2));
  {
    // The forced failure lasts until the inner scope closes, so the slice after it draws ids
    // normally.
    crypto::ScopedRandomFailureForTesting failure;
    EXPECT_THROW(slicer.slice(countingPCM(0, 2'400), 0, false), crypto::CryptoError);
    EXPECT_EQ(slicer.nextSample(), 0u);
  }
  const auto frames = slicer.slice(countingPCM(0, 2'400), 0, false);
  ASSERT_EQ(frames.size(), 1u);
  // The retry gets sample 0, which shows that the failed call used up no sample numbers.
  EXPECT_EQ(frames[0].sourceFirstSample(), 0u);
}

TEST(PCMFrameSlicer, RefusedSliceLeavesTheSampleCountAlone) {
  PCMFrameSlicer slicer(uuidForTesting(1), AudioSource::microphone, uuidForTesting(2));
  // Starting from ten samples lets the test tell an unchanged count from one reset to zero.
  slicer.slice(countingPCM(0, 10), 0, false);
  // Each row breaks one rule: 96,002 bytes is one sample over the limit for a run, 4,802 one over
  // the limit for a gap, and 478 one under the shortest gap.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool gap;
  } cases[] = {
      {"over 2 s", std::vector<std::uint8_t>(96'002), false},
      {"empty", {}, false},
      {"odd", std::vector<std::uint8_t>(3), false},
      {"gap longer than a frame", std::vector<std::uint8_t>(4'802), true},
      {"gap shorter than 10 ms", std::vector<std::uint8_t>(478), true},
      {"gap that is not silence", std::vector<std::uint8_t>(480, 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf([&] { slicer.slice(c.bytes, 0, c.gap); }), Kind::invalidPCM);
    EXPECT_EQ(slicer.nextSample(), 10u);
  }
}

TEST(PCMFrameAssembler, RunsAcrossBufferBoundariesBecomeContiguousFrames) {
  // Arbitrary device-sized runs (in samples), none aligned with 2,400.
  const std::vector<std::size_t> runs = {1, 2'399, 2'400, 441, 4'999, 7, 12'000, 1'153};
  // The runs add up to 23,400 samples, which make nine full frames and a last one of 1,800. The
  // first two runs, 1 and 2,399, fill a frame exactly, and the run of 12,000 spans several.
  const std::size_t total = std::accumulate(runs.begin(), runs.end(), std::size_t{0});

  auto assembler = makeAssembler();
  std::vector<NativeAudioFrame> frames;
  std::uint64_t fed = 0;
  std::uint64_t arrival = 1;
  for (const auto samples : runs) {
    for (auto& frame : assembler.append(countingPCM(fed, samples), arrival))
      frames.push_back(std::move(frame));
    fed += samples;
    // Arrivals must not go backwards while a partial frame is pending.
    arrival += 10'000'000;
  }
  if (auto last = assembler.finish()) frames.push_back(std::move(*last));

  // Adding 2,399 before dividing rounds up, which counts the short last frame.
  ASSERT_EQ(frames.size(), (total + 2'399) / 2'400);
  std::uint64_t expectedSample = 0;
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.sourceFirstSample(), expectedSample);
    EXPECT_EQ(frame.monoStartNS(), timeOfSample(expectedSample));
    // Rebuilds the expected bytes from the running sample number, so a sample lost at a run
    // boundary would shift everything after it.
    EXPECT_EQ(frame.pcm16LE(), PCMBytes(countingPCM(expectedSample, frame.sampleCount())));
    expectedSample += frame.sampleCount();
  }
  EXPECT_EQ(expectedSample, total);
  EXPECT_EQ(assembler.acceptedSamples(), total);
  EXPECT_EQ(assembler.emittedSamples(), total);
  EXPECT_EQ(assembler.pendingBytes(), 0u);
  EXPECT_EQ(assembler.endTimestampNS(), timeOfSample(total));
}

TEST(PCMFrameAssembler, TwoFullFramesFromOneRun) {
  auto assembler = makeAssembler();
  // 9,601 is refused for being odd, 96,002 for its length alone.
  EXPECT_EQ(failureOf([&] { assembler.append(std::vector<std::uint8_t>(9'601), 0); }),
            Kind::invalidPCM);
  EXPECT_EQ(failureOf([&] { assembler.append(std::vector<std::uint8_t>(96'002), 0); }),
            Kind::invalidPCM);
  EXPECT_EQ(assembler.acceptedSamples(), 0u);
  const auto frames = assembler.append(std::vector<std::uint8_t>(9'600), 0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].sourceFirstSample(), 0u);
  EXPECT_EQ(frames[0].monoStartNS(), kOrigin);
  EXPECT_EQ(frames[1].sourceFirstSample(), 2'400u);
  EXPECT_EQ(frames[1].monoStartNS(), kOrigin + 100'000'000);
}

TEST(PCMFrameAssembler, PartialFrameFlushesAfter100MillisecondsAndTimingFollowsSamples) {
  auto assembler = makeAssembler();
  const std::uint64_t t = 50'000;
  EXPECT_TRUE(assembler.append(std::vector<std::uint8_t>(100, 3), t).empty());
  // One nanosecond short of the 100 ms limit, so the frame must stay pending.
  EXPECT_FALSE(assembler.flushIfDue(t + 99'999'999));
  const auto partial = assembler.flushIfDue(t + 100'000'000);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->sampleCount(), 50u);
  // The frame is timed from the origin; the arrival time t decides only when it is flushed.
  EXPECT_EQ(partial->monoStartNS(), kOrigin);
  EXPECT_FALSE(assembler.flushIfDue(t + 500'000'000));  // nothing pending any more

  const auto next = assembler.append(std::vector<std::uint8_t>(4'800), t + 200'000'000);
  ASSERT_EQ(next.size(), 1u);
  // The audio arrived 200 ms later, yet it follows on at sample 50, and its time advances by just
  // the 2,083,333 ns those 50 samples last.
  EXPECT_EQ(next[0].sourceFirstSample(), 50u);
  EXPECT_EQ(next[0].monoStartNS(), kOrigin + 2'083'333);
}

TEST(PCMFrameAssembler, ClocksRunningBackwardsAreRefused) {
  auto assembler = makeAssembler();
  assembler.append(std::vector<std::uint8_t>(100), 1'000);
  EXPECT_EQ(failureOf([&] { assembler.append(std::vector<std::uint8_t>(100), 999); }),
            Kind::invalidState);
  EXPECT_EQ(failureOf([&] { assembler.flushIfDue(999); }), Kind::invalidState);
  EXPECT_EQ(assembler.pendingBytes(), 100u);
  // A later run keeps the first arrival as the age of the partial frame.
  assembler.append(std::vector<std::uint8_t>(100), 90'000'000);
  // Measured from the first arrival at 1,000 this is exactly 100 ms; measured from the second run
  // it would be about 10 ms and nothing would be flushed.
  EXPECT_TRUE(assembler.flushIfDue(100'001'000).has_value());
}

TEST(PCMFrameAssembler, InputGapsBecomeSilenceFramesOfAtLeastTenMilliseconds) {
  // 2,639 is the largest count that needs a shortened chunk, 2,399 and 240, and 2,640 the smallest
  // that takes a full chunk first. 4,900 takes one full chunk and then splits its remaining 2,500
  // the same way.
  const struct {
    std::int64_t samples;
    std::vector<std::uint64_t> chunks;
  } cases[] = {
      {240, {240}},
      {2'400, {2'400}},
      {2'500, {2'260, 240}},
      {2'639, {2'399, 240}},
      {2'640, {2'400, 240}},
      {4'900, {2'400, 2'260, 240}},
      {12'000, {2'400, 2'400, 2'400, 2'400, 2'400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    // A new assembler for each row, so expected sample numbers start at 0.
    auto assembler = makeAssembler();
    const auto frames = assembler.insertInputGap(c.samples);
    ASSERT_EQ(frames.size(), c.chunks.size());
    std::uint64_t sample = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(frames[i].isInputGap());
      EXPECT_EQ(frames[i].sampleCount(), c.chunks[i]);
      EXPECT_EQ(frames[i].sourceFirstSample(), sample);
      EXPECT_EQ(frames[i].monoStartNS(), timeOfSample(sample));
      sample += c.chunks[i];
    }
    EXPECT_EQ(assembler.acceptedSamples(), static_cast<std::uint64_t>(c.samples));
  }

  auto assembler = makeAssembler();
  EXPECT_EQ(failureOf([&] { assembler.insertInputGap(239); }), Kind::invalidPCM);
  EXPECT_EQ(failureOf([&] { assembler.insertInputGap(12'001); }), Kind::invalidPCM);
  // The parameter is signed, so a negative count is refused as out of range and does not turn into
  // a huge one.
  EXPECT_EQ(failureOf([&] { assembler.insertInputGap(-240); }), Kind::invalidPCM);
}

TEST(PCMFrameAssembler, GapFlushesThePendingPartialFrameFirst) {
  auto assembler = makeAssembler();
  assembler.append(countingPCM(0, 50), 0);
  const auto frames = assembler.insertInputGap(480);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_FALSE(frames[0].isInputGap());
  EXPECT_EQ(frames[0].sampleCount(), 50u);
  EXPECT_TRUE(frames[1].isInputGap());
  EXPECT_EQ(frames[1].sourceFirstSample(), 50u);
  EXPECT_EQ(frames[1].sampleCount(), 480u);
  // Audio after the gap continues the count.
  const auto after = assembler.append(countingPCM(0, 2'400), 1);
  ASSERT_EQ(after.size(), 1u);
  // 50 samples of audio and 480 of silence come before this frame.
  EXPECT_EQ(after[0].sourceFirstSample(), 530u);
}

TEST(PCMFrameAssembler, EndedSegmentRefusesFurtherWork) {
  for (const bool invalidate : {false, true}) {
    SCOPED_TRACE(invalidate ? "invalidate" : "finish");
    auto assembler = makeAssembler();
    // Leaves 50 samples pending, so that finish() has something to return and invalidate()
    // something to drop.
    assembler.append(std::vector<std::uint8_t>(100), 0);
    if (invalidate) {
      assembler.invalidate();
      EXPECT_EQ(assembler.pendingBytes(), 0u);
    } else {
      const auto last = assembler.finish();
      ASSERT_TRUE(last);
      EXPECT_EQ(last->sampleCount(), 50u);
    }
    EXPECT_EQ(failureOf([&] { assembler.append(std::vector<std::uint8_t>(2), 0); }),
              Kind::invalidState);
    EXPECT_EQ(failureOf([&] { assembler.flushIfDue(1'000'000'000); }), Kind::invalidState);
    EXPECT_EQ(failureOf([&] { assembler.finish(); }), Kind::invalidState);
    // A gap on an ended segment reports invalidPCM, unlike the other calls, because that check
    // shares one condition with the range check.
    EXPECT_EQ(failureOf([&] { assembler.insertInputGap(240); }), Kind::invalidPCM);
  }
}

TEST(PCMFrameAssembler, EndTimestampAndTimeOverflow) {
  auto assembler = makeAssembler();
  EXPECT_FALSE(assembler.endTimestampNS().has_value());
  assembler.append(std::vector<std::uint8_t>(4'800), 0);
  EXPECT_EQ(assembler.endTimestampNS(), kOrigin + 100'000'000);

  // An origin so late that 100 ms more would not fit in 64 bits.
  auto late = makeAssembler(std::numeric_limits<std::uint64_t>::max() - 50'000'000);
  EXPECT_EQ(failureOf([&] { late.append(std::vector<std::uint8_t>(4'800), 0); }), Kind::invalidPCM);
  EXPECT_EQ(late.acceptedSamples(), 0u);
  // 2,400 bytes last 50 ms and end exactly at the 64-bit limit, so they are accepted. They are
  // half a frame, so none comes out.
  EXPECT_EQ(late.append(std::vector<std::uint8_t>(2'400), 0).size(), 0u);
}

TEST(PCMFrameAssembler, SampleCountsStayExactOverLongRuns) {
  // Ten minutes of 441-sample runs: the frame times must match the sample
  // count exactly. A rounding error of one nanosecond per run would be off by
  // tens of microseconds by then.
  auto assembler = makeAssembler();
  const std::vector<std::uint8_t> run(882);
  std::uint64_t frames = 0;
  std::uint64_t lastStart = 0;
  std::uint64_t lastFirstSample = 0;
  // 14,400,000 samples hold 32,653 whole runs, or 14,399,973 samples, which leave a partial frame
  // pending at the end.
  const std::uint64_t total = 24'000ull * 600;
  for (std::uint64_t fed = 0; fed + 441 <= total; fed += 441) {
    for (const auto& frame : assembler.append(run, fed)) {
      ++frames;
      lastStart = frame.monoStartNS();
      lastFirstSample = frame.sourceFirstSample();
    }
  }
  EXPECT_EQ(lastFirstSample, (frames - 1) * 2'400);
  EXPECT_EQ(lastStart, timeOfSample(lastFirstSample));
  EXPECT_EQ(assembler.acceptedSamples(), (total / 441) * 441);
  // Each accepted sample is either in an emitted frame or still pending.
  EXPECT_EQ(assembler.emittedSamples() + assembler.pendingBytes() / 2, assembler.acceptedSamples());
}

}  // namespace

namespace quantised_append_test {

// `count` resampled samples from sample `first` on: a ramp through the
// whole range and past it, so every run quantises to distinct values and
// the ends clip.
std::vector<float> ramp(std::size_t first, std::size_t count) {
  std::vector<float> samples(count);
  // Index 0 gives -1.15 and index 3,000 about 1.158, after which the ramp starts over. Counting
  // from `first` makes successive calls continue one signal.
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>(static_cast<double>((first + i) % 3'001) / 1'300.0 - 1.15);
  return samples;
}

// Quantises in a single call, giving reference bytes to compare with what the assembler writes
// piece by piece.
std::vector<std::uint8_t> quantised(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 2);
  AudioSampleKernels::best().quantise(samples.data(), samples.size(), bytes.data());
  return bytes;
}

}  // namespace quantised_append_test

namespace {

TEST(PCMFrameAssembler, QuantisedRunsMakeTheFramesTheirBytesMake) {
  // Runs (in samples) that start and end inside frames, fill one exactly,
  // span several and are as short as one sample.
  const std::vector<std::size_t> runs = {240, 1, 2'159, 2'400, 5'003, 240, 2, 9'000, 1'355};
  // Both assemblers get the same samples at the same arrival times, one as floats and one as bytes
  // already quantised. The runs add up to 20,400 samples, so the ninth and last frame is half
  // full.
  auto fromSamples = makeAssembler();
  auto fromBytes = makeAssembler();
  std::vector<NativeAudioFrame> made;
  std::vector<NativeAudioFrame> expected;
  std::size_t fed = 0;
  std::uint64_t arrival = 1;
  for (const std::size_t count : runs) {
    const auto samples = quantised_append_test::ramp(fed, count);
    fromSamples.appendQuantised(samples, arrival, made);
    fromBytes.append(quantised_append_test::quantised(samples), arrival, expected);
    fed += count;
    arrival += 10'000'000;
    // Compared after each run, so a difference shows at the run that caused it and not just in the
    // final frames.
    EXPECT_EQ(fromSamples.pendingBytes(), fromBytes.pendingBytes());
  }
  if (auto last = fromSamples.finish()) made.push_back(std::move(*last));
  if (auto last = fromBytes.finish()) expected.push_back(std::move(*last));

  ASSERT_EQ(made.size(), expected.size());
  ASSERT_EQ(made.size(), (fed + 2'399) / 2'400);
  for (std::size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(made[i].sourceFirstSample(), expected[i].sourceFirstSample());
    EXPECT_EQ(made[i].monoStartNS(), expected[i].monoStartNS());
    EXPECT_EQ(made[i].pcm16LE(), expected[i].pcm16LE());
  }
  EXPECT_EQ(fromSamples.acceptedSamples(), fed);
}

TEST(PCMFrameAssembler, RefusedQuantisedRunLeavesThePendingFrameAlone) {
  auto assembler = makeAssembler();
  std::vector<NativeAudioFrame> frames;
  // 1,000 samples stay pending as 2,000 bytes, with 20 as their arrival time.
  const auto first = quantised_append_test::ramp(0, 1'000);
  assembler.appendQuantised(first, 20, frames);
  // Earlier than the pending frame's arrival, then too long for one call.
  const auto second = quantised_append_test::ramp(1'000, 2'000);
  EXPECT_EQ(failureOf([&] { assembler.appendQuantised(second, 19, frames); }), Kind::invalidState);
  const auto tooLong =
      quantised_append_test::ramp(1'000, PCMFrameSlicer::maximumSliceBytes / 2 + 1);
  EXPECT_EQ(failureOf([&] { assembler.appendQuantised(tooLong, 30, frames); }), Kind::invalidPCM);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(assembler.acceptedSamples(), 1'000u);

  // The same samples that were refused at 19 are accepted at 30, since the refusal took none of
  // them.
  assembler.appendQuantised(second, 30, frames);
  ASSERT_EQ(frames.size(), 1u);
  auto expected = quantised_append_test::quantised(first);
  const auto rest = quantised_append_test::quantised(second);
  // The pending 2,000 bytes need 2,800 more to fill a frame, so the other 1,200 bytes of this run
  // stay pending.
  expected.insert(expected.end(), rest.begin(), rest.begin() + 2'800);
  EXPECT_EQ(frames[0].pcm16LE(), PCMBytes(expected));
}

}  // namespace
}  // namespace norvale
