#include "core/audio/AudioPCMConverter.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/audio/AudioCaptureFailure.h"

// The mixing and quantising loops are compiled twice on x86-64, for the
// baseline instruction set and for AVX2, and the loader picks the AVX2 copy
// where the processor has it: twice the vector width, the same results (no
// instruction that changes rounding). Clang does not clone templates, so it
// builds the baseline only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define NORVALE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NORVALE_VECTOR_CLONES
#endif

namespace norvale {

namespace {

using Kind = AudioCaptureFailure::Kind;
using SampleType = AudioFormat::SampleType;

constexpr double kOutputRate = 24'000;
constexpr std::size_t kMaximumInputFrames =
    AudioPCMConverter::maximumDiscreteMixBytes / sizeof(float);
constexpr std::size_t kMaximumOutputFrames = 12'256;
constexpr std::size_t kFlushFrames = 4'096;
constexpr int kFlushRounds = 32;

// Overwrites the first `count` mix samples with zeros when it goes out of
// scope, whichever way convert() leaves.
class MixWipe {
 public:
  MixWipe(std::vector<float>& mix, std::size_t count) : mix_(mix), count_(count) {}
  ~MixWipe() { std::fill_n(mix_.begin(), count_, 0.0f); }
  MixWipe(const MixWipe&) = delete;
  MixWipe& operator=(const MixWipe&) = delete;

 private:
  std::vector<float>& mix_;
  std::size_t count_;
};

// One sample in [-1, 1] for integers, as is for floats. The integer scales
// are powers of two, so the scaled value is exact in `Sum` (int16 in float,
// int32 in double).
template <typename Sum, typename Sample>
Sum scaled(Sample sample) {
  if constexpr (std::is_same_v<Sample, std::int16_t>)
    return static_cast<Sum>(sample) * Sum{1.0 / 32'768};
  else if constexpr (std::is_same_v<Sample, std::int32_t>)
    return static_cast<Sum>(sample) * Sum{1.0 / 2'147'483'648.0};
  else
    return static_cast<Sum>(sample);
}

// Sets the sign bit exactly when `value` is infinite or NaN: those have all
// exponent bits set, and adding one to the exponent then carries into the
// sign. OR-ed over a buffer, it checks every sample without a branch.
std::uint32_t nonFiniteBit(float value) {
  return (std::bit_cast<std::uint32_t>(value) & 0x7f80'0000u) + 0x0080'0000u;
}

// The mean of the channels of each frame, summed in channel order and
// divided in `Sum`, then rounded to float; returns whether every mean is
// finite. With the sample type and channel count fixed at compile time the
// loop runs over frames without a branch, so the compiler vectorises it.
template <typename Sample, std::uint32_t Channels, bool Interleaved, typename Sum>
NORVALE_VECTOR_CLONES bool mixFrames(const AudioPCMBufferView& buffer, float* mix) {
  const std::size_t frames = buffer.frameLength;
  std::array<const Sample*, Channels> planes{};
  for (std::uint32_t plane = 0; plane < (Interleaved ? 1 : Channels); ++plane)
    planes[plane] = static_cast<const Sample*>(buffer.data[plane]);
  std::uint32_t nonFinite = 0;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    Sum sum = 0;
    for (std::uint32_t channel = 0; channel < Channels; ++channel) {
      const Sample sample =
          Interleaved ? planes[0][frame * Channels + channel] : planes[channel][frame];
      sum += scaled<Sum>(sample);
    }
    const auto mean = static_cast<float>(sum / Sum{Channels});
    mix[frame] = mean;
    nonFinite |= nonFiniteBit(mean);
  }
  return (nonFinite & 0x8000'0000u) == 0;
}

using MixFunction = bool (*)(const AudioPCMBufferView&, float*);

template <typename Sample, bool Interleaved, typename Sum, std::uint32_t... Counts>
MixFunction mixFunction(std::uint32_t channels, std::integer_sequence<std::uint32_t, Counts...>) {
  MixFunction function = nullptr;
  ((channels == Counts + 1 ? (function = &mixFrames<Sample, Counts + 1, Interleaved, Sum>)
                           : nullptr),
   ...);
  return function;
}

template <typename Sample, typename Sum>
MixFunction mixFunction(std::uint32_t channels, bool interleaved) {
  constexpr auto counts =
      std::make_integer_sequence<std::uint32_t, AudioPCMBufferView::maximumChannels>{};
  return interleaved ? mixFunction<Sample, true, Sum>(channels, counts)
                     : mixFunction<Sample, false, Sum>(channels, counts);
}

// The exact mix: every sample and sum in double, as wide as the widest
// sample type needs, rounded to float once.
MixFunction exactMix(SampleType type, std::uint32_t channels, bool interleaved) {
  switch (type) {
    case SampleType::float32:
      return mixFunction<float, double>(channels, interleaved);
    case SampleType::float64:
      return mixFunction<double, double>(channels, interleaved);
    case SampleType::int16:
      return mixFunction<std::int16_t, double>(channels, interleaved);
    case SampleType::int32:
      return mixFunction<std::int32_t, double>(channels, interleaved);
  }
  return nullptr;
}

// The same mix summed in float wherever that gives the exact mix's result
// bit for bit: int16 samples scaled by 2^-15 and summed stay exact in float,
// as does one float sample; a float sum of two float samples is the correctly
// rounded sum, and the double sum rounded to float is too. Dividing exact
// operands in float and rounding a double quotient to float agree as well.
// A float sum can overflow where the double sum does not: the caller then
// falls back to the exact mix.
MixFunction fastMix(SampleType type, std::uint32_t channels, bool interleaved) {
  if (type == SampleType::int16) return mixFunction<std::int16_t, float>(channels, interleaved);
  if (type == SampleType::float32 && channels <= 2)
    return mixFunction<float, float>(channels, interleaved);
  return exactMix(type, channels, interleaved);
}

// Clips to [-1, 1) of full scale and rounds to the nearest 16-bit value,
// halves away from zero (as std::lround), writing little-endian bytes. Two
// loops the compiler vectorises (in one, it would branch on the clip): the
// first overwrites the samples with their clipped 16-bit scale (scaling by
// 2^15 is exact; a NaN, which finite input never yields, becomes -32,768);
// in the second, truncation toward zero leaves an exact fraction in (-1, 1),
// and truncating twice that fraction gives the step away from zero.
NORVALE_VECTOR_CLONES void quantise(float* samples, std::size_t count, std::uint8_t* bytes) {
  for (std::size_t index = 0; index < count; ++index) {
    const float scaled = samples[index] * 32'768.0f;
    const float floored = scaled > -32'768.0f ? scaled : -32'768.0f;
    samples[index] = floored < 32'767.0f ? floored : 32'767.0f;
  }
  for (std::size_t index = 0; index < count; ++index) {
    const auto truncated = static_cast<std::int32_t>(samples[index]);
    const float fraction = samples[index] - static_cast<float>(truncated);
    auto word = static_cast<std::uint16_t>(truncated + static_cast<std::int32_t>(fraction * 2));
    if constexpr (std::endian::native == std::endian::big)
      word = static_cast<std::uint16_t>(word << 8 | word >> 8);
    std::memcpy(bytes + index * 2, &word, 2);
  }
}

}  // namespace

AudioPCMConverter::AudioPCMConverter(const AudioFormat& inputFormat) : inputFormat_(inputFormat) {
  const double rate = inputFormat.sampleRate;
  const std::uint32_t channels = inputFormat.channelCount;
  if (!std::isfinite(rate) || rate < 8'000 || rate > 192'000 || channels < 1 ||
      channels > AudioPCMBufferView::maximumChannels)
    throw AudioCaptureFailure(Kind::conversionFailed);
  if (channels >= 3 &&
      inputFormat.channelLayoutTag == (AudioFormat::discreteInOrderLayoutTag | channels)) {
    if (inputFormat.sampleType != SampleType::float32 || inputFormat.interleaved)
      throw AudioCaptureFailure(Kind::conversionFailed);
    discreteMix_ = true;
  }
  const bool interleaved = inputFormat.interleaved && !discreteMix_;
  fastMix_ = fastMix(inputFormat.sampleType, channels, interleaved);
  exactMix_ = exactMix(inputFormat.sampleType, channels, interleaved);
  if (!fastMix_ || !exactMix_) throw AudioCaptureFailure(Kind::conversionFailed);

  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  resampler_ = soxr_create(rate, kOutputRate, 1, &error, &io, &quality, &runtime);
  if (error || !resampler_) {
    if (resampler_) soxr_delete(resampler_);
    throw AudioCaptureFailure(Kind::conversionFailed);
  }
  mix_.assign(kMaximumInputFrames, 0.0f);
  output_.assign(std::max(kMaximumOutputFrames, kFlushFrames), 0.0f);
}

AudioPCMConverter::~AudioPCMConverter() {
  soxr_delete(resampler_);
}

void AudioPCMConverter::mixToMono(const AudioPCMBufferView& buffer) {
  const bool interleaved = inputFormat_.interleaved && !discreteMix_;
  const std::uint32_t planes = interleaved ? 1 : inputFormat_.channelCount;
  for (std::uint32_t plane = 0; plane < planes; ++plane) {
    if (!buffer.data[plane]) throw AudioCaptureFailure(Kind::invalidPCM);
  }
  if (fastMix_(buffer, mix_.data())) return;
  // A non-finite sample, or a float sum too large where the double one is
  // not: the exact mix tells them apart. (A finite double mean can still be
  // too large for a float, which is refused too.)
  if (exactMix_ == fastMix_ || !exactMix_(buffer, mix_.data()))
    throw AudioCaptureFailure(Kind::invalidPCM);
}

void AudioPCMConverter::appendOutput(std::size_t count, std::vector<std::uint8_t>& bytes) {
  const std::size_t start = bytes.size();
  bytes.resize(start + count * 2);
  quantise(output_.data(), count, bytes.data() + start);
}

std::vector<std::uint8_t> AudioPCMConverter::convert(const AudioPCMBufferView& buffer) {
  if (!(buffer.format == inputFormat_)) throw AudioCaptureFailure(Kind::inputFormatChanged);
  const std::size_t frames = buffer.frameLength;
  if (finished_ || frames == 0 || buffer.frameLength > buffer.frameCapacity ||
      static_cast<double>(frames) / inputFormat_.sampleRate > 0.5 || frames > kMaximumInputFrames)
    throw AudioCaptureFailure(Kind::invalidPCM);

  MixWipe wipe(mix_, frames);
  mixToMono(buffer);
  inputSamples_ += frames;

  const auto capacity = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) *
                                                           kOutputRate / inputFormat_.sampleRate)) +
                        256;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  const soxr_error_t error =
      soxr_process(resampler_, mix_.data(), frames, &consumed, output_.data(),
                   std::min(capacity, output_.size()), &produced);
  if (error || consumed != frames || produced > kMaximumOutputFrames)
    throw AudioCaptureFailure(Kind::conversionFailed);

  std::vector<std::uint8_t> bytes;
  if (produced == 0) return bytes;
  bytes.reserve(produced * 2);
  appendOutput(produced, bytes);
  emittedSamples_ += produced;
  return bytes;
}

std::vector<std::uint8_t> AudioPCMConverter::finish() {
  if (finished_) throw AudioCaptureFailure(Kind::invalidState);
  finished_ = true;

  const double target =
      std::floor(static_cast<double>(inputSamples_) * kOutputRate / inputFormat_.sampleRate);
  const double remainingSamples = std::max(0.0, target - static_cast<double>(emittedSamples_));
  const auto remainingBytes = static_cast<std::size_t>(remainingSamples) * 2;

  std::vector<std::uint8_t> bytes;
  for (int round = 0; round < kFlushRounds; ++round) {
    std::size_t produced = 0;
    const soxr_error_t error =
        soxr_process(resampler_, nullptr, 0, nullptr, output_.data(), kFlushFrames, &produced);
    if (error) throw AudioCaptureFailure(Kind::conversionFailed);
    appendOutput(produced, bytes);
    if (produced == 0) {
      if (bytes.size() < remainingBytes) throw AudioCaptureFailure(Kind::conversionFailed);
      bytes.resize(remainingBytes);
      emittedSamples_ += remainingBytes / 2;
      return bytes;
    }
  }
  throw AudioCaptureFailure(Kind::conversionFailed);
}

}  // namespace norvale
