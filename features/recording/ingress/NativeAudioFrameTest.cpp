/*
 * Pins the limits of a valid frame, the cutting of a live suffix, and the text forms of the audio
 * enumerations and failure kinds. Frames come from one helper with fixed identities, so a test
 * names just the bytes, gap flag, sample number and time it cares about. The enumeration and
 * failure tests hold exact spellings and numbers, so renaming or reordering a case shows up here.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "features/recording/ingress/AudioRetentionPolicy.h"
#include "features/recording/ingress/AudioTesting.h"
#include "features/recording/ingress/NativeAudioFrame.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using testing::failureOf;
using testing::uuidForTesting;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

NativeAudioFrame makeFrame(std::vector<std::uint8_t> bytes, bool gap = false,
                           std::uint64_t firstSample = 0, std::uint64_t monoStart = 0) {
  return NativeAudioFrame(uuidForTesting(1), uuidForTesting(2), AudioSource::microphone,
                          uuidForTesting(3), firstSample, monoStart, PCMBytes(std::move(bytes)),
                          gap);
}

// Most limits are tested on both sides, one step apart, so that an off-by-one in a comparison
// fails a row. The refused sizes 4,802 and 478 are even, which leaves the length limits as the
// reason for refusal.
TEST(NativeAudioFrame, ValidatesBytesGapsAndArithmeticBounds) {
  struct Case {
    const char* name;
    std::size_t bytes;
    bool gap;
    std::uint64_t firstSample;
    std::uint64_t monoStart;
    std::uint8_t fill;
    bool accepted;
  };
  const Case cases[] = {
      {"one sample", 2, false, 0, 0, 7, true},
      {"largest frame", 4'800, false, 0, 0, 7, true},
      {"one sample too many", 4'802, false, 0, 0, 7, false},
      {"odd byte count", 3, false, 0, 0, 7, false},
      {"empty", 0, false, 0, 0, 7, false},
      {"gap of 240 samples", 480, true, 0, 0, 0, true},
      {"gap of 239 samples", 478, true, 0, 0, 0, false},
      {"gap of 2,400 samples", 4'800, true, 0, 0, 0, true},
      {"gap with a non-zero byte", 480, true, 0, 0, 1, false},
      {"last sample number", 2, false, kMax, 0, 7, false},
      {"end sample exactly at the limit", 2, false, kMax - 1, 0, 7, true},
      // One sample lasts 41,666 ns.
      {"end time exactly at the limit", 2, false, 0, kMax - 41'666, 7, true},
      {"end time one past the limit", 2, false, 0, kMax - 41'665, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes(c.bytes, c.fill);
    // Just byte 100 is set, so the row passes only if the silence check looks beyond the first
    // bytes. The comma keeps both assignments under the if.
    if (c.gap && c.fill != 0) bytes.assign(c.bytes, 0), bytes[100] = c.fill;
    const auto failure = failureOf([&] { makeFrame(bytes, c.gap, c.firstSample, c.monoStart); });
    if (c.accepted)
      EXPECT_FALSE(failure.has_value());
    else
      EXPECT_EQ(failure, AudioCaptureFailure::Kind::invalidPCM);
  }
}

TEST(NativeAudioFrame, LiveSuffixSkipsDeliveredSamplesAndKeepsIdentity) {
  std::vector<std::uint8_t> bytes(960);
  // Each byte holds its own index modulo 256, so the expected first and last bytes of a suffix
  // reveal where the cut fell.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  // 960 bytes are 480 samples, so the frame covers samples 1,000 to 1,479.
  const auto frame = makeFrame(bytes, false, 1'000, 5'000'000);

  const auto whole = frame.liveSuffix(1'000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->sourceFirstSample(), 1'000u);
  EXPECT_EQ(whole->sampleCount(), 480u);
  EXPECT_TRUE(frame.liveSuffix(0).has_value());

  // 1,480 is the first position past the frame, where nothing is left to deliver.
  EXPECT_FALSE(frame.liveSuffix(1'480).has_value());
  EXPECT_FALSE(frame.liveSuffix(kMax).has_value());

  // Skipping one sample drops two bytes, so the suffix starts with byte value 2 and 41,666 ns
  // later.
  const auto rest = frame.liveSuffix(1'001);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->id(), frame.id());
  EXPECT_EQ(rest->epoch(), frame.epoch());
  EXPECT_EQ(rest->segmentID(), frame.segmentID());
  EXPECT_EQ(rest->sourceFirstSample(), 1'001u);
  EXPECT_EQ(rest->sampleCount(), 479u);
  EXPECT_EQ(rest->monoStartNS(), 5'000'000u + 41'666u);
  EXPECT_EQ(rest->pcm16LE().span()[0], 2);
  EXPECT_EQ(rest->pcm16LE().span().back(), static_cast<std::uint8_t>(959));

  // 240 samples in: the duration is computed, not accumulated (10 ms exactly).
  EXPECT_EQ(frame.liveSuffix(1'240)->monoStartNS(), 5'000'000u + 10'000'000u);
}

// Cutting this 240-sample gap at 101 would leave 239 samples, fewer than a gap may have, so the
// gap is dropped as a whole.
TEST(NativeAudioFrame, LiveSuffixNeverSplitsAGap) {
  const auto gap = makeFrame(std::vector<std::uint8_t>(480, 0), true, 100);
  EXPECT_TRUE(gap.liveSuffix(100).has_value());
  EXPECT_FALSE(gap.liveSuffix(101).has_value());
}

TEST(AudioEnumerations, RawValuesRoundTripExactly) {
  for (const auto source : allAudioSources)
    EXPECT_EQ(audioSourceFromRawValue(rawValue(source)), source);
  EXPECT_EQ(rawValue(AudioSource::microphone), "MIC");
  EXPECT_EQ(rawValue(AudioSource::system), "SYSTEM");
  EXPECT_EQ(rawValue(AudioRetentionPolicy::retain), "RETAIN");
  EXPECT_EQ(rawValue(AudioRetentionPolicy::discard), "DISCARD");
  EXPECT_EQ(audioRetentionPolicyFromRawValue("DISCARD"), AudioRetentionPolicy::discard);
  // Lookup is case-sensitive and reports an unknown name as an empty result, whereas the JSON
  // conversions below throw.
  EXPECT_FALSE(audioSourceFromRawValue("mic"));
  EXPECT_FALSE(audioRetentionPolicyFromRawValue("retain"));

  EXPECT_EQ(nlohmann::json(AudioSource::system), "SYSTEM");
  EXPECT_EQ(nlohmann::json("MIC").get<AudioSource>(), AudioSource::microphone);
  EXPECT_THROW(nlohmann::json("Mic").get<AudioSource>(), nlohmann::json::type_error);
  EXPECT_THROW(nlohmann::json(1).get<AudioRetentionPolicy>(), nlohmann::json::type_error);
}

TEST(AudioCaptureFailure, CodesAreTheCaseNamesInOrder) {
  EXPECT_EQ(AudioCaptureFailure(AudioCaptureFailure::Kind::invalidPCM).code(), "invalidPCM");
  EXPECT_EQ(AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt).code(),
            "invalidReceipt");
  EXPECT_STREQ(AudioCaptureFailure(AudioCaptureFailure::Kind::ramLimit).what(), "ramLimit");
  // Fixes the numeric position of this case, so inserting a case before it fails the test.
  EXPECT_EQ(static_cast<int>(AudioCaptureFailure::Kind::ramLimit), 16);
  // Relies on the kinds being numbered from 0 to caseCount - 1 without holes.
  for (int index = 0; index < AudioCaptureFailure::caseCount; ++index) {
    const auto kind = static_cast<AudioCaptureFailure::Kind>(index);
    EXPECT_EQ(AudioCaptureFailure::fromRawValue(AudioCaptureFailure::rawValue(kind)), kind);
  }
  EXPECT_FALSE(AudioCaptureFailure::fromRawValue("INVALID_PCM"));
}

}  // namespace
}  // namespace norvale
