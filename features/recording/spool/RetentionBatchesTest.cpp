#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/recording/spool/MemoryAudioSpoolKeyStore.h"
#include "features/recording/spool/RetainedAudioSpool.h"
#include "features/recording/spool/RetentionBatches.h"
#include "features/recording/spool/SpoolFileRules.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

const crypto::UUID batchSession = *crypto::UUID::parse("b0b0b0b0-1111-4222-8333-444444444444");
const crypto::UUID batchEpoch = *crypto::UUID::parse("e0e0e0e0-1111-4222-8333-444444444444");
const crypto::UUID segmentA = *crypto::UUID::parse("aaaa0000-1111-4222-8333-444444444444");
const crypto::UUID segmentB = *crypto::UUID::parse("bbbb0000-1111-4222-8333-444444444444");

class RetentionBatchesTest : public testing::Test {
 protected:
  RetentionBatchesTest()
      : keys(std::make_shared<MemoryAudioSpoolKeyStore>()),
        spool(RetainedAudioSpool::Options{
            .root = std::filesystem::canonical(scratch.path()) / "spool",
            .sessionID = batchSession,
            .keyStore = keys,
            .scope =
                RetainedSpoolScope("https://api.example.jp|0f6b8d0e-7a1c-4b7e-9a55-1c2d3e4f5a6b"),
            .authorization = SpoolRetentionAuthorization(batchSession, 0, 3600, 0, false, 1, 1),
            .monotonicNow = [this] { return spoolNow; }}),
        batches(spool, batchSession, [this](const crypto::UUID& id) {
          return withoutRecord.count(id.lowercaseString()) > 0;
        }) {}

  // The next frame of `source` in `segment`: `bytes` of PCM, right after the
  // previous one of that source, starting at `startNS`.
  NativeAudioFrame frame(AudioSource source, const crypto::UUID& segment, std::size_t bytes,
                         std::uint64_t startNS = 0) {
    std::uint64_t& next = nextSample[source];
    std::vector<std::uint8_t> pcm(bytes, static_cast<std::uint8_t>(next));
    NativeAudioFrame made(crypto::UUID::random(), batchEpoch, source, segment, next, startNS,
                          PCMBytes(std::move(pcm)), false);
    next += bytes / 2;
    return made;
  }

  // Adds `count` frames, returning the chunks stored on the way.
  std::vector<RetentionBatches::Stored> add(int count, AudioSource source,
                                            const crypto::UUID& segment, std::size_t bytes) {
    std::vector<RetentionBatches::Stored> stored;
    for (int i = 0; i < count; ++i) {
      for (auto& chunk : batches.retain(frame(source, segment, bytes), 1)) {
        stored.push_back(std::move(chunk));
      }
    }
    return stored;
  }

  files::TemporaryDirectoryForTesting scratch;
  std::shared_ptr<MemoryAudioSpoolKeyStore> keys;
  double spoolNow = 1;
  RetainedAudioSpool spool;
  std::set<std::string> withoutRecord;
  RetentionBatches batches;
  std::map<AudioSource, std::uint64_t> nextSample;
};

TEST_F(RetentionBatchesTest, AChunkIsStoredWhenItsPCMOrItsFrameCountIsFull) {
  // 49 full frames and one that brings the batch to exactly 240000 bytes.
  auto stored = add(49, AudioSource::microphone, segmentA, 4800);
  EXPECT_TRUE(stored.empty());
  stored = add(1, AudioSource::microphone, segmentA, 4800);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].ids.size(), 50u);
  EXPECT_EQ(spool.read(0).first.sampleCount, 120000);
  EXPECT_FALSE(batches.hasOpenBatch(AudioSource::microphone));

  // 49 full frames and a small one: 235202 bytes. The next full frame would
  // go past 240000, so the open batch is stored first and a new one begins.
  add(49, AudioSource::microphone, segmentA, 4800);
  EXPECT_TRUE(add(1, AudioSource::microphone, segmentA, 2).empty());
  stored = add(1, AudioSource::microphone, segmentA, 4800);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(spool.read(1).first.sampleCount, 117601);
  EXPECT_TRUE(batches.hasOpenBatch(AudioSource::microphone));

  // The 80th frame stores the chunk although its PCM is small.
  batches.dropAll();
  EXPECT_TRUE(add(79, AudioSource::system, segmentA, 2).empty());
  stored = add(1, AudioSource::system, segmentA, 2);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sequence, 2u);
  EXPECT_EQ(stored[0].ids.size(), 80u);
  EXPECT_EQ(spool.pendingSequences(), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST_F(RetentionBatchesTest, ANewSegmentStoresOnlyItsOwnSourcesBatch) {
  add(3, AudioSource::microphone, segmentA, 480);
  add(2, AudioSource::system, segmentA, 480);
  const auto stored = add(1, AudioSource::microphone, segmentB, 480);
  ASSERT_EQ(stored.size(), 1u);
  const auto [metadata, pcm] = spool.read(stored[0].sequence);
  EXPECT_EQ(metadata.source, AudioSource::microphone);
  EXPECT_EQ(metadata.segmentID, segmentA);
  EXPECT_EQ(metadata.sampleCount, 720);
  EXPECT_TRUE(batches.hasOpenBatch(AudioSource::system));
  EXPECT_TRUE(batches.hasOpenBatch(AudioSource::microphone));
}

TEST_F(RetentionBatchesTest, OpenBatchesWaitOneSecondUnlessForced) {
  batches.retain(frame(AudioSource::microphone, segmentA, 480, 5'000'000'000), 1);
  batches.retain(frame(AudioSource::system, segmentA, 480, 5'500'000'000), 1);
  EXPECT_TRUE(batches.flushDue(5'999'999'999, false).empty());
  auto stored = batches.flushDue(6'000'000'000, false);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(spool.read(stored[0].sequence).first.source, AudioSource::microphone);
  // A first frame in the future counts as new.
  EXPECT_TRUE(batches.flushDue(1'000'000'000, false).empty());
  stored = batches.flushDue(5'500'000'001, true);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(batches.hasOpenBatch(AudioSource::system));
}

// A waiter sleeps until nextDueNS: a nanosecond earlier stores nothing, at
// it the batch goes, and the next due time is the other batch's.
TEST_F(RetentionBatchesTest, TheNextDueTimeIsWhenTheOldestOpenBatchWouldBeStored) {
  EXPECT_EQ(batches.nextDueNS(5'000'000'000), std::nullopt);
  batches.retain(frame(AudioSource::system, segmentA, 480, 5'500'000'000), 1);
  batches.retain(frame(AudioSource::microphone, segmentA, 480, 5'000'000'000), 1);
  EXPECT_EQ(batches.nextDueNS(5'600'000'000), std::optional<std::uint64_t>(6'000'000'000));
  // Seen before its first frame began, a batch counts as new.
  EXPECT_EQ(batches.nextDueNS(1'000'000'000), std::optional<std::uint64_t>(2'000'000'000));
  EXPECT_TRUE(batches.flushDue(5'999'999'999, false).empty());
  ASSERT_EQ(batches.flushDue(6'000'000'000, false).size(), 1u);
  EXPECT_EQ(batches.nextDueNS(6'000'000'000), std::optional<std::uint64_t>(6'500'000'000));
  EXPECT_TRUE(batches.flushDue(6'499'999'999, false).empty());
  ASSERT_EQ(batches.flushDue(6'500'000'000, false).size(), 1u);
  EXPECT_EQ(batches.nextDueNS(6'500'000'000), std::nullopt);
}

TEST_F(RetentionBatchesTest, FramesWithoutARecordStillCountInTheOffsets) {
  const auto first = frame(AudioSource::microphone, segmentA, 480);
  const auto accepted = frame(AudioSource::microphone, segmentA, 960);
  const auto third = frame(AudioSource::microphone, segmentA, 200);
  withoutRecord.insert(accepted.id().lowercaseString());
  for (const auto& f : {first, accepted, third}) batches.retain(f, 1);
  const auto stored = batches.flush(AudioSource::microphone);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->ids.size(), 3u);
  ASSERT_EQ(stored->records.size(), 2u);
  EXPECT_EQ(stored->records[0].byteOffset, 0);
  EXPECT_EQ(stored->records[1].id, third.id());
  EXPECT_EQ(stored->records[1].byteOffset, 1440);
  EXPECT_EQ(stored->records[1].firstSample, third.sourceFirstSample());
  EXPECT_EQ(spool.read(0).second.size(), 1640u);

  // A chunk whose frames all went without a record has no records.
  const auto lone = frame(AudioSource::system, segmentA, 480);
  withoutRecord.insert(lone.id().lowercaseString());
  batches.retain(lone, 1);
  EXPECT_TRUE(batches.flush(AudioSource::system)->records.empty());
}

TEST_F(RetentionBatchesTest, AFailedStoreKeepsTheBatchAndTheSequence) {
  add(3, AudioSource::microphone, segmentA, 480);
  spoolNow = 3600;  // past the authorization's deadline
  try {
    batches.flush(AudioSource::microphone);
    ADD_FAILURE() << "stored";
  } catch (const AudioCaptureFailure& failure) {
    EXPECT_EQ(failure.kind(), AudioCaptureFailure::Kind::expired);
  }
  EXPECT_TRUE(batches.hasOpenBatch(AudioSource::microphone));
  EXPECT_EQ(batches.nextSequence(), 0u);
}

// The frames of a chunk leave RAM once its store returns: by then the chunk
// must be in its directory for good, its name placed and the directory
// synced. A directory that cannot be synced fails the store, leaves no chunk
// under the name and keeps the batch, so the frames stay.
TEST_F(RetentionBatchesTest, AChunksDirectoryIsSyncedBeforeItsFramesAreReleased) {
  add(3, AudioSource::microphone, segmentA, 480);
  std::vector<std::string> steps;
  {
    ScopedSpoolWriteFaultsForTesting observed(
        {.observe = [&](std::string_view step) { steps.emplace_back(step); }});
    ASSERT_TRUE(batches.flush(AudioSource::microphone));
    steps.emplace_back("released");
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"synced file", "placed 0.sealed", "synced directory",
                                             "released"}));

  add(3, AudioSource::microphone, segmentA, 480);
  {
    ScopedSpoolWriteFaultsForTesting faults({.failDirectorySync = true});
    try {
      batches.flush(AudioSource::microphone);
      ADD_FAILURE() << "stored";
    } catch (const AudioCaptureFailure& failure) {
      EXPECT_EQ(failure.kind(), AudioCaptureFailure::Kind::spoolFailure);
    }
  }
  EXPECT_TRUE(batches.hasOpenBatch(AudioSource::microphone));
  EXPECT_EQ(batches.nextSequence(), 1u);
  EXPECT_EQ(spool.pendingSequences(), std::vector<std::uint64_t>{0});
  ASSERT_TRUE(batches.flush(AudioSource::microphone));
  EXPECT_EQ(spool.pendingSequences(), (std::vector<std::uint64_t>{0, 1}));

  // A renewed expiry replaces the manifest the same way.
  steps.clear();
  {
    ScopedSpoolWriteFaultsForTesting observed(
        {.observe = [&](std::string_view step) { steps.emplace_back(step); }});
    spool.authorize(SpoolRetentionAuthorization(batchSession, 0, 7200, 0, false, 1, 2));
  }
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(steps.end() - 2, steps.end()),
            (std::vector<std::string>{"placed manifest.json", "synced directory"}));
}

}  // namespace
}  // namespace norvale
