#include "features/recording/ingress/AudioPCMConverter.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "features/recording/ingress/AudioSampleKernels.h"
#include "platform/audio/AudioCaptureFailure.h"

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

// The mean of the channels of each frame, summed in channel order and
// divided in `Sum`, then rounded to float; returns whether every mean is
// finite. With the sample type and channel count fixed at compile time the
// loop runs over frames without a branch, so the compiler vectorises it.
template <typename Sample, std::uint32_t Channels, bool Interleaved, typename Sum>
bool mixFrames(const AudioPCMBufferView& buffer, float* mix) {
  const std::size_t frames = buffer.frameLength;
  std::array<const Sample*, Channels> planes{};
  for (std::uint32_t plane = 0; plane < (Interleaved ? 1 : Channels); ++plane)
    planes[plane] = static_cast<const Sample*>(buffer.data[plane]);
  if constexpr (std::is_same_v<Sample, float> && std::is_same_v<Sum, float> && Channels == 2 &&
                Interleaved) {
    return AudioSampleKernels::best().mixStereo(planes[0], frames, mix);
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
    nonFinite |= AudioSampleKernels::nonFiniteBit(mean);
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
  // writes is read, and only what the mix held is wiped, so a converter
  // touches only the memory its buffers need.
  return Scratch(new (kScratchAlignment) float[count]);
}

AudioPCMConverter::~AudioPCMConverter() {
  wipeMix();
  soxr_delete(resampler_);
}

void AudioPCMConverter::wipeMix() noexcept {
  std::fill_n(mix_.get(), mixHeld_, 0.0f);
  mixHeld_ = 0;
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
  AudioSampleKernels::best().quantise(output_.get(), count, bytes);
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
  const std::size_t produced = resample(buffer);
  quantiseOutput(produced, bytes_.get());
  return {bytes_.get(), produced * 2};
}

std::span<const float> AudioPCMConverter::resampleInPlace(const AudioPCMBufferView& buffer) {
  return {output_.get(), resample(buffer)};
}

std::size_t AudioPCMConverter::resample(const AudioPCMBufferView& buffer) {
  try {
    return resampleChecked(buffer);
  } catch (...) {
    wipeMix();
    throw;
  }
}

std::size_t AudioPCMConverter::resampleChecked(const AudioPCMBufferView& buffer) {
  if (!(buffer.format == inputFormat_)) throw AudioCaptureFailure(Kind::inputFormatChanged);
  const std::size_t frames = buffer.frameLength;
  if (finished_ || frames == 0 || buffer.frameLength > buffer.frameCapacity ||
      frames > kMaximumInputFrames)
    throw AudioCaptureFailure(Kind::invalidPCM);
  // The format is fixed and a device repeats its buffer length, so the two
  // quotients of a length are worked out once, when the length changes.
  if (frames != lengthFrames_) {
    const double rate = inputFormat_.sampleRate;
    lengthTooLong_ = static_cast<double>(frames) / rate > 0.5;
    lengthOutputCapacity_ =
        static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * kOutputRate / rate)) + 256;
    lengthFrames_ = frames;
  }
  if (lengthTooLong_) throw AudioCaptureFailure(Kind::invalidPCM);

  // The scratch keeps the latest mix until the next buffer overwrites it; it
  // is wiped on every failure, at the finish and before it is freed.
  mixHeld_ = std::max(mixHeld_, frames);
  mixToMono(buffer);
  inputSamples_ += frames;

  const std::size_t capacity = lengthOutputCapacity_;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  const soxr_error_t error = soxr_process(resampler_, mix_.get(), frames, &consumed, output_.get(),
                                          std::min(capacity, kOutputCapacity), &produced);
  if (error || consumed != frames || produced > kMaximumOutputFrames)
    throw AudioCaptureFailure(Kind::conversionFailed);
  emittedSamples_ += produced;
  return produced;
}

std::vector<std::uint8_t> AudioPCMConverter::finish() {
  if (finished_) throw AudioCaptureFailure(Kind::invalidState);
  finished_ = true;
  wipeMix();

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
