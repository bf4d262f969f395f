#include "core/audio/AudioPCMConverter.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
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

// The two loops every buffer goes through, the stereo mix and the quantiser,
// are written for vectors of 8 and of 16 floats; processors with AVX-512 run
// the 16-lane copies (chosen once per process), the others the 8-lane ones.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NORVALE_WIDE_VECTORS 1
#define NORVALE_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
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
constexpr std::size_t kOutputCapacity = std::max(kMaximumOutputFrames, kFlushFrames);
constexpr int kFlushRounds = 32;
constexpr std::align_val_t kScratchAlignment{64};

// Overwrites the first `count` mix samples with zeros when it goes out of
// scope, whichever way convert() leaves.
class MixWipe {
 public:
  MixWipe(float* mix, std::size_t count) : mix_(mix), count_(count) {}
  ~MixWipe() { std::fill_n(mix_, count_, 0.0f); }
  MixWipe(const MixWipe&) = delete;
  MixWipe& operator=(const MixWipe&) = delete;

 private:
  float* mix_;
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

// GCC and Clang vector extensions: lane-wise arithmetic, exactly as on
// scalars. One set of types per width.
struct Lanes8 {
  static constexpr std::size_t count = 8;
  using Floats = float __attribute__((vector_size(32)));
  using Words = std::uint32_t __attribute__((vector_size(32)));
  using Ints = std::int32_t __attribute__((vector_size(32)));
  using Halves = std::int16_t __attribute__((vector_size(16)));
};

struct Lanes16 {
  static constexpr std::size_t count = 16;
  using Floats = float __attribute__((vector_size(64)));
  using Words = std::uint32_t __attribute__((vector_size(64)));
  using Ints = std::int32_t __attribute__((vector_size(64)));
  using Halves = std::int16_t __attribute__((vector_size(32)));
};

// Interleaved stereo float, the commonest device format, a vector of frames
// at a time; returns the OR of nonFiniteBit over the means. The left and
// right samples are gathered with shuffles (eight lanes: two in-lane ones,
// and one more puts the means back in order; the compiler's own
// vectorisation of the generic loop below needs six). The same sums and the
// same division as that loop, so the same results.
template <typename Lanes>
[[gnu::always_inline]] inline std::uint32_t mixStereoLanes(const float* samples, std::size_t frames,
                                                           float* mix) {
  using Floats = typename Lanes::Floats;
  using Words = typename Lanes::Words;
  constexpr std::size_t lanes = Lanes::count;
  Words nonFinite{};
  std::size_t frame = 0;
  for (; frame + lanes <= frames; frame += lanes) {
    Floats low;
    Floats high;
    std::memcpy(&low, samples + frame * 2, sizeof low);
    std::memcpy(&high, samples + frame * 2 + lanes, sizeof high);
    Floats means;
    Floats ordered;
    if constexpr (lanes == 8) {
      // Within each half: frames 0, 1, 4, 5 of these eight, then 2, 3, 6, 7.
      const Floats left = __builtin_shufflevector(low, high, 0, 2, 8, 10, 4, 6, 12, 14);
      const Floats right = __builtin_shufflevector(low, high, 1, 3, 9, 11, 5, 7, 13, 15);
      means = (left + right) / 2.0f;
      ordered = __builtin_shufflevector(means, means, 0, 1, 4, 5, 2, 3, 6, 7);
    } else {
      const Floats left = __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20,
                                                  22, 24, 26, 28, 30);
      const Floats right = __builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21,
                                                   23, 25, 27, 29, 31);
      means = (left + right) / 2.0f;
      ordered = means;
    }
    std::memcpy(mix + frame, &ordered, sizeof ordered);
    Words words;
    std::memcpy(&words, &means, sizeof words);
    nonFinite |= (words & 0x7f80'0000u) + 0x0080'0000u;
  }
  std::uint32_t bits = 0;
  for (std::size_t lane = 0; lane < lanes; ++lane) bits |= nonFinite[lane];
  for (; frame < frames; ++frame) {
    const float mean = (samples[frame * 2] + samples[frame * 2 + 1]) / 2.0f;
    mix[frame] = mean;
    bits |= nonFiniteBit(mean);
  }
  return bits;
}

// Clips to [-1, 1) of full scale and rounds to the nearest 16-bit value,
// halves away from zero (as std::lround), writing little-endian bytes.
// Scaling by 2^15 is exact; a NaN, which finite input never yields, becomes
// -32,768. Truncation toward zero then leaves an exact fraction in (-1, 1),
// and truncating twice that fraction gives the step away from zero.
//
// A vector of samples at a time (the compiler would branch on the clip in a
// plain loop), with one conversion instead of three: the doubled value (also
// exact) truncated counts half steps h, and (h + sign) / 2, truncated, is the
// same rounding: for x ≥ 0 with n = floor(x), h = 2n + [x - n ≥ ½]. The rest
// one by one as described above.
template <typename Lanes>
[[gnu::always_inline]] inline void quantiseLanes(const float* samples, std::size_t count,
                                                 std::uint8_t* bytes) {
  std::size_t index = 0;
  if constexpr (std::endian::native == std::endian::little) {
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    using Halves = typename Lanes::Halves;
    for (; index + Lanes::count <= count; index += Lanes::count) {
      Floats doubled;
      std::memcpy(&doubled, samples + index, sizeof doubled);
      doubled *= 65'536.0f;
      doubled = doubled > -65'536.0f ? doubled : -65'536.0f;
      doubled = doubled < 65'534.0f ? doubled : 65'534.0f;
      const Ints halfSteps = __builtin_convertvector(doubled, Ints);
      const Ints rounded = (halfSteps + ((halfSteps >> 31) | 1)) / 2;
      const Halves words = __builtin_convertvector(rounded, Halves);
      std::memcpy(bytes + index * 2, &words, sizeof words);
    }
  }
  for (; index < count; ++index) {
    const float scaled = samples[index] * 32'768.0f;
    const float floored = scaled > -32'768.0f ? scaled : -32'768.0f;
    const float clipped = floored < 32'767.0f ? floored : 32'767.0f;
    const auto truncated = static_cast<std::int32_t>(clipped);
    const float fraction = clipped - static_cast<float>(truncated);
    auto word = static_cast<std::uint16_t>(truncated + static_cast<std::int32_t>(fraction * 2));
    if constexpr (std::endian::native == std::endian::big)
      word = static_cast<std::uint16_t>(word << 8 | word >> 8);
    std::memcpy(bytes + index * 2, &word, 2);
  }
}

NORVALE_VECTOR_CLONES std::uint32_t mixStereo8(const float* samples, std::size_t frames,
                                               float* mix) {
  return mixStereoLanes<Lanes8>(samples, frames, mix);
}

NORVALE_VECTOR_CLONES void quantise8(const float* samples, std::size_t count, std::uint8_t* bytes) {
  quantiseLanes<Lanes8>(samples, count, bytes);
}

using StereoMix = std::uint32_t (*)(const float*, std::size_t, float*);
using Quantiser = void (*)(const float*, std::size_t, std::uint8_t*);

#ifdef NORVALE_WIDE_VECTORS
NORVALE_AVX512 std::uint32_t mixStereo16(const float* samples, std::size_t frames, float* mix) {
  return mixStereoLanes<Lanes16>(samples, frames, mix);
}

NORVALE_AVX512 void quantise16(const float* samples, std::size_t count, std::uint8_t* bytes) {
  quantiseLanes<Lanes16>(samples, count, bytes);
}

bool hasWideVectors() {
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  }();
  return wide;
}

StereoMix stereoMix() {
  return hasWideVectors() ? &mixStereo16 : &mixStereo8;
}

Quantiser quantiser() {
  return hasWideVectors() ? &quantise16 : &quantise8;
}
#else
StereoMix stereoMix() {
  return &mixStereo8;
}

Quantiser quantiser() {
  return &quantise8;
}
#endif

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
  if constexpr (std::is_same_v<Sample, float> && std::is_same_v<Sum, float> && Channels == 2 &&
                Interleaved) {
    static const StereoMix mixStereo = stereoMix();
    return (mixStereo(planes[0], frames, mix) & 0x8000'0000u) == 0;
  }
  std::uint32_t nonFinite = 0;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    // From the first channel on, not from zero: a sum that starts at +0
    // turns a mean of -0 samples into +0 and costs one more addition.
    Sum sum = scaled<Sum>(Interleaved ? planes[0][frame * Channels] : planes[0][frame]);
    for (std::uint32_t channel = 1; channel < Channels; ++channel) {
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

  mix_ = scratch(kMaximumInputFrames);
  output_ = scratch(kOutputCapacity);
  bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(kMaximumOutputFrames * 2);
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  resampler_ = soxr_create(rate, kOutputRate, 1, &error, &io, &quality, &runtime);
  if (error || !resampler_) {
    if (resampler_) soxr_delete(resampler_);
    throw AudioCaptureFailure(Kind::conversionFailed);
  }
}

void AudioPCMConverter::ScratchFree::operator()(float* samples) const {
  ::operator delete[](samples, kScratchAlignment);
}

AudioPCMConverter::Scratch AudioPCMConverter::scratch(std::size_t count) {
  // Cache-line aligned for the vector loops. Not zeroed: only what a buffer
  // writes is read, and the mix is wiped after each use anyway, so a
  // converter touches only the memory its buffers need.
  return Scratch(new (kScratchAlignment) float[count]);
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
  if (fastMix_(buffer, mix_.get())) return;
  // A non-finite sample, or a float sum too large where the double one is
  // not: the exact mix tells them apart. (A finite double mean can still be
  // too large for a float, which is refused too.)
  if (exactMix_ == fastMix_ || !exactMix_(buffer, mix_.get()))
    throw AudioCaptureFailure(Kind::invalidPCM);
}

void AudioPCMConverter::quantiseOutput(std::size_t count, std::uint8_t* bytes) const {
  static const Quantiser quantise = quantiser();
  quantise(output_.get(), count, bytes);
}

void AudioPCMConverter::appendOutput(std::size_t count, std::vector<std::uint8_t>& bytes) const {
  const std::size_t start = bytes.size();
  bytes.resize(start + count * 2);
  quantiseOutput(count, bytes.data() + start);
}

std::vector<std::uint8_t> AudioPCMConverter::convert(const AudioPCMBufferView& buffer) {
  const auto bytes = convertInPlace(buffer);
  return {bytes.begin(), bytes.end()};
}

std::span<const std::uint8_t> AudioPCMConverter::convertInPlace(const AudioPCMBufferView& buffer) {
  if (!(buffer.format == inputFormat_)) throw AudioCaptureFailure(Kind::inputFormatChanged);
  const std::size_t frames = buffer.frameLength;
  if (finished_ || frames == 0 || buffer.frameLength > buffer.frameCapacity ||
      static_cast<double>(frames) / inputFormat_.sampleRate > 0.5 || frames > kMaximumInputFrames)
    throw AudioCaptureFailure(Kind::invalidPCM);

  MixWipe wipe(mix_.get(), frames);
  mixToMono(buffer);
  inputSamples_ += frames;

  const auto capacity = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) *
                                                           kOutputRate / inputFormat_.sampleRate)) +
                        256;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  const soxr_error_t error = soxr_process(resampler_, mix_.get(), frames, &consumed, output_.get(),
                                          std::min(capacity, kOutputCapacity), &produced);
  if (error || consumed != frames || produced > kMaximumOutputFrames)
    throw AudioCaptureFailure(Kind::conversionFailed);

  quantiseOutput(produced, bytes_.get());
  emittedSamples_ += produced;
  return {bytes_.get(), produced * 2};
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
        soxr_process(resampler_, nullptr, 0, nullptr, output_.get(), kFlushFrames, &produced);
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
