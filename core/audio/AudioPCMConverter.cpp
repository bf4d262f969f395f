#include "core/audio/AudioPCMConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio/AudioCaptureFailure.h"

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

// One sample as a double in [-1, 1] for integers, as is for floats.
double sampleAt(const void* base, SampleType type, std::size_t index) {
  switch (type) {
    case SampleType::float32:
      return static_cast<const float*>(base)[index];
    case SampleType::float64:
      return static_cast<const double*>(base)[index];
    case SampleType::int16:
      return static_cast<const std::int16_t*>(base)[index] / 32'768.0;
    case SampleType::int32:
      return static_cast<const std::int32_t*>(base)[index] / 2'147'483'648.0;
  }
  return 0;
}

std::int16_t quantise(float value) {
  const double scaled = std::lround(std::clamp(static_cast<double>(value), -1.0, 1.0) * 32'768.0);
  return static_cast<std::int16_t>(std::clamp(scaled, -32'768.0, 32'767.0));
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
  const std::uint32_t channels = inputFormat_.channelCount;
  const std::size_t frames = buffer.frameLength;
  const bool interleaved = inputFormat_.interleaved && !discreteMix_;
  const std::uint32_t planes = interleaved ? 1 : channels;
  for (std::uint32_t plane = 0; plane < planes; ++plane) {
    if (!buffer.data[plane]) throw AudioCaptureFailure(Kind::invalidPCM);
  }
  const SampleType type = inputFormat_.sampleType;
  const bool floating = type == SampleType::float32 || type == SampleType::float64;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    double sum = 0;
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
      const double sample = interleaved ? sampleAt(buffer.data[0], type, frame * channels + channel)
                                        : sampleAt(buffer.data[channel], type, frame);
      if (floating && !std::isfinite(sample)) throw AudioCaptureFailure(Kind::invalidPCM);
      sum += sample;
    }
    const float mixed = static_cast<float>(sum / channels);
    // A finite double can still overflow a float.
    if (!std::isfinite(mixed)) throw AudioCaptureFailure(Kind::invalidPCM);
    mix_[frame] = mixed;
  }
}

void AudioPCMConverter::appendOutput(std::size_t count, std::vector<std::uint8_t>& bytes) const {
  const std::size_t start = bytes.size();
  bytes.resize(start + count * 2);
  for (std::size_t index = 0; index < count; ++index) {
    const auto value = static_cast<std::uint16_t>(quantise(output_[index]));
    bytes[start + index * 2] = static_cast<std::uint8_t>(value & 0xff);
    bytes[start + index * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
  }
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
