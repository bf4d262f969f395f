/*
 * Feeds hand-built buffers to fresh witnesses and checks which of them count as sound. The cases
 * cover the loudness threshold for each sample type, the per-buffer sample cap, buffer lists that
 * contradict the format, and deactivation. No audio device is involved, since receive() is called
 * directly with views of local vectors. Those vectors must outlive the call, as a view holds only
 * a pointer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "features/onboarding/audio/OnboardingSystemAudioWitness.h"
#include "platform/audio/SystemAudioTapHAL.h"

namespace norvale {
namespace {

using Type = AudioFormat::SampleType;

AudioFormat format(Type type, std::uint32_t channels, bool interleaved = true) {
  AudioFormat result;
  result.sampleRate = 48'000;
  result.channelCount = channels;
  result.sampleType = type;
  result.interleaved = interleaved;
  return result;
}

// Wraps all samples in a single buffer that claims every channel, so it suits interleaved or mono
// formats. Each call uses a new witness because heard() never resets.
template <class Sample>
bool hears(const AudioFormat& tapFormat, const std::vector<Sample>& samples) {
  OnboardingSystemAudioWitness witness(tapFormat);
  AudioBufferView buffer{tapFormat.channelCount,
                         static_cast<std::uint32_t>(samples.size() * sizeof(Sample)),
                         samples.data()};
  witness.receive(std::span<const AudioBufferView>(&buffer, 1));
  return witness.heard();
}

TEST(OnboardingSystemAudioWitness, TellsSilenceFromSoundPerSampleFormat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(hears(format(Type::int16, 1), std::vector<std::int16_t>(64, 0)));
  // A negative sample of the smallest size, in last place, must still count.
  EXPECT_TRUE(hears(format(Type::int16, 1), std::vector<std::int16_t>{0, 0, 0, -1}));
  EXPECT_FALSE(hears(format(Type::int32, 2), std::vector<std::int32_t>(64, 0)));
  EXPECT_TRUE(hears(format(Type::int32, 2), std::vector<std::int32_t>{0, 0, 0, 1}));
  // Exactly at the threshold is still silence, because the comparison is strict; 0.000002 below is
  // over it.
  EXPECT_FALSE(hears(format(Type::float32, 2), std::vector<float>(64, 0.000001f)));
  EXPECT_FALSE(hears(format(Type::float32, 2), std::vector<float>(64, -0.000001f)));
  EXPECT_TRUE(hears(format(Type::float32, 2), std::vector<float>{0, 0, 0.000002f, 0}));
  EXPECT_TRUE(hears(format(Type::float32, 1), std::vector<float>{0, -0.000002f}));
  // Infinity exceeds any threshold, so only the finite check keeps this buffer silent.
  EXPECT_FALSE(hears(format(Type::float32, 2), std::vector<float>{nan, inf, -inf, 0}));
  EXPECT_FALSE(hears(format(Type::float64, 1), std::vector<double>(8, 0.000001)));
  EXPECT_TRUE(hears(format(Type::float64, 1), std::vector<double>{0, 0.000002}));
  EXPECT_FALSE(hears(format(Type::float64, 2),
                     std::vector<double>{std::numeric_limits<double>::quiet_NaN(), 0,
                                         std::numeric_limits<double>::infinity(), 0}));
}

TEST(OnboardingSystemAudioWitness, OnlyTheFirst8192SamplesOfABufferCount) {
  // 8,194 floats are 32,776 bytes: whole stereo frames and well under the byte limit, so only the
  // sample cap can hide the sound at index 8,193. Index 8,191 is the last one examined.
  std::vector<float> lateSound(8'192 + 2, 0.0f);
  lateSound.back() = 0.5f;
  EXPECT_FALSE(hears(format(Type::float32, 2), lateSound));
  lateSound[8'191] = 0.5f;
  EXPECT_TRUE(hears(format(Type::float32, 2), lateSound));
}

TEST(OnboardingSystemAudioWitness, IgnoresBufferListsThatDoNotFitTheFormat) {
  // Both sources hold non-zero samples throughout, so a case that slipped past the format checks
  // would be heard and fail the test.
  std::vector<std::uint8_t> bytes(131'080, 0x40);
  std::vector<float> loud(64, 0.5f);
  const auto stereo = format(Type::float32, 2);
  const auto planar = format(Type::float32, 2, false);
  struct Case {
    const char* name;
    AudioFormat format;
    std::vector<AudioBufferView> buffers;
  };
  const std::uint32_t loudBytes = 64 * sizeof(float);
  // Byte sizes are picked per case. Eight bytes at offset 1 are one whole stereo frame, leaving
  // alignment as the objection; 12 bytes are one and a half frames of 8.
  const Case cases[] = {
      {"total of 131,073 bytes", format(Type::int16, 1), {{1, 131'073, bytes.data()}}},
      {"interleaved stereo in two buffers",
       stereo,
       {{2, 128, loud.data()}, {2, 128, loud.data() + 32}}},
      {"planar stereo in one buffer", planar, {{1, loudBytes, loud.data()}}},
      {"planar buffers of different sizes",
       planar,
       {{1, 128, loud.data()}, {1, 64, loud.data() + 32}}},
      {"no data", stereo, {{2, loudBytes, nullptr}}},
      {"misaligned data", stereo, {{2, 8, reinterpret_cast<const std::uint8_t*>(loud.data()) + 1}}},
      {"partial frame", stereo, {{2, 12, loud.data()}}},
      {"channel count of the buffer", stereo, {{1, loudBytes, loud.data()}}},
      {"three channels", format(Type::float32, 3), {{3, 48, loud.data()}}},
      {"empty", stereo, {{2, 0, loud.data()}}},
      {"no buffers", stereo, {}},
  };
  for (const auto& c : cases) {
    OnboardingSystemAudioWitness witness(c.format);
    witness.receive(c.buffers);
    EXPECT_FALSE(witness.heard()) << c.name;
  }
  // The planar shape that fits is heard.
  OnboardingSystemAudioWitness witness(planar);
  // Each channel gets 128 bytes, or 32 floats, so the second buffer starts 32 floats into the same
  // vector.
  std::vector<AudioBufferView> fitting{{1, 128, loud.data()}, {1, 128, loud.data() + 32}};
  witness.receive(fitting);
  EXPECT_TRUE(witness.heard());
}

TEST(OnboardingSystemAudioWitness, HearsNothingOnceDeactivated) {
  OnboardingSystemAudioWitness witness(format(Type::float32, 1));
  std::vector<float> loud(16, 0.5f);
  // 64 bytes are the 16 mono floats above, a loud and well-formed buffer, so deactivation alone
  // explains the silence.
  AudioBufferView buffer{1, 64, loud.data()};
  witness.deactivate();
  witness.receive(std::span<const AudioBufferView>(&buffer, 1));
  EXPECT_FALSE(witness.heard());
  EXPECT_FALSE(witness.active());
  EXPECT_FALSE(witness.activeAndHeard());
}

}  // namespace
}  // namespace norvale
