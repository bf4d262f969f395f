/*
 * Runs every kernel copy that this processor supports against fixed cases and against plain scalar
 * arithmetic done in the test itself. Buffer lengths and value positions are picked so that
 * samples pass through the vector loops and the one-by-one tails of both widths. Output buffers
 * carry guard elements past the end, and the traces name the copy that failed. Copies the
 * processor cannot run are not exercised.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "features/recording/ingress/AudioSampleKernels.h"

namespace norvale {
namespace {

using InstructionSet = AudioSampleKernels::InstructionSet;

const char* nameOf(InstructionSet set) {
  switch (set) {
    case InstructionSet::baseline:
      return "baseline";
    case InstructionSet::avx2:
      return "AVX2";
    case InstructionSet::avx512:
      return "AVX-512";
  }
  return "?";
}

std::vector<std::int16_t> quantised(const AudioSampleKernels& kernels,
                                    const std::vector<float>& samples) {
  // The two spare bytes hold a pattern that exposes a write past the end, and they give an empty
  // input a real output buffer.
  std::vector<std::uint8_t> bytes(samples.size() * 2 + 2, 0xAB);
  kernels.quantise(samples.data(), samples.size(), bytes.data());
  // Nothing is written past the last sample.
  EXPECT_EQ(bytes[samples.size() * 2], 0xAB);
  EXPECT_EQ(bytes[samples.size() * 2 + 1], 0xAB);
  std::vector<std::int16_t> words(samples.size());
  // Joins the bytes low one first whatever the host's own order: 0x00, 0x20 gives 0x2000, which is
  // 8,192.
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::int16_t>(bytes[i * 2] | bytes[i * 2 + 1] << 8);
  return words;
}

TEST(AudioSampleKernels, TheBaselineIsAlwaysThereAndTheBestIsOneOfThem) {
  const auto all = AudioSampleKernels::supported();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().instructionSet, InstructionSet::baseline);
  // best() takes the last entry of supported(), so the kernel table must stay ordered from
  // narrowest to widest.
  EXPECT_EQ(AudioSampleKernels::best().instructionSet, all.back().instructionSet);
  for (const auto& kernels : all) {
    EXPECT_NE(kernels.mixStereo, nullptr);
    EXPECT_NE(kernels.quantise, nullptr);
  }
}

TEST(AudioSampleKernels, QuantiserRoundsHalvesAwayFromZeroAndClips) {
  // One step of the 16-bit output. It is a power of two, so scaling by 32,768 undoes it exactly
  // and an input such as 2.5f * lsb is a true tie.
  constexpr float lsb = 1.0f / 32'768;
  const struct {
    float input;
    std::int16_t expected;
  } cases[] = {
      {0.0f, 0},
      {-0.0f, 0},
      {0.49f * lsb, 0},
      {0.5f * lsb, 1},
      {-0.5f * lsb, -1},
      {-0.49f * lsb, 0},
      {1.5f * lsb, 2},
      {2.5f * lsb, 3},
      {-2.5f * lsb, -3},
      {1'000.25f * lsb, 1'000},
      {-1'000.75f * lsb, -1'001},
      {0.5f, 16'384},
      {32'766.5f * lsb, 32'767},
      {1.0f, 32'767},
      {3.0f, 32'767},
      {-1.0f, -32'768},
      {-32'767.5f * lsb, -32'768},
      {-3.0f, -32'768},
      {std::numeric_limits<float>::infinity(), 32'767},
      {-std::numeric_limits<float>::infinity(), -32'768},
      {std::numeric_limits<float>::quiet_NaN(), -32'768},
      {std::numeric_limits<float>::denorm_min(), 0},
  };
  for (const auto& kernels : AudioSampleKernels::supported()) {
    SCOPED_TRACE(nameOf(kernels.instructionSet));
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "input " << c.input);
      // Every position of a buffer longer than two 16-lane vectors, so the
      // value goes through each lane of the vector loop and the tail loop.
      for (std::size_t at = 0; at < 37; ++at) {
        // The filler quantises to 0.25 * 32,768 = 8,192, a value no case expects, so a result
        // written to the wrong lane stands out.
        std::vector<float> samples(37, 0.25f);
        samples[at] = c.input;
        const auto words = quantised(kernels, samples);
        ASSERT_EQ(words[at], c.expected) << "at " << at;
        // The modulo lets the last position, 36, check position 0 as its neighbour.
        ASSERT_EQ(words[(at + 1) % 37], 8'192);
      }
    }
  }
}

TEST(AudioSampleKernels, EveryCopyQuantisesLikeRoundingTheClippedScaledValue) {
  // The fixed seed gives the same samples on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Reaching past full scale makes about one sample in six clip.
  std::uniform_real_distribution<float> level(-1.2f, 1.2f);
  // 4,099 is 4,096 + 3, so with 8 or 16 lanes three samples are left for the tail loop.
  std::vector<float> samples(4'099);
  for (auto& sample : samples) sample = level(random);
  std::vector<std::int16_t> expected(samples.size());
  // Clamping comes before rounding so that the result fits 16 bits: 1.2 scales to about 39,322 and
  // becomes 32,767. std::lround takes halves away from zero, the rule the kernels follow.
  for (std::size_t i = 0; i < samples.size(); ++i)
    expected[i] = static_cast<std::int16_t>(
        std::lround(std::clamp(samples[i] * 32'768.0f, -32'768.0f, 32'767.0f)));
  for (const auto& kernels : AudioSampleKernels::supported()) {
    SCOPED_TRACE(nameOf(kernels.instructionSet));
    EXPECT_EQ(quantised(kernels, samples), expected);
    // Counts that end inside a vector, and none at all.
    for (const std::size_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u}) {
      // Each output depends on its own sample alone, so a shorter input must give a prefix of the
      // full result. With 9 samples, eight lanes do one vector and one tail sample, while sixteen
      // lanes use the tail only.
      const std::vector<float> head(samples.begin(), samples.begin() + count);
      EXPECT_EQ(quantised(kernels, head),
                std::vector<std::int16_t>(expected.begin(), expected.begin() + count))
          << count << " samples";
    }
  }
}

TEST(AudioSampleKernels, StereoMixIsTheMeanOfEachFrameInOrder) {
  // Distinct values in every frame show a lane taken from the wrong frame or
  // channel; -0 stays -0 and a float sum that rounds is rounded as in float.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  // The counts fall on and around vector boundaries: 23 frames are two vectors of eight or one of
  // sixteen, each with seven left over.
  for (const std::size_t frames : {0u, 1u, 7u, 8u, 9u, 16u, 23u, 32u, 33u, 480u, 4'801u}) {
    std::vector<float> samples(frames * 2);
    for (auto& sample : samples) sample = level(random);
    if (frames > 3) samples[4] = samples[5] = -0.0f;
    if (frames > 1) {
      samples[2] = 1.0f;
      samples[3] = 0x1p-24f;  // 1 + 2^-24 rounds to 1 in float
    }
    std::vector<float> expected(frames);
    for (std::size_t f = 0; f < frames; ++f)
      expected[f] = (samples[f * 2] + samples[f * 2 + 1]) / 2.0f;
    for (const auto& kernels : AudioSampleKernels::supported()) {
      SCOPED_TRACE(::testing::Message()
                   << nameOf(kernels.instructionSet) << ", " << frames << " frames");
      // The guard value lies outside the means' range of -1 to 1, so no mean written there could
      // pass for it.
      std::vector<float> mix(frames + 1, 7.0f);
      EXPECT_TRUE(kernels.mixStereo(samples.data(), frames, mix.data()));
      EXPECT_EQ(mix[frames], 7.0f);  // nothing written past the last frame
      // Compared as bits because == treats -0 and 0 as equal and would miss a lost sign.
      for (std::size_t f = 0; f < frames; ++f)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(mix[f]), std::bit_cast<std::uint32_t>(expected[f]))
            << "frame " << f;
    }
  }
}

TEST(AudioSampleKernels, StereoMixReportsANonFiniteMeanAnywhere) {
  // Two of these overflow to infinity in the sum, before the halving, so the frame is reported
  // although both inputs are finite. Halves of it add up to exactly the largest float and pass.
  const float huge = std::numeric_limits<float>::max();
  const struct {
    const char* name;
    float left;
    float right;
    bool finite;
  } cases[] = {
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 0.5f, false},
      {"infinity", 0.5f, std::numeric_limits<float>::infinity(), false},
      {"opposite infinities", -std::numeric_limits<float>::infinity(),
       std::numeric_limits<float>::infinity(), false},
      {"a float sum too large", huge, huge, false},
      {"large and opposite", huge, -huge, true},
      {"the largest halves", huge / 2, huge / 2, true},
  };
  for (const auto& kernels : AudioSampleKernels::supported()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << nameOf(kernels.instructionSet) << ", " << c.name);
      // One odd frame among 36 ordinary ones shows that the flag survives being gathered over the
      // buffer. The first 32 positions lie in vectors of either width and the last five in the
      // tail.
      for (std::size_t at = 0; at < 37; ++at) {
        std::vector<float> samples(37 * 2, 0.25f);
        samples[at * 2] = c.left;
        samples[at * 2 + 1] = c.right;
        std::vector<float> mix(37);
        ASSERT_EQ(kernels.mixStereo(samples.data(), 37, mix.data()), c.finite) << "frame " << at;
      }
    }
  }
}

}  // namespace
}  // namespace norvale
